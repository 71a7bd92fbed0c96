<?php
// One process of a crash-stress round. Says it is ready (a byte on descriptor 3), waits for the
// go (the end of its standard input), then makes a client and takes the WRITE lock on `counter`
// `times` times; under each lock it writes its process id to the holder file, adds one to the
// count file and checks that the holder file still names it. Says "done", or what went wrong.
//   php -d extension=latchkeep.so worker.php <count file> <holder file> <times>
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
