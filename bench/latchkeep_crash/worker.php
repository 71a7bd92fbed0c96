<?php
// One process of a crash-stress round, in one of two parts:
//   php -d extension=latchkeep.so worker.php <count file> <holder file> <times>
// Says it is ready (a byte on descriptor 3), waits for the go (the end of its standard input),
// then makes a client and takes the WRITE lock on `counter` `times` times; under each lock it
// writes its process id to the holder file, adds one to the count file and checks that the holder
// file still names it. Says "done", or what went wrong.
//   php -d extension=latchkeep.so worker.php hold <names>
// Holds the names held/0 .. held/<names - 1> through the round: says "held <names>" (or how many it
// held and what stopped it), then keeps them until its standard input ends, and says "done".
if ($argv[1] === 'hold') {
    $held = 0;
    try {
        $client = new LatchKeepClient;
        for (; $held < (int)$argv[2]; ++$held) {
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
    exit(0);
}

[, $countFile, $holderFile, $times] = $argv;

$ready = fopen('php://fd/3', 'w');
fwrite($ready, 'r');
fclose($ready);
stream_get_contents(STDIN);

try {
    $client = new LatchKeepClient;
    $query = $client->getLockQuery(['counter' => LockQuery::WRITE], 0);
    $me = (string)getmypid();
    for ($i = 0; $i < (int)$times; ++$i) {
        $result = $query->lock();
        if ($result !== Lock::LOCKED) {
            echo 'refused: ', Lock::resultToString($result), "\n";
            exit(1);
        }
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
} catch (Throwable $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
    exit(1);
}
