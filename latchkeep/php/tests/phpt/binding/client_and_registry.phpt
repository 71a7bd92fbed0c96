--TEST--
Clients belong to their objects and to the request; tokens; arguments
--FILE--
<?php
function clientIds(LatchKeepClient $client): array {
    return array_values(array_filter(array_keys($client->clientsDump()), fn($k) => !str_contains($k, ':')));
}

$first = new LatchKeepClient;
$second = new LatchKeepClient;
$ids = clientIds($first);
echo count($ids), " clients, ids differ: ", var_export($ids[0] !== $ids[1], true), "\n";
echo "id starts with the pid: ", var_export(str_starts_with($ids[0], getmypid() . '_'), true), "\n";

// The object's last reference goes: its client is closed at once.
unset($second);
echo count(clientIds($first)), " client after unset\n";

$token = $first->getToken();
echo strlen($token), ' ', var_export($first->clientsDump()[clientIds($first)[0]] === $token, true), "\n";
$new = $first->createToken();
echo var_export($new !== $token, true), ' ', var_export($first->getToken() === $new, true), "\n";
$first->setToken($token . "\0ignored");
echo var_export($first->getToken() === $token, true), "\n";

try {
    $first->setToken('no-such-token');
} catch (NoSuchTokenException $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
}
try {
    $first->setToken();
} catch (ArgumentCountError $e) {
    echo get_class($e), "\n";
}

// Extra arguments are ignored where a method takes none.
var_dump($first->unlockAll(1, 2), $first->getSizeUsedSharedMemory('x'), $first->getToken(1) === $token);
var_dump(LatchKeepClient::memoryClear('ignored'));
echo 'memory clears: ', $first->clientsDump()['fake:memory_clears'], "\n";

// A second constructor call gives the object a new client; the first stays until the request ends.
$first->__construct();
echo count(clientIds($first)), " clients after a second constructor call\n";
?>
--EXPECT--
2 clients, ids differ: true
id starts with the pid: true
1 client after unset
36 true
true true
true
NoSuchTokenException: [LatchKeepException] Cannot set nonexistent token no-such-token
ArgumentCountError
NULL
int(1000)
bool(true)
NULL
memory clears: 1
2 clients after a second constructor call
