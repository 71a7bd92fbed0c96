--TEST--
Non-empty values of the latchkeep.* entries reach the engine's configuration; empty ones change nothing
--INI--
latchkeep.shm.start_size=65536
--FILE--
<?php
function config(): array {
    $dump = (new LatchKeepClient)->clientsDump();
    return array_filter($dump, fn($k) => str_starts_with($k, 'config:'), ARRAY_FILTER_USE_KEY);
}
var_dump(ini_get('latchkeep.local.lock_file'), ini_get(LatchKeepConfigurator::SHM_START_SIZE));
print_r(config());

var_dump(ini_set(LatchKeepConfigurator::SHM_NAME, 'segment_a'));
var_dump(ini_set(LatchKeepConfigurator::SHM_NAME, ''), ini_get('latchkeep.shm.name'));
ini_set(LatchKeepConfigurator::LOCAL_LOCK_FILE, "/run/lk/users\0tail");
ini_set(LatchKeepConfigurator::LM_CLIENT_TYPE, LatchKeepConfigurator::LM_CLIENT_TYPE_REMOTE);
print_r(config());
?>
--EXPECT--
string(0) ""
string(5) "65536"
Array
(
    [config:shm.start_size] => 65536
)
string(0) ""
string(9) "segment_a"
string(0) ""
Array
(
    [config:factory.client_type] => remote
    [config:local.lock_file] => /run/lk/users
    [config:shm.name] => segment_a
    [config:shm.start_size] => 65536
)
