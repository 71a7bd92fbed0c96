<?php
// One process of a crash-stress round, in one of its roles:
//   php -d extension=latchkeep.so worker.php <count file> <holder file> <times>
// Says it is ready (a byte on descriptor 3), waits for the go (the end of its standard input),
// then makes a client and takes the WRITE lock on `counter` `times` times; under each lock it
// writes its process id to the holder file, adds one to the count file and checks that the holder
// file still names it. Says "done", or what went wrong.
//   php -d extension=latchkeep.so worker.php hold <names>
// Holds the names held/0 .. held/<names - 1> through the round: says "held <names>" (or how many it
// held and what stopped it), then keeps them until its standard input ends, and says "done".
//   php -d extension=latchkeep.so worker.php release <victim> <names> timed
//   php -d extension=latchkeep_killable.so worker.php release <victim> <names> <place> <pass>
// A release victim: ready and go as above, then locks its names (releaseName) in queries of one to
// ten and gives them back with unlockAll, the call it is killed in. Timed, it first locks and
// gives them back twice, measuring the second unlockAll (the first of a process takes longer),
// locks them again and writes the microseconds it took on descriptor 4 right before the call;
// otherwise it arms the crash-test module at that pass of that kill point.
//   php -d extension=latchkeep_killable.so worker.php passes <names> <place> <beside>
// Locks the names of release victim 0 and gives them back with the module counting the passes
// through that place (its "passed at" lines on the standard error), while another client holds
// `beside` names.
//   php -d extension=latchkeep.so worker.php keep <names> <victim,...|->
// The keeper of a round's segment: makes a client, says "start <bytes in use>" (settled), keeps
// the client until its standard input ends, then waits until the sweep of ended clients is due;
// a fresh client (which sweeps) locks and unlocks `counter` and every name of the release victims,
// says "refused <count> of <names>: <the first>" and goes; then it says
// "after <bytes in use> <the same settled>" and "done".

// The name `$i` of release victim `$victim`.
function releaseName(int $victim, int $i): string {
    return "release/$victim/$i";
}

// Says it is ready and waits for the go.
function readyAndGo(): void {
    $ready = fopen('php://fd/3', 'w');
    fwrite($ready, 'r');
    fclose($ready);
    stream_get_contents(STDIN);
}

// Runs the work of a role; an exception ends it saying what it was.
function guarded(callable $work): void {
    try {
        $work();
    } catch (Throwable $e) {
        echo get_class($e), ': ', $e->getMessage(), "\n";
        exit(1);
    }
    exit(0);
}

function requireResult(int $result, int $wanted, string $what): void {
    if ($result !== $wanted) {
        echo "$what: ", Lock::resultToString($result), "\n";
        exit(1);
    }
}

// Locks the names of release victim `$victim`, WRITE, in queries of one to ten names.
function lockReleaseNames(LatchKeepClient $client, int $victim, int $names): void {
    for ($i = 0; $i < $names;) {
        $query = [];
        for ($end = min($names, $i + mt_rand(1, 10)); $i < $end; ++$i) {
            $query[releaseName($victim, $i)] = LockQuery::WRITE;
        }
        requireResult($client->getLockQuery($query, 0)->lock(), Lock::LOCKED,
            'a lock of ' . count($query) . " names up to $i");
    }
}

// Arms the crash-test module at pass `$pass` of `$place` (0: it counts the passes) from here on.
function armKillPoint(string $place, int $pass): void {
    putenv("LATCHKEEP_TEST_KILL_AT_POINT=$place");
    putenv("LATCHKEEP_TEST_KILL_AT_PASS=$pass");
}

// The bytes in use once the deadlock detector's clears have run: a clear takes part of the
// journal's room, so one name is locked and released until the figure stays.
function settledBytes(LatchKeepClient $client): int {
    $bytes = $client->getSizeUsedSharedMemory();
    for ($release = 0; $release < 100; ++$release) {
        $query = $client->getLockQuery(['settle' => LockQuery::WRITE], 0);
        requireResult($query->lock(), Lock::LOCKED, 'the lock of settle');
        $query->unlock();
        $before = $bytes;
        $bytes = $client->getSizeUsedSharedMemory();
        if ($bytes === $before) {
            break;
        }
    }
    return $bytes;
}

function hold(int $names): void {
    $held = 0;
    try {
        $client = new LatchKeepClient;
        for (; $held < $names; ++$held) {
            $result = $client->getLockQuery(["held/$held" => LockQuery::WRITE], 0)->tryLock();
            if ($result !== Lock::LOCKED) {
                echo "held $held, then ", Lock::resultToString($result), "\n";
                exit(1);
            }
        }
        echo "held $held\n";
        stream_get_contents(STDIN);
        $client = null;
        echo "done\n";
    } catch (Throwable $e) {
        echo "held $held, then ", get_class($e), ': ', $e->getMessage(), "\n";
        exit(1);
    }
}

function countUnderLock(string $countFile, string $holderFile, int $times): void {
    readyAndGo();
    guarded(function () use ($countFile, $holderFile, $times) {
        $client = new LatchKeepClient;
        $query = $client->getLockQuery(['counter' => LockQuery::WRITE], 0);
        $me = (string)getmypid();
        for ($i = 0; $i < $times; ++$i) {
            requireResult($query->lock(), Lock::LOCKED, 'refused');
            file_put_contents($holderFile, $me);
            $count = (int)file_get_contents($countFile);
            file_put_contents($countFile, $count + 1);
            $holder = file_get_contents($holderFile);
            if ($holder !== $me) {
                echo "held the lock together with process $holder\n";
            }
            $query->unlock();
        }
        echo "done\n";
    });
}

function release(int $victim, int $names, string $place, int $pass): void {
    readyAndGo();
    guarded(function () use ($victim, $names, $place, $pass) {
        $client = new LatchKeepClient;
        lockReleaseNames($client, $victim, $names);
        if ($place === 'timed') {
            $client->unlockAll();
            lockReleaseNames($client, $victim, $names);
            $started = hrtime(true);
            $client->unlockAll();
            $took = intdiv(hrtime(true) - $started, 1000);
            lockReleaseNames($client, $victim, $names);
            $timer = fopen('php://fd/4', 'w');
            fwrite($timer, "$took\n");
            fclose($timer);
        } else {
            armKillPoint($place, $pass);
        }
        $client->unlockAll();
        echo "done\n";
    });
}

function passes(int $names, string $place, int $beside): void {
    guarded(function () use ($names, $place, $beside) {
        $other = new LatchKeepClient;
        lockReleaseNames($other, 1, $beside);
        $client = new LatchKeepClient;
        lockReleaseNames($client, 0, $names);
        armKillPoint($place, 0);
        $client->unlockAll();
        putenv('LATCHKEEP_TEST_KILL_AT_POINT');
        echo "done\n";
    });
}

// `counter` and the names of the release victims.
function victimNames(int $names, array $victims): Generator {
    yield 'counter';
    foreach ($victims as $victim) {
        for ($i = 0; $i < $names; ++$i) {
            yield releaseName($victim, $i);
        }
    }
}

function keep(int $names, array $victims): void {
    guarded(function () use ($names, $victims) {
        $client = new LatchKeepClient;
        echo 'start ', settledBytes($client), "\n";
        stream_get_contents(STDIN);
        // A registration sweeps the ended clients when no process swept within the last second.
        usleep(1200000);
        $fresh = new LatchKeepClient;
        $tried = 0;
        $refused = [];
        foreach (victimNames($names, $victims) as $name) {
            ++$tried;
            $query = $fresh->getLockQuery([$name => LockQuery::WRITE], 0);
            if ($query->tryLock() === Lock::LOCKED) {
                $query->unlock();
            } else {
                $refused[] = $name;
            }
        }
        echo 'refused ', count($refused), " of $tried: ", implode(', ', array_slice($refused, 0, 3)),
            count($refused) > 3 ? ', ...' : '', "\n";
        $query = null;
        $fresh = null;
        echo 'after ', $client->getSizeUsedSharedMemory(), ' ', settledBytes($client), "\n";
        echo "done\n";
    });
}

$role = $argv[1];
match ($role) {
    'hold' => hold((int)$argv[2]),
    'release' => release((int)$argv[2], (int)$argv[3], $argv[4], (int)($argv[5] ?? 0)),
    'passes' => passes((int)$argv[2], $argv[3], (int)$argv[4]),
    'keep' => keep((int)$argv[2], $argv[3] === '-' ? [] : array_map('intval', explode(',', $argv[3]))),
    default => countUnderLock($argv[1], $argv[2], (int)$argv[3]),
};
