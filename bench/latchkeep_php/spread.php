<?php
// Whether the lock engine's segment refuses a lock only when it is nearly full, however long the
// names held and released: one client locks names of 5 to L bytes (a call each, a fixed seed)
// until refused, releases every other one, then locks names of 10 bytes until refused; printed per
// L are the names locked and the bytes free (and their share of the segment) at each refusal.
// With the detector on (second argument 1), its graph records every name and clears after each
// release.
//   php -n -d extension=/path/latchkeep.so spread.php [longest lengths, comma-separated] [detector 0|1]

require __DIR__ . '/private_machine.inc';

$lengths = array_map('intval', explode(',', $argv[1] ?? '200,600,1000,3000'));
$root = private_machine();
if (($argv[2] ?? '0') === '1') {
    // read when a segment is made
    file_put_contents("$root/product/admin/conf/latchkeep.ini", "[deadlock]\ncheck_period=1000\nclear_period=1\n",
        FILE_APPEND);
}
$size = 8 << 20;

// Locks names made by `$name` (index -> name) one call each until one is refused; the queries of
// those held, and why it stopped.
function lockUntilRefused(LatchKeepClient $client, callable $name, array &$held): string {
    for ($i = 0;; ++$i) {
        try {
            $query = $client->getLockQuery([$name($i) => LockQuery::WRITE]);
            if ($query->lock() !== Lock::LOCKED)
                return 'not locked';
            $held[] = $query;
        } catch (Throwable $e) {
            return refusal($e);
        }
    }
}

// A name of `length` bytes, unique by `i`, in parts of at most 200 bytes (a part between '/' has
// 255 at most).
function longName(int $i, int $length): string {
    $name = substr(sprintf('%07d', $i) . str_repeat('x', max(0, $length - 7)), 0, max($length, 7));
    return implode('/', str_split($name, 200));
}

printf("%6s %12s %12s %8s %12s %12s %8s\n", 'L', 'long names', 'free', '', 'short names', 'free', '');
foreach ($lengths as $longest) {
    use_segment("spread_$longest", $size);
    mt_srand(7);
    $client = new LatchKeepClient;
    $long = [];
    lockUntilRefused($client, fn($i) => longName($i, mt_rand(5, $longest)), $long);
    $freeLong = $size - $client->getSizeUsedSharedMemory();
    foreach ($long as $i => $query) {
        if ($i % 2 === 1)
            $query->unlock();
    }
    $short = [];
    lockUntilRefused($client, fn($i) => sprintf('s%09d', $i), $short);
    $freeShort = $size - $client->getSizeUsedSharedMemory();
    printf("%6d %12s %12s %7.2f%% %12s %12s %7.2f%%\n", $longest, number_format(count($long)),
           number_format($freeLong), 100 * $freeLong / $size, number_format(count($short)),
           number_format($freeShort), 100 * $freeShort / $size);
    $client->unlockAll();
    unset($client, $long, $short);
}
