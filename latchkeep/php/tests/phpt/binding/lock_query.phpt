--TEST--
getLockQuery reads its request array; queries lock and unlock; locksDump has the documented shape
--FILE--
<?php
$client = new LatchKeepClient;

var_dump(get_class($client->getLockQuery([])));
echo 'default options: ', $client->clientsDump()['fake:options'], "\n";
$client->getLockQuery([], LatchKeepClient::HIERARCHY | LatchKeepClient::MASK);
echo 'options: ', $client->clientsDump()['fake:options'], "\n";

foreach ([['a' => 5], ['a' => 2, 'b' => 5], ['a' => '2'], ['a' => 3.0], ['a' => null], ['a' => true]] as $request) {
    try {
        $client->getLockQuery($request);
        echo "accepted\n";
    } catch (InvalidArgument $e) {
        echo get_class($e), ': ', $e->getMessage(), "\n";
    }
}
echo 'no query made by a refused request: options still ', $client->clientsDump()['fake:options'], "\n";

// "123" is an integer key in PHP: it names the resource "123". The dump comes in byte order.
$query = $client->getLockQuery(['db/table' => LockQuery::WRITE, '123' => LockQuery::READ, 7 => LockQuery::READ]);
var_dump($query->lock(), $query->tryLock("with\0comment"));
$dump = $client->locksDump();
echo implode(',', array_keys($dump)), "\n";
foreach ($dump as $name => $entry) {
    echo $name, ': ', implode(',', array_keys($entry)), ' | ', json_encode($entry['state']),
        ' | owners ', json_encode(array_map('array_keys', $entry['owners'])), ' | awaiting ', json_encode($entry['awaiting']), "\n";
}
var_dump($query->unlock('ignored'), $client->locksDump(false));

// A query must not outlive the client that made it.
$orphan = (new LatchKeepClient)->getLockQuery(['x' => LockQuery::WRITE]);
foreach (['lock', 'tryLock', 'unlock'] as $method) {
    try {
        $orphan->$method();
    } catch (LatchKeepException $e) {
        echo $method, ': ', get_class($e), ': ', $e->getMessage(), "\n";
    }
}
?>
--EXPECT--
string(9) "LockQuery"
default options: 1
options: 3
InvalidArgument: Invalid type of user lock
InvalidArgument: Invalid type of user lock
InvalidArgument: Invalid type of user lock
InvalidArgument: Invalid type of user lock
InvalidArgument: Invalid type of user lock
InvalidArgument: Invalid type of user lock
no query made by a refused request: options still 3
int(3)
int(3)
123,7,db/table
123: state,owners,awaiting | {"CR":0,"CW":0,"read":2,"write":0} | owners {"00000000-0000-4000-8000-000000000001":["CR","CW","read","write"]} | awaiting []
7: state,owners,awaiting | {"CR":0,"CW":0,"read":2,"write":0} | owners {"00000000-0000-4000-8000-000000000001":["CR","CW","read","write"]} | awaiting []
db/table: state,owners,awaiting | {"CR":0,"CW":0,"read":0,"write":2} | owners {"00000000-0000-4000-8000-000000000001":["CR","CW","read","write"]} | awaiting []
int(6)
array(0) {
}
lock: LatchKeepException: [LatchKeepException] The LatchKeepClient that made this lock query no longer exists; keep the client while its queries are in use
tryLock: LatchKeepException: [LatchKeepException] The LatchKeepClient that made this lock query no longer exists; keep the client while its queries are in use
unlock: LatchKeepException: [LatchKeepException] The LatchKeepClient that made this lock query no longer exists; keep the client while its queries are in use
