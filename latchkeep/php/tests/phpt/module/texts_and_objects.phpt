--TEST--
Result and type texts; cloning, serialising and objects made without the module's help
--FILE--
<?php
foreach ([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1, PHP_INT_MAX, 4294967296 + 3] as $result) {
    echo $result, ' ', Lock::resultToString($result), "\n";
}
foreach ([2, 3, 0, 1, -2] as $type) {
    echo $type, ' ', LockQuery::typeToString($type), "\n";
}
foreach ([fn() => Lock::resultToString(), fn() => LockQuery::typeToString([]), fn() => Lock::resultToString("x")] as $call) {
    try {
        var_dump($call());
    } catch (Throwable $e) {
        echo get_class($e), "\n";
    }
}

$lock = new Lock;
var_dump(clone $lock == $lock);

$client = (new ReflectionClass('LatchKeepClient'))->newInstanceWithoutConstructor();
$query = new LockQuery;
foreach ([$client, $query] as $object) {
    try {
        clone $object;
    } catch (Error $e) {
        echo $e->getMessage(), "\n";
    }
    try {
        serialize($object);
    } catch (Exception $e) {
        echo $e->getMessage(), "\n";
    }
}

// Objects that never got a client or a query say so instead of touching one.
foreach ([fn() => $client->getToken(), fn() => $client->getLockQuery([]), fn() => $query->lock(), fn() => $query->unlock()] as $call) {
    try {
        $call();
    } catch (UnknownError $e) {
        echo get_class($e), ': ', $e->getMessage(), ' (code ', $e->getCode(), ")\n";
    }
}
?>
--EXPECTF--
0 Available
1 Locked on read
2 Locked on write
3 Locked
4 Already locked
5 Cannot lock
6 Unlocked
7 Not locked
8 Deadlock
9 Invalid query
10 Undefined
-1 Undefined
%d Undefined
4294967299 Undefined
2 read
3 write
0 unknown
1 unknown
-2 unknown
ArgumentCountError
TypeError
TypeError
bool(true)
Trying to clone an uncloneable object of class LatchKeepClient
Serialization of 'LatchKeepClient' is not allowed
Trying to clone an uncloneable object of class LockQuery
Serialization of 'LockQuery' is not allowed
UnknownError: This LatchKeepClient object has no lock client: its constructor did not run or failed (code 0)
UnknownError: This LatchKeepClient object has no lock client: its constructor did not run or failed (code 0)
UnknownError: This LockQuery object holds no lock request: make it with LatchKeepClient::getLockQuery (code 0)
UnknownError: This LockQuery object holds no lock request: make it with LatchKeepClient::getLockQuery (code 0)
