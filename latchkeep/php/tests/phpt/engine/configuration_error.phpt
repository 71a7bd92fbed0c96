--TEST--
A client whose lock folder cannot be set up raises ConfigurationException and stays without a client
--SKIPIF--
<?php require __DIR__ . '/engine.inc'; engine_skip_without_clients('configuration_error'); ?>
--FILE--
<?php
require __DIR__ . '/engine.inc';
$root = engine_setup('configuration_error');
// The lock folder would have to live below a plain file.
file_put_contents("$root/product/admin/conf/latchkeep.ini", "[shm]\nflock_dir=$root/registry.reg/locks\n");

$client = (new ReflectionClass('LatchKeepClient'))->newInstanceWithoutConstructor();
try {
    $client->__construct();
} catch (ConfigurationException $e) {
    echo get_class($e), ' (code ', $e->getCode(), '): ', str_starts_with($e->getMessage(), '[LatchKeepException] ') ? 'engine text' : $e->getMessage(), "\n";
}
try {
    $client->getToken();
} catch (UnknownError $e) {
    echo "no client\n";
}
?>
--CLEAN--
<?php require __DIR__ . '/engine.inc'; engine_remove('configuration_error'); ?>
--EXPECT--
ConfigurationException (code 0): engine text
no client
