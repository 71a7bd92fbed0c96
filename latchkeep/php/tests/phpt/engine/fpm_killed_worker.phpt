--TEST--
Under php-fpm, a worker killed by request_terminate_timeout while it holds locks leaves nothing behind
--SKIPIF--
<?php
$fpm = '/usr/sbin/php-fpm' . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION;
if (!is_executable($fpm)) die("skip $fpm is not installed");
require __DIR__ . '/engine.inc'; engine_skip_without_clients('fpm_killed');
?>
--FILE--
<?php
require __DIR__ . '/engine.inc';
$root = engine_setup('fpm_killed');
$fpm = '/usr/sbin/php-fpm' . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION;
$asRoot = trim((string)shell_exec('id -u')) === '0';

// hang.php locks and outlives request_terminate_timeout; report.php shows what is left.
file_put_contents("$root/hang.php", <<<'PHP'
    <?php
    $client = new LatchKeepClient;
    $client->getLockQuery(['fpm/held' => LockQuery::WRITE, 'fpm/' . getmypid() => LockQuery::WRITE], 0)->lock();
    sleep(30);
    PHP);
file_put_contents("$root/report.php", <<<'PHP'
    <?php
    $client = new LatchKeepClient;
    echo count($client->clientsDump()), ' ', implode(',', array_keys($client->locksDump())), ' ';
    $query = $client->getLockQuery(['fpm/held' => LockQuery::WRITE], 0);
    echo Lock::resultToString($query->tryLock()), "\n";
    PHP);
file_put_contents("$root/fpm.conf", "[global]\npid = $root/fpm.pid\nerror_log = $root/fpm.log\ndaemonize = no\n"
    . "[latchkeep]\nlisten = $root/fpm.sock\n" . ($asRoot ? "user = root\ngroup = root\n" : '')
    . "pm = static\npm.max_children = 2\nrequest_terminate_timeout = 1\nclear_env = no\n");

$command = ['setsid', $fpm, '-n', '-F', '-y', "$root/fpm.conf", '-d', 'extension=' . getenv('LATCHKEEP_PHP_EXTENSION'),
    '-d', 'latchkeep.shm.name=' . engine_segment('fpm_killed')];
if ($asRoot) {
    $command[] = '-R';
}
$master = proc_open($command, [0 => ['file', '/dev/null', 'r'], 1 => ['file', "$root/fpm.out", 'w'], 2 => ['file', "$root/fpm.out", 'a']], $pipes);
file_put_contents("$root/fpm.group", proc_get_status($master)['pid']);
for ($i = 0; $i < 500 && !file_exists("$root/fpm.sock"); ++$i) {
    usleep(10000);
}

// One FastCGI request on a connection of its own; the response body, or '' when no answer
// comes within 10 seconds.
function request(string $root, string $script): string {
    $socket = stream_socket_client("unix://$root/fpm.sock", $errno, $error, 10);
    if ($socket === false) {
        return '';
    }
    stream_set_timeout($socket, 10);
    $record = fn(int $type, string $content) => pack('CCnnCx', 1, $type, 1, strlen($content), 0) . $content;
    $params = '';
    foreach (['SCRIPT_FILENAME' => "$root/$script", 'REQUEST_METHOD' => 'GET'] as $name => $value) {
        $params .= chr(strlen($name)) . chr(strlen($value)) . $name . $value;
    }
    fwrite($socket, $record(1, pack('nCx5', 1, 0)) . $record(4, $params) . $record(4, '') . $record(5, ''));
    $output = '';
    while (strlen($header = (string)fread($socket, 8)) === 8) {
        $fields = unpack('Cversion/Ctype/nid/nlength/Cpadding', $header);
        $content = $fields['length'] + $fields['padding'] > 0 ? stream_get_contents($socket, $fields['length'] + $fields['padding']) : '';
        if ($fields['type'] === 3) {  // end of the request
            break;
        }
        if ($fields['type'] === 6) {  // standard output
            $output .= substr($content, 0, $fields['length']);
        }
    }
    fclose($socket);
    $body = strpos($output, "\r\n\r\n");
    return $body === false ? '' : trim(substr($output, $body + 4));
}

// Each hanging request holds its locks until the server kills its worker; one after the
// other, so that every registration comes more than a second after the one before.
for ($i = 0; $i < 3; ++$i) {
    echo "hang $i: ", request($root, 'hang.php') === '' ? 'killed' : 'answered', "\n";
}
// The next registration sweeps: the killed workers' clients and locks are gone.
echo 'report: ', request($root, 'report.php'), "\n";
echo 'workers killed: ', substr_count((string)file_get_contents("$root/fpm.log"), 'execution timed out'), "\n";

proc_terminate($master, 3);
for ($i = 0; $i < 1000 && ($status = proc_get_status($master))['running']; ++$i) {
    usleep(10000);
}
if ($status['running']) {
    proc_terminate($master, 9);
}
proc_close($master);
?>
--CLEAN--
<?php
require __DIR__ . '/engine.inc';
$group = engine_root('fpm_killed') . '/fpm.group';
if (is_file($group)) {
    exec('kill -9 -- -' . (int)file_get_contents($group) . ' 2>/dev/null');
}
engine_remove('fpm_killed');
?>
--EXPECT--
hang 0: killed
hang 1: killed
hang 2: killed
report: 1  Locked
workers killed: 3
