--TEST--
Lock files another user put in a folder every user may write hold up no call and lead nowhere
--SKIPIF--
<?php
require __DIR__ . '/engine.inc';
if (trim((string)shell_exec('id -u')) !== '0' || !is_executable('/usr/bin/setpriv')) {
    die('skip needs root and setpriv');
}
engine_skip_without_clients('other_users_lock_files');
?>
--FILE--
<?php
require __DIR__ . '/engine.inc';
$root = engine_setup('other_users_lock_files');
chmod($root, 0755);
$shared = "$root/shared";   // as /tmp is
mkdir($shared);
chmod($shared, 01777);
$private = "$root/private"; // root's alone
mkdir($private, 0700);
$nobody = ['/usr/bin/setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups'];

// A PHP process of root, with these ini values, trying to make a client.
function client_of_root(array $ini): string {
    $code = 'try { new LatchKeepClient; echo "client made\n"; }'
          . ' catch (Throwable $e) { echo get_class($e), ": ", $e->getMessage(), "\n"; }';
    $php = new Helper($code, $ini + ['latchkeep.shm.name' => engine_segment('other_users_lock_files')]);
    $line = $php->receive();
    $php->finish();
    return $line;
}

// nobody holds the memory-clear lock file: one nobody made first, and one of root's that nobody
// opened while others could read it (an older version made it so).
touch("$shared/roots.lock");
chmod("$shared/roots.lock", 0644);
foreach (['lmlib.lock' => 'c', 'roots.lock' => 'r'] as $name => $mode) {
    $hold = '$file = fopen($argv[1], "' . $mode . '"); flock($file, LOCK_EX); echo "held\n"; fgets(STDIN);';
    $holder = proc_open([...$nobody, PHP_BINARY, '-n', '-r', $hold, "$shared/$name"],
                        [0 => ['pipe', 'r'], 1 => ['pipe', 'w']], $pipes);
    echo 'nobody: ', fgets($pipes[1]);
    $said = client_of_root(['latchkeep.local.memory_clear' => '1', 'latchkeep.local.lock_file' => "$shared/$name"]);
    echo str_replace($root, 'ROOT', $said), "\n";
    fclose($pipes[0]);
    proc_close($holder);
}
echo 'root\'s file now: ', decoct(fileperms("$shared/roots.lock") & 0777), "\n";

// nobody's link where a locked log's lock file goes, into root's folder.
exec(implode(' ', array_map('escapeshellarg', [...$nobody, 'ln', '-s', "$private/made", "$shared/engine.log.lock"])));
echo 'link: ', is_link("$shared/engine.log.lock") ? 'planted' : 'missing', "\n";
file_put_contents("$root/product/admin/conf/latchkeep.ini",
    "log4cplus.logger.executor_client=TRACE, FILE\n"
    . "log4cplus.appender.FILE=log4cplus::FileAppender\n"
    . "log4cplus.appender.FILE.File=$shared/engine.log\n"
    . "log4cplus.appender.FILE.UseLockFile=true\n"
    . "[shm]\nflock_dir=$root/locks\n");
echo client_of_root([]), "\n";
echo 'made through the link: ', var_export(file_exists("$private/made"), true), "\n";
echo 'log lines: ', strlen((string)@file_get_contents("$shared/engine.log")), "\n";
?>
--CLEAN--
<?php require __DIR__ . '/engine.inc'; engine_remove('other_users_lock_files'); ?>
--EXPECTF--
nobody: held
ConfigurationException: [LatchKeepException] Can't create file local.lock_file : "ROOT/shared/lmlib.lock": ROOT/shared/lmlib.lock belongs to the user nobody, not to root: it is not written into; set local.lock_file to a file in a folder only root may write
nobody: held
LatchKeepException: [LatchKeepException] The lock file local.lock_file : "ROOT/shared/roots.lock" is held by process %d of the user nobody for more than 5 seconds: end that process, or set local.lock_file to a file that only root may open
root's file now: 600
link: planted
client made
made through the link: false
log lines: 0
