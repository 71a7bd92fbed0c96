--TEST--
memoryClear leaves a segment alone while another process uses it
--SKIPIF--
<?php require __DIR__ . '/engine.inc'; engine_skip_without_clients('memory_clear'); ?>
--INI--
latchkeep.local.memory_clear=0
--FILE--
<?php
require __DIR__ . '/engine.inc';
engine_setup('memory_clear');
$segment = engine_segment('memory_clear');

$user = new Helper(<<<'PHP'
    $client = new LatchKeepClient;
    echo $client->getLockQuery(['kept' => LockQuery::WRITE], 0)->lock(), "\n";
    fgets(STDIN);
    PHP, ['latchkeep.shm.name' => $segment, 'latchkeep.local.memory_clear' => '0']);
echo 'user: ', Lock::resultToString((int)$user->receive()), "\n";

var_dump(LatchKeepClient::memoryClear());
$client = new LatchKeepClient;
echo 'segment in use kept its locks: ', implode(',', array_keys($client->locksDump())), "\n";
echo 'used bytes: ', $client->getSizeUsedSharedMemory() > 0 ? 'some' : 'none', "\n";
var_dump(LatchKeepClient::memoryClear('extra', 'arguments'));
echo 'still there: ', var_export(file_exists("/dev/shm/$segment"), true), ', ', implode(',', array_keys($client->locksDump())), "\n";
$user->send('exit');
echo 'user exit: ', $user->finish(), "\n";
?>
--CLEAN--
<?php require __DIR__ . '/engine.inc'; engine_remove('memory_clear'); ?>
--EXPECT--
user: Locked
NULL
segment in use kept its locks: kept
used bytes: some
NULL
still there: true, kept
user exit: 0
