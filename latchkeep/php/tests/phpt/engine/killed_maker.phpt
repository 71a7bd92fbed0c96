--TEST--
A process of root or of the web server killed at any step of making the shared segment costs no later lock a refusal
--SKIPIF--
<?php
require __DIR__ . '/engine.inc';
if (trim((string)shell_exec('id -u')) !== '0' || !is_executable('/usr/bin/setpriv') || trim((string)shell_exec('id -u www-data 2>/dev/null')) === '') {
    die('skip needs root, setpriv and the user www-data');
}
if (!is_file((string)getenv('LATCHKEEP_PHP_KILLABLE'))) die('skip the crash-test module is not built');
engine_skip_without_clients('killed_maker');
?>
--FILE--
<?php
require __DIR__ . '/engine.inc';
umask(022);
$root = engine_setup('killed_maker');
$segment = engine_segment('killed_maker');

// The panel's set-up: the lock folder root:www-data 2770, the named mutex open to every user.
foreach (['', '/run', '/product', '/product/admin', '/product/admin/conf'] as $folder) {
    chmod("$root$folder", 0755);
}
chmod("$root/run/mutex", 01777);
chmod("$root/run/mutex/LatchKeepPhpTest", 0666);
chgrp("$root/locks", 'www-data');
chmod("$root/locks", 02770);
foreach (['latchkeep' => 'LATCHKEEP_PHP_EXTENSION', 'latchkeep_killable' => 'LATCHKEEP_PHP_KILLABLE'] as $name => $variable) {
    copy(getenv($variable), "$root/$name.so");
    chmod("$root/$name.so", 0755);
}
$work = "$root/work";
mkdir($work, 0777);
chmod($work, 0777);
file_put_contents("$work/counter", '0');
chmod("$work/counter", 0666);

// Locks one resource until the time is up, at least once, `pause` microseconds apart, adding one
// to the counter under each lock: "N locked", or the first refusal or error.
file_put_contents("$work/locker.php", <<<'PHP'
    <?php
    [, $seconds, $pause] = $argv;
    $until = microtime(true) + (float)$seconds;
    $locked = 0;
    try {
        $client = new LatchKeepClient;
        $query = $client->getLockQuery(['made/counter' => LockQuery::WRITE], 0);
        do {
            $result = $query->lock();
            if ($result !== Lock::LOCKED) {
                exit("refused: " . Lock::resultToString($result) . "\n");
            }
            $count = (int)file_get_contents(__DIR__ . '/counter');
            file_put_contents(__DIR__ . '/counter', $count + 1);
            $query->unlock();
            ++$locked;
            usleep((int)$pause);
        } while (microtime(true) < $until);
        echo "$locked locked\n";
    } catch (Throwable $e) {
        echo get_class($e), ': ', $e->getMessage(), "\n";
    }
    PHP);

$asWwwData = ['/usr/bin/setpriv', '--reuid=www-data', '--regid=www-data', '--init-groups'];

// Runs a PHP process to its end: what it said, or "killed" when SIGKILL ended it.
function run_php(array $runAs, string $module, array $arguments, array $environment = []): string {
    global $root, $segment;
    $process = proc_open([...$runAs, PHP_BINARY, '-n', '-d', "extension=$root/$module.so",
        '-d', "latchkeep.shm.name=$segment", ...$arguments],
        [0 => ['file', '/dev/null', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, null,
        $environment + getenv());
    $said = trim(stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]));
    do {
        $status = proc_get_status($process);
        usleep(1000);
    } while ($status['running']);
    proc_close($process);
    return $status['signaled'] && $status['termsig'] === 9 ? 'killed' : $said;
}

$steps = ['opened', 'shared', 'sized', 'mapped', 'building', 'built', 'linked'];
foreach (['root' => [], 'www-data' => $asWwwData] as $maker => $runAs) {
    foreach ($steps as $number => $step) {
        $made = run_php($runAs, 'latchkeep_killable', ['-r', 'new LatchKeepClient; echo "not killed";'],
            ['LATCHKEEP_TEST_KILL_AT_STEP' => (string)$number]);
        $start = microtime(true);
        $www = run_php($asWwwData, 'latchkeep', ["$work/locker.php", '0', '0']);
        $roots = run_php([], 'latchkeep', ["$work/locker.php", '0', '0']);
        $quick = microtime(true) - $start < 2 ? 'at once' : 'late';
        echo "$maker $made after $step: www-data $www, root $roots, $quick\n";
    }
}

// One more maker killed while it builds the segment, then two workers of the web server locking
// back to back while root locks every second.
echo 'www-data ', run_php($asWwwData, 'latchkeep_killable', ['-r', 'new LatchKeepClient;'],
    ['LATCHKEEP_TEST_KILL_AT_STEP' => '4']), " while building\n";
$load = [];
foreach ([[$asWwwData, '0'], [$asWwwData, '0'], [[], '1000000']] as [$runAs, $pause]) {
    $load[] = [proc_open([...$runAs, PHP_BINARY, '-n', '-d', "extension=$root/latchkeep.so",
        '-d', "latchkeep.shm.name=$segment", "$work/locker.php", '12', $pause],
        [0 => ['file', '/dev/null', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes), $pipes];
}
$sum = 0;
foreach ($load as $index => [$process, $pipes]) {
    $said = trim(stream_get_contents($pipes[1]) . stream_get_contents($pipes[2]));
    proc_close($process);
    $sum += (int)$said;
    echo ['www-data worker', 'www-data worker', 'root'][$index], ': ',
        preg_match('/^\d+ locked$/', $said) ? 'every lock granted' : $said, "\n";
}
echo 'counter exact: ', var_export((int)file_get_contents("$work/counter") === $sum + 2 * 2 * count($steps), true), "\n";
echo 'left in /dev/shm beside the segment: ', count(preg_grep('/^' . preg_quote($segment) . './', scandir('/dev/shm'))), "\n";
?>
--CLEAN--
<?php
require __DIR__ . '/engine.inc';
engine_remove('killed_maker');
?>
--EXPECT--
root killed after opened: www-data 1 locked, root 1 locked, at once
root killed after shared: www-data 1 locked, root 1 locked, at once
root killed after sized: www-data 1 locked, root 1 locked, at once
root killed after mapped: www-data 1 locked, root 1 locked, at once
root killed after building: www-data 1 locked, root 1 locked, at once
root killed after built: www-data 1 locked, root 1 locked, at once
root killed after linked: www-data 1 locked, root 1 locked, at once
www-data killed after opened: www-data 1 locked, root 1 locked, at once
www-data killed after shared: www-data 1 locked, root 1 locked, at once
www-data killed after sized: www-data 1 locked, root 1 locked, at once
www-data killed after mapped: www-data 1 locked, root 1 locked, at once
www-data killed after building: www-data 1 locked, root 1 locked, at once
www-data killed after built: www-data 1 locked, root 1 locked, at once
www-data killed after linked: www-data 1 locked, root 1 locked, at once
www-data killed while building
www-data worker: every lock granted
www-data worker: every lock granted
root: every lock granted
counter exact: true
left in /dev/shm beside the segment: 0
