--TEST--
A full segment: the lock or client refused holds nothing of what it asked for, and its LatchKeepException names the segment, shm.start_size and what to do
--SKIPIF--
<?php require __DIR__ . '/engine.inc'; engine_skip_without_clients('full_segment'); ?>
--FILE--
<?php
require __DIR__ . '/engine.inc';
engine_setup('full_segment');
$segment = engine_segment('full_segment');
ini_set('latchkeep.shm.start_size', '65536');

function describe(Throwable $e): void {
    global $segment;
    $missing = [];
    foreach (["shm.name : \"$segment\"", "/dev/shm/$segment", 'shm.start_size 65536 bytes',
              'raise shm.start_size', 'Release the locks'] as $part) {
        if (!str_contains($e->getMessage(), $part)) {
            $missing[] = $part;
        }
    }
    echo get_class($e), $missing ? ' without ' . implode(', ', $missing) . ': ' . $e->getMessage() : ' naming the segment', "\n";
}

// One client's names until the segment is full; two of them are given back.
$client = new LatchKeepClient;
$held = [];
try {
    for ($i = 0; $i < 100000; ++$i) {
        $query = $client->getLockQuery([sprintf('f%05d', $i) => LockQuery::WRITE], 0);
        $query->lock();
        $held[] = $query;
    }
} catch (Throwable $e) {
    describe($e);
}
array_pop($held)->unlock();
array_pop($held)->unlock();

// A name of 20 levels finds room for its first names, not for all.
$names = array_keys($client->locksDump());
$used = $client->getSizeUsedSharedMemory();
$tree = $client->getLockQuery(['a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t' => LockQuery::WRITE], LatchKeepClient::HIERARCHY);
foreach (['lock', 'tryLock'] as $call) {
    try {
        $tree->$call();
        echo "$call: locked\n";
    } catch (Throwable $e) {
        echo "$call: ";
        describe($e);
    }
    echo array_keys($client->locksDump()) === $names && $client->getSizeUsedSharedMemory() === $used
        ? "nothing of it held\n" : "held: " . implode(', ', array_diff(array_keys($client->locksDump()), $names)) . "\n";
}

// Clients until the segment is full.
$client->unlockAll();
$held = [];
$clients = [];
try {
    while (count($clients) < 100000) {
        $clients[] = new LatchKeepClient;
    }
} catch (Throwable $e) {
    echo 'new LatchKeepClient: ';
    describe($e);
}
$clients = [];
echo count($client->clientsDump()), " client left\n";
?>
--CLEAN--
<?php require __DIR__ . '/engine.inc'; engine_remove('full_segment'); ?>
--EXPECT--
LatchKeepException naming the segment
lock: LatchKeepException naming the segment
nothing of it held
tryLock: LatchKeepException naming the segment
nothing of it held
new LatchKeepClient: LatchKeepException naming the segment
1 client left
