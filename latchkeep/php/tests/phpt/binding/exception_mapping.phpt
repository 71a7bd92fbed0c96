--TEST--
Engine exceptions reach the script as the PHP class each method's handler chain names
--FILE--
<?php
$client = new LatchKeepClient;
$query = $client->getLockQuery(['a' => LockQuery::WRITE]);
$calls = [
    'construct' => fn() => new LatchKeepClient,
    'unlockAll' => fn() => $client->unlockAll(),
    'setToken' => fn() => $client->setToken($client->getToken()),
    'getToken' => fn() => $client->getToken(),
    'createToken' => fn() => $client->createToken(),
    'getLockQuery' => fn() => $client->getLockQuery([]),
    'getSizeUsedSharedMemory' => fn() => $client->getSizeUsedSharedMemory(),
    'clientsDump' => fn() => $client->clientsDump(),
    'locksDump' => fn() => $client->locksDump(false),
    'lock' => fn() => $query->lock(),
    'tryLock' => fn() => $query->tryLock('comment'),
    'unlock' => fn() => $query->unlock(),
    'memoryClear' => fn() => LatchKeepClient::memoryClear(),
];
// operation => [engine exception => PHP class]; kinds not listed reach the script as the
// chain's tail gives them.
$own = [
    'construct' => ['Connection' => 'ConnectionException', 'Configuration' => 'ConfigurationException', 'Deadlock' => 'LatchKeepException', 'LatchKeep' => 'LatchKeepException'],
    'unlockAll' => ['Connection' => 'ConnectionException', 'NoSuchToken' => 'LatchKeepException', 'LatchKeep' => 'LatchKeepException'],
    'setToken' => ['NoSuchToken' => 'NoSuchTokenException', 'Connection' => 'ConnectionException', 'Deadlock' => 'LatchKeepException'],
    'getToken' => ['Connection' => 'ConnectionException', 'UnknownClientId' => 'LatchKeepException'],
    'createToken' => ['Connection' => 'ConnectionException', 'Configuration' => 'LatchKeepException'],
    'getLockQuery' => ['LatchKeep' => 'Exception', 'Deadlock' => 'Exception'],
    'getSizeUsedSharedMemory' => ['LatchKeep' => 'Exception'],
    'clientsDump' => ['Connection' => 'Exception'],
    'locksDump' => ['NoSuchToken' => 'Exception'],
    'lock' => ['Deadlock' => 'DeadlockException', 'Connection' => 'ConnectionException', 'UnknownClientId' => 'UnknownClientIdException', 'LatchKeep' => 'LatchKeepException', 'Standard' => 'UnknownError'],
    'tryLock' => ['Deadlock' => 'DeadlockException', 'UnknownClientId' => 'LatchKeepException', 'Connection' => 'ConnectionException'],
    'unlock' => ['Connection' => 'ConnectionException', 'Deadlock' => 'LatchKeepException'],
    'memoryClear' => ['LatchKeep' => 'Exception'],
];
$tail = ['Standard' => 'Exception', 'Other' => 'UnknownError'];
$failures = 0;
$cases = 0;
foreach ($own as $operation => $expected) {
    foreach ($expected + $tail as $kind => $class) {
        ++$cases;
        putenv("FAKE_ENGINE_THROW=$operation:$kind");
        $result = 'no exception';
        $got = 'none';
        try {
            $result = $calls[$operation]();
        } catch (Throwable $e) {
            $got = get_class($e);
            $message = $e->getMessage();
            $code = $e->getCode();
        }
        putenv('FAKE_ENGINE_THROW');
        $wantedMessage = $kind === 'Other' ? 'Unknown error'
            : ($kind === 'Standard' ? "fake $kind in $operation" : "[LatchKeepException] fake $kind in $operation");
        if ($got !== $class || $message !== $wantedMessage || $code !== 0) {
            ++$failures;
            echo "$operation/$kind: got $got '$message' code $code, wanted $class '$wantedMessage'\n";
        }
    }
}
echo "$cases cases, $failures failures\n";

// The object and the registry stay as they were: the failed constructor stored nothing.
putenv('FAKE_ENGINE_THROW=construct:Configuration');
$other = (new ReflectionClass('LatchKeepClient'))->newInstanceWithoutConstructor();
try {
    $other->__construct();
} catch (ConfigurationException $e) {
}
putenv('FAKE_ENGINE_THROW');
try {
    $other->getToken();
} catch (UnknownError $e) {
    echo "no client after a failed constructor\n";
}
echo count(array_filter(array_keys($client->clientsDump()), fn($k) => !str_contains($k, ':'))), " client\n";
?>
--EXPECT--
55 cases, 0 failures
no client after a failed constructor
1 client
