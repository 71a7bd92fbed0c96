--TEST--
Two PHP processes lock the same resource through the engine's shared segment
--SKIPIF--
<?php require __DIR__ . '/engine.inc'; engine_skip_without_clients('two_processes'); ?>
--FILE--
<?php
require __DIR__ . '/engine.inc';
engine_setup('two_processes');
$segment = engine_segment('two_processes');

$holder = new Helper(<<<'PHP'
    $client = new LatchKeepClient;
    $query = $client->getLockQuery(['shared/resource' => LockQuery::WRITE], 0);
    echo $query->lock(), "\n";
    while (($command = trim((string)fgets(STDIN))) !== 'exit') {
        if ($command === 'release-later') {
            usleep(300000);
        }
        echo $query->unlock(), "\n";
    }
    PHP, ['latchkeep.shm.name' => $segment]);
echo 'holder: ', Lock::resultToString((int)$holder->receive()), "\n";

$client = new LatchKeepClient;
echo 'segment from the ini entry: ', var_export(file_exists("/dev/shm/$segment"), true), "\n";
echo 'clients of both processes: ', count($client->clientsDump()), "\n";
$state = $client->locksDump()['shared/resource']['state'];
echo 'held exclusively: ', $state['write'], "\n";

$query = $client->getLockQuery(['shared/resource' => LockQuery::WRITE], 0);
echo 'tryLock while held elsewhere: ', $query->tryLock() === Lock::LOCKED ? 'locked' : 'refused', "\n";

// lock() waits until the other process releases.
$holder->send('release-later');
$started = microtime(true);
echo 'lock: ', Lock::resultToString($query->lock()), "\n";
echo 'waited: ', microtime(true) - $started > 0.2 ? 'yes' : 'no', "\n";
echo 'holder: ', Lock::resultToString((int)$holder->receive()), "\n";
$holder->send('exit');
echo 'holder exit: ', $holder->finish(), "\n";

try {
    $client->setToken('no-such-token');
} catch (NoSuchTokenException $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
}
echo 'unlock: ', Lock::resultToString($query->unlock()), "\n";
?>
--CLEAN--
<?php require __DIR__ . '/engine.inc'; engine_remove('two_processes'); ?>
--EXPECT--
holder: Locked
segment from the ini entry: true
clients of both processes: 2
held exclusively: 1
tryLock while held elsewhere: refused
lock: Locked
waited: yes
holder: Unlocked
holder exit: 0
NoSuchTokenException: [LatchKeepException] Cannot create uid from string no-such-token
unlock: Unlocked
