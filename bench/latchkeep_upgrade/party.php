<?php
// One process of one module in a meeting of two lock engines on one segment name. Makes a client
// and, unless its role is `client`, tries the WRITE lock on the resource without waiting; says
// "locked", "refused: <result>", "client" or "<exception class>: <message>". The roles `hold` and
// `client` then keep their client while their standard input stays open, and answer each line
// with one more try of their engine (release and take the lock again, or a lock of their own):
// "still works", or what went wrong.
//   php -n -d extension=<module> -d latchkeep.shm.name=<segment> party.php try|hold|client <resource>
[, $role, $resource] = $argv;

function say(string $line): void {
    echo $line, "\n";
    fflush(STDOUT);
}

function attempt(LockQuery $query): string {
    $result = $query->tryLock();
    return $result === Lock::LOCKED ? 'locked' : 'refused: ' . Lock::resultToString($result);
}

try {
    $client = new LatchKeepClient;
    $query = $client->getLockQuery([$role === 'client' ? "$resource/own" : $resource => LockQuery::WRITE], 0);
    say($role === 'client' ? 'client' : attempt($query));
    if ($role === 'try') {
        exit(0);
    }
    while (fgets(STDIN) !== false) {
        $query->unlock();
        $again = attempt($query);
        say($again === 'locked' ? 'still works' : $again);
    }
} catch (Throwable $e) {
    say(get_class($e) . ': ' . $e->getMessage());
    exit(1);
}
