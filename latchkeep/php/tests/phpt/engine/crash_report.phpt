--TEST--
A fault signal inside a method writes a crash report when the registry asks for it, and still ends the process
--EXTENSIONS--
posix
--SKIPIF--
<?php require __DIR__ . '/engine.inc'; engine_skip_without_clients('crash_report'); ?>
--FILE--
<?php
require __DIR__ . '/engine.inc';
$root = engine_setup('crash_report', ['GenerateLatchKeepCrashDumps' => 'true']);
$segment = engine_segment('crash_report');

$client = new LatchKeepClient;
$query = $client->getLockQuery(['busy' => LockQuery::WRITE], 0);
echo 'lock: ', Lock::resultToString($query->lock()), "\n";

// The waiter blocks inside LockQuery::lock until the signal ends it.
$waiter = new Helper(<<<'PHP'
    $client = new LatchKeepClient;
    echo "ready\n";
    $client->getLockQuery(['busy' => LockQuery::WRITE], 0)->lock();
    echo "not reached\n";
    PHP, ['latchkeep.shm.name' => $segment]);
$waiter->receive();
for ($i = 0; $i < 200 && empty($client->locksDump()['busy']['awaiting']); ++$i) {
    usleep(100000);
}
echo 'waiter waits: ', var_export(!empty($client->locksDump()['busy']['awaiting']), true), "\n";
posix_kill($waiter->pid(), SIGSEGV);
echo 'waiter ended by signal ', $waiter->finish() - 128, "\n";

$reports = glob("$root/product/etc/crashdumps/*");
echo count($reports), ' report: ', preg_match('/^latchkeep_\d{8}_\d{6}\.\d{6}\.dmp$/', basename($reports[0] ?? '')), "\n";
echo 'mode ', decoct(fileperms($reports[0]) & 0777), ', ', strtok(file_get_contents($reports[0]), "\n"), "\n";
?>
--CLEAN--
<?php require __DIR__ . '/engine.inc'; engine_remove('crash_report'); ?>
--EXPECT--
lock: Locked
waiter waits: true
waiter ended by signal 11
1 report: 1
mode 600, latchkeep fault report
