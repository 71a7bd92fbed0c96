--TEST--
Processes forked after the module loads, and after a client exists, exit and are reaped
--SKIPIF--
<?php
if (!function_exists('pcntl_fork')) die('skip pcntl is not available');
require __DIR__ . '/engine.inc'; engine_skip_without_clients('fork');
?>
--FILE--
<?php
require __DIR__ . '/engine.inc';
engine_setup('fork');

function threads(): int {
    return count(glob('/proc/self/task/*'));
}

// Forks a child that runs `$child` and exits; the child's fate, or 'hung' after 10 seconds.
function fork_and_reap(callable $child): string {
    $pid = pcntl_fork();
    if ($pid === 0) {
        $child();
        exit(7);
    }
    for ($i = 0; $i < 1000; ++$i) {
        if (pcntl_waitpid($pid, $status, WNOHANG) === $pid) {
            return pcntl_wifexited($status) ? 'exit ' . pcntl_wexitstatus($status) : 'signal';
        }
        usleep(10000);
    }
    exec("kill -9 $pid");
    pcntl_waitpid($pid, $status);
    return 'hung';
}

echo 'threads after module start-up: ', threads(), "\n";
echo 'child of a fresh process: ', fork_and_reap(function () {}), "\n";

$client = new LatchKeepClient;
$query = $client->getLockQuery(['parent/resource' => LockQuery::WRITE], 0);
echo 'parent lock: ', Lock::resultToString($query->lock()), "\n";
echo 'threads after the first client: ', threads(), "\n";

echo 'child with its own client: ', fork_and_reap(function () {
    $client = new LatchKeepClient;
    $query = $client->getLockQuery(['child/resource' => LockQuery::WRITE], 0);
    if ($query->lock() !== Lock::LOCKED || $query->unlock() !== Lock::UNLOCKED) {
        exit(1);
    }
}), "\n";
echo 'child leaving the inherited client: ', fork_and_reap(function () use ($client) {}), "\n";

echo 'parent unlock: ', Lock::resultToString($query->unlock()), "\n";
?>
--CLEAN--
<?php require __DIR__ . '/engine.inc'; engine_remove('fork'); ?>
--EXPECT--
threads after module start-up: 1
child of a fresh process: exit 7
parent lock: Locked
threads after the first client: 1
child with its own client: exit 7
child leaving the inherited client: exit 7
parent unlock: Unlocked
