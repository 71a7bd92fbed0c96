--TEST--
Under php-fpm with the module loaded by the master, recycled workers exit and every request is answered
--SKIPIF--
<?php
$fpm = '/usr/sbin/php-fpm' . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION;
if (!is_executable($fpm)) die("skip $fpm is not installed");
require __DIR__ . '/engine.inc'; engine_skip_without_clients('php_fpm');
?>
--FILE--
<?php
require __DIR__ . '/engine.inc';
$root = engine_setup('php_fpm');
$fpm = '/usr/sbin/php-fpm' . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION;
$asRoot = trim((string)shell_exec('id -u')) === '0';

file_put_contents("$root/lock.php", <<<'PHP'
    <?php
    $client = new LatchKeepClient;
    $query = $client->getLockQuery(['fpm/shared' => LockQuery::WRITE, 'fpm/' . getmypid() => LockQuery::READ], 0);
    echo getmypid(), ' ', Lock::resultToString($query->lock()), ' ', Lock::resultToString($query->unlock()), "\n";
    PHP);
// Two workers, each replaced after 50 requests; the workers keep the test's environment
// (registry file and run folder).
file_put_contents("$root/fpm.conf", "[global]\npid = $root/fpm.pid\nerror_log = $root/fpm.log\ndaemonize = no\n"
    . "[latchkeep]\nlisten = $root/fpm.sock\n" . ($asRoot ? "user = root\ngroup = root\n" : '')
    . "pm = static\npm.max_children = 2\npm.max_requests = 50\nclear_env = no\n");

// The server leads a process group of its own, so that a failed run's workers can be found.
$command = ['setsid', $fpm, '-n', '-F', '-y', "$root/fpm.conf", '-d', 'extension=' . getenv('LATCHKEEP_PHP_EXTENSION'),
    '-d', 'latchkeep.shm.name=' . engine_segment('php_fpm')];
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
function request(string $root): string {
    $socket = stream_socket_client("unix://$root/fpm.sock", $errno, $error, 10);
    if ($socket === false) {
        return '';
    }
    stream_set_timeout($socket, 10);
    $record = fn(int $type, string $content) => pack('CCnnCx', 1, $type, 1, strlen($content), 0) . $content;
    $params = '';
    foreach (['SCRIPT_FILENAME' => "$root/lock.php", 'REQUEST_METHOD' => 'GET'] as $name => $value) {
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

$answers = [];
$workers = [];
for ($i = 0; $i < 1000; ++$i) {
    $body = request($root);
    if ($body === '') {
        echo "request $i: no answer\n";
        break;
    }
    [$pid, $result] = explode(' ', $body, 2) + ['', ''];
    $answers[$result] = ($answers[$result] ?? 0) + 1;
    $workers[$pid] = true;
}
ksort($answers);
var_dump($answers);
echo 'workers that answered: ', count($workers) >= 20 ? 'at least 20' : count($workers), "\n";

proc_terminate($master, 3);  // SIGQUIT: graceful stop
for ($i = 0; $i < 1000 && ($status = proc_get_status($master))['running']; ++$i) {
    usleep(10000);
}
echo 'master after a graceful stop: ', $status['running'] ? 'running' : 'exited ' . $status['exitcode'], "\n";
if ($status['running']) {
    proc_terminate($master, 9);
    echo file_get_contents("$root/fpm.log");
}
proc_close($master);
?>
--CLEAN--
<?php
require __DIR__ . '/engine.inc';
// A server or workers left behind by a failed run go with their process group.
$group = engine_root('php_fpm') . '/fpm.group';
if (is_file($group)) {
    exec('kill -9 -- -' . (int)file_get_contents($group) . ' 2>/dev/null');
}
engine_remove('php_fpm');
?>
--EXPECT--
array(1) {
  ["Locked Unlocked"]=>
  int(1000)
}
workers that answered: at least 20
master after a graceful stop: exited 0
