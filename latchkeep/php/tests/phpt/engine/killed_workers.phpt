--TEST--
PHP workers killed while they hold locks never fill a small segment; their clients and locks are given back
--SKIPIF--
<?php require __DIR__ . '/engine.inc'; engine_skip_without_clients('killed_workers'); ?>
--INI--
latchkeep.shm.start_size=65536
--FILE--
<?php
require __DIR__ . '/engine.inc';
engine_setup('killed_workers');
$segment = engine_segment('killed_workers');

$client = new LatchKeepClient;
$baseline = $client->getSizeUsedSharedMemory();
$probe = new LatchKeepClient;
$probe->getLockQuery(['probe' => LockQuery::WRITE], 0)->lock();
$clientAndLock = $probe->getSizeUsedSharedMemory() - $baseline;  // one more client holding a lock
unset($probe);

// 120 workers, 15 at a time, each lock a resource of their own and are killed; the segment
// holds the leftovers of about a hundred.
$results = [];
for ($batch = 0; $batch < 8; ++$batch) {
    $workers = [];
    for ($i = 0; $i < 15; ++$i) {
        $workers[] = new Helper(<<<'PHP'
            try {
                $client = new LatchKeepClient;
                echo $client->getLockQuery(['own/' . getmypid() => LockQuery::WRITE], 0)->lock(), "\n";
            } catch (Throwable $e) {
                echo get_class($e), ': ', $e->getMessage(), "\n";
            }
            fgets(STDIN);
            PHP, ['latchkeep.shm.name' => $segment, 'latchkeep.shm.start_size' => '65536']);
    }
    foreach ($workers as $worker) {
        $answer = $worker->receive();
        $result = is_numeric($answer) ? Lock::resultToString((int)$answer) : $answer;
        $results[$result] = ($results[$result] ?? 0) + 1;
        $worker->signal(9);
    }
    foreach ($workers as $worker) {
        $exit = 'exit ' . $worker->finish();
        $results[$exit] = ($results[$exit] ?? 0) + 1;
    }
}
ksort($results);
var_dump($results);

// A registration more than a second after the last sweep sweeps again.
usleep(1100000);
$next = new LatchKeepClient;
echo 'after: ', Lock::resultToString($next->getLockQuery(['after' => LockQuery::WRITE], 0)->lock()), "\n";
$clients = $next->clientsDump();
echo 'clients: ', count($clients), ', of this process: ',
    count(array_filter(array_keys($clients), fn($id) => str_starts_with($id, getmypid() . '_'))), "\n";
echo 'locks: ', implode(',', array_keys($next->locksDump())), "\n";
$grown = $next->getSizeUsedSharedMemory() - $baseline;
echo 'used bytes back to those of one more client holding a lock: ', $grown <= $clientAndLock + 64 ? 'yes' : "no, $grown more", "\n";
?>
--CLEAN--
<?php require __DIR__ . '/engine.inc'; engine_remove('killed_workers'); ?>
--EXPECT--
array(2) {
  ["Locked"]=>
  int(120)
  ["exit 137"]=>
  int(120)
}
after: Locked
clients: 2, of this process: 2
locks: after
used bytes back to those of one more client holding a lock: yes
