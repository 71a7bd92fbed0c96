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
$asRoot = trim((string)shell_exec('id -u')) === '0';

file_put_contents("$root/lock.php", <<<'PHP'
    <?php
    $client = new LatchKeepClient;
    $query = $client->getLockQuery(['fpm/shared' => LockQuery::WRITE, 'fpm/' . getmypid() => LockQuery::READ], 0);
    echo getmypid(), ' ', Lock::resultToString($query->lock()), ' ', Lock::resultToString($query->unlock()), "\n";
    PHP);
// Two workers, each replaced after 50 requests; the workers keep the test's environment
// (registry file and run folder).
$master = fpm_start($root, 'php_fpm', ($asRoot ? "user = root\ngroup = root\n" : '')
    . "pm = static\npm.max_children = 2\npm.max_requests = 50\nclear_env = no\n");

$answers = [];
$workers = [];
for ($i = 0; $i < 1000; ++$i) {
    $body = fpm_response(fpm_send($root, "$root/lock.php"));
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

echo 'master after a graceful stop: ', fpm_stop($master, $root), "\n";
?>
--CLEAN--
<?php
require __DIR__ . '/engine.inc';
fpm_kill_left('php_fpm');
engine_remove('php_fpm');
?>
--EXPECT--
array(1) {
  ["Locked Unlocked"]=>
  int(1000)
}
workers that answered: at least 20
master after a graceful stop: exited 0
