<?php
// Lock+unlock from PHP: latchkeep beside the file idiom (fopen+flock+fclose), a kept-open
// file's flock pair and a System V semaphore, in one run; the same lock+unlock while another
// process holds 100 and 5,000 names; then 32 processes on 5 resources, latchkeep beside
// kept-open flock, comparing the waits. Goals: one resource's lock+unlock within 2 times the
// file idiom (aiming at 2 times the kept-open pair) and, with 5,000 names held elsewhere, within
// 1.5 times itself with none; a hierarchical name within 3 times, the longest contended wait
// within 2 times that of flock, and the query of the deepest name a script may give (1,762
// levels, hierarchy and masks) within 250 ms.
//   php -n -d extension=/path/latchkeep.so -d extension=sysvsem bench.php [iterations] [processes]

$iterations = (int)($argv[1] ?? 20000);
$processes = (int)($argv[2] ?? 32);

require __DIR__ . '/private_machine.inc';

$root = private_machine();

// Nanoseconds per call of $operation, best of three rounds.
function measure(callable $operation, int $iterations): float {
    $best = INF;
    for ($round = 0; $round < 3; ++$round) {
        $started = hrtime(true);
        for ($i = 0; $i < $iterations; ++$i) {
            $operation();
        }
        $best = min($best, (hrtime(true) - $started) / $iterations);
    }
    return $best;
}

$file = "$root/flock-resource";
$results = [];
$results['flock (fopen+flock+fclose)'] = measure(function () use ($file) {
    $handle = fopen($file, 'c');
    flock($handle, LOCK_EX);
    flock($handle, LOCK_UN);
    fclose($handle);
}, $iterations);

$kept = fopen($file, 'c');
$results['flock kept open (flock+flock)'] = measure(function () use ($kept) {
    flock($kept, LOCK_EX);
    flock($kept, LOCK_UN);
}, $iterations);

if (function_exists('sem_get')) {
    $semaphore = sem_get(ftok(__FILE__, 'l'));
    $results['sysvsem (sem_acquire+sem_release)'] = measure(function () use ($semaphore) {
        sem_acquire($semaphore);
        sem_release($semaphore);
    }, $iterations);
} else {
    echo "sysvsem is not loaded: add -d extension=sysvsem\n";
}

try {
    $client = new LatchKeepClient;
} catch (Exception $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
    exit(2);
}
$query = $client->getLockQuery(['bench/resource' => LockQuery::WRITE], 0);
$results['latchkeep (lock+unlock)'] = measure(function () use ($query) {
    $query->lock();
    $query->unlock();
}, $iterations);
// While another process holds $count names, each locked by a call of its own: null (and the
// reason on the standard output) when that process was refused before it held them all.
function whileHeldElsewhere(string $root, int $count, callable $measure): ?float {
    $report = "$root/held-$count";
    $pid = holding_process($report, "$report.release", $count, fn($i) => sprintf('held%06d', $i));
    $said = report_of($report);
    $result = $said === 'ok' ? $measure() : null;
    touch("$report.release");
    pcntl_waitpid($pid, $status);
    if ($result === null) {
        echo "$count names held elsewhere: $said\n";
    }
    return $result;
}
if (function_exists('pcntl_fork')) {
    foreach ([100, 5000] as $count) {
        $results[sprintf('latchkeep, %s held elsewhere', number_format($count))] =
            whileHeldElsewhere($root, $count, fn() => measure(function () use ($query) {
                $query->lock();
                $query->unlock();
            }, $iterations));
    }
}
$tree = $client->getLockQuery(['bench/tree/leaf' => LockQuery::WRITE], LatchKeepClient::HIERARCHY);
$results['latchkeep hierarchical (3 names)'] = measure(function () use ($tree) {
    $tree->lock();
    $tree->unlock();
}, $iterations);
$results['latchkeep (getLockQuery+lock+unlock)'] = measure(function () use ($client) {
    $query = $client->getLockQuery(['bench/resource' => LockQuery::WRITE], 0);
    $query->lock();
    $query->unlock();
}, $iterations);
// The deepest name a script may give: 1,762 levels of one blank each, with its ancestors and
// masks. Milliseconds for getLockQuery, best of three.
$deep = [str_repeat(' /', 1762) => LockQuery::WRITE];
$deepMs = INF;
for ($round = 0; $round < 3; ++$round) {
    $started = hrtime(true);
    $deepQuery = $client->getLockQuery($deep, LatchKeepClient::HIERARCHY | LatchKeepClient::MASK);
    $deepMs = min($deepMs, (hrtime(true) - $started) / 1e6);
    unset($deepQuery);
}
unset($query, $tree, $client);

$baseline = $results['flock (fopen+flock+fclose)'];
$keptPair = $results['flock kept open (flock+flock)'];
printf("%-40s %12s %10s %12s\n", 'operation', 'ns per op', 'x flock', 'x kept open');
foreach ($results as $name => $nanoseconds) {
    if ($nanoseconds === null) {
        printf("%-40s %12s\n", $name, 'refused');
        continue;
    }
    printf("%-40s %12.0f %10.2f %12.2f\n", $name, $nanoseconds, $nanoseconds / $baseline, $nanoseconds / $keptPair);
}
$ratio = $results['latchkeep (lock+unlock)'] / $baseline;
printf("goal (lock+unlock within 2 x flock): %s (%.2f; %.2f x the kept-open pair)\n",
    $ratio <= 2.0 ? 'met' : 'missed', $ratio, $results['latchkeep (lock+unlock)'] / $keptPair);
$crowded = $results['latchkeep, 5,000 held elsewhere'] ?? null;
printf("goal (lock+unlock with 5,000 names held elsewhere within 1.5 x none held): %s\n",
    $crowded === null ? 'not measured' : sprintf('%s (%.2f)', $crowded <= 1.5 * $results['latchkeep (lock+unlock)'] ? 'met' : 'missed',
        $crowded / $results['latchkeep (lock+unlock)']));
$ratio = $results['latchkeep hierarchical (3 names)'] / $baseline;
printf("goal (hierarchical within 3 x flock): %s (%.2f)\n", $ratio <= 3.0 ? 'met' : 'missed', $ratio);
printf("goal (getLockQuery of 1,762 levels, hierarchy and masks, within 250 ms): %s (%.1f ms)\n",
    $deepMs <= 250 ? 'met' : 'missed', $deepMs);

if (!function_exists('pcntl_fork')) {
    echo "pcntl is not available: no contended run\n";
    exit(0);
}

// $processes workers each lock and unlock one of 5 resources at random, $rounds times, and
// note how long every lock call waited; the waits of all workers in microseconds.
function contended(int $processes, int $rounds, callable $worker): array {
    $out = sys_get_temp_dir() . '/latchkeep-bench-waits-' . getmypid();
    $children = [];
    for ($p = 0; $p < $processes; ++$p) {
        $pid = pcntl_fork();
        if ($pid === 0) {
            mt_srand(getmypid());
            file_put_contents("$out-$p", pack('d*', ...$worker($rounds)));
            exit(0);
        }
        $children[] = $pid;
    }
    foreach ($children as $pid) {
        pcntl_waitpid($pid, $status);
    }
    $waits = [];
    for ($p = 0; $p < $processes; ++$p) {
        array_push($waits, ...array_values(unpack('d*', (string)file_get_contents("$out-$p"))));
        unlink("$out-$p");
    }
    sort($waits);
    return $waits;
}

$rounds = max(100, intdiv($iterations, 10));
$waits = [];
$waits['flock kept open'] = contended($processes, $rounds, function (int $rounds) use ($root) {
    $files = [];
    for ($r = 0; $r < 5; ++$r) {
        $files[] = fopen("$root/contended-$r", 'c');
    }
    $noted = [];
    for ($i = 0; $i < $rounds; ++$i) {
        $file = $files[mt_rand(0, 4)];
        $started = hrtime(true);
        flock($file, LOCK_EX);
        $noted[] = (hrtime(true) - $started) / 1000;
        flock($file, LOCK_UN);
    }
    return $noted;
});
$waits['latchkeep'] = contended($processes, $rounds, function (int $rounds) {
    $client = new LatchKeepClient;
    $queries = [];
    for ($r = 0; $r < 5; ++$r) {
        $queries[] = $client->getLockQuery(["contended/$r" => LockQuery::WRITE], 0);
    }
    $noted = [];
    for ($i = 0; $i < $rounds; ++$i) {
        $query = $queries[mt_rand(0, 4)];
        $started = hrtime(true);
        $query->lock();
        $noted[] = (hrtime(true) - $started) / 1000;
        $query->unlock();
    }
    return $noted;
});

printf("\n%d processes on 5 resources, %d lock+unlock each: wait per lock call in us\n", $processes, $rounds);
printf("%-20s %10s %10s %10s %12s\n", 'lock', 'median', 'p99', 'p99.9', 'longest');
foreach ($waits as $name => $list) {
    $at = fn(float $q) => $list[min(count($list) - 1, (int)(count($list) * $q))];
    printf("%-20s %10.1f %10.1f %10.1f %12.1f\n", $name, $at(0.5), $at(0.99), $at(0.999), end($list));
}
$ratio = end($waits['latchkeep']) / end($waits['flock kept open']);
printf("goal (longest wait within 2 x flock): %s (%.2f)\n", $ratio <= 2.0 ? 'met' : 'missed', $ratio);
