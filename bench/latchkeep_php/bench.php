<?php
// Uncontended lock+unlock of one resource from PHP: latchkeep beside the file idiom
// (fopen+flock+fclose) and a System V semaphore, in one run. Goal: latchkeep's
// lock+unlock within 2 times the file idiom.
//   php -n -d extension=/path/latchkeep.so -d extension=sysvsem bench.php [iterations]

$iterations = (int)($argv[1] ?? 20000);

// A private machine for the engine: registry file, named-mutex file, lock folder, segment.
// On a tmpfs when there is one, as the default lock folder /run/latchkeep is in production:
// on a disk file system removing a resource's emptied folder can wait for the device.
// run.sh makes the folder and removes it after PHP has ended: the client lives until the
// request ends, after every shutdown function.
$root = getenv('LATCHKEEP_BENCH_ROOT')
    ?: (is_dir('/dev/shm') ? '/dev/shm' : sys_get_temp_dir()) . '/latchkeep-bench-' . getmypid();
foreach (['run/mutex', 'locks', 'product/admin/conf'] as $folder) {
    is_dir("$root/$folder") || mkdir("$root/$folder", 0700, true);
}
touch("$root/run/mutex/LatchKeepBench");
file_put_contents("$root/registry.reg", "Windows Registry Editor Version 5.00\n\n"
    . "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovix\\KDX Config\\Config]\n"
    . "\"lmmutex\"=\"LatchKeepBench\"\n\"PRODUCT_ROOT_D\"=\"$root/product\"\n");
file_put_contents("$root/product/admin/conf/latchkeep.ini", "[shm]\nflock_dir=$root/locks\n");
putenv("TOVIX_REGISTRY=$root/registry.reg");
putenv("TOVIX_RUN_DIR=$root/run");
ini_set('latchkeep.shm.name', 'LatchKeepBench_' . getmypid());
ini_set('latchkeep.local.memory_clear', '1');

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
$results['latchkeep (getLockQuery+lock+unlock)'] = measure(function () use ($client) {
    $query = $client->getLockQuery(['bench/resource' => LockQuery::WRITE], 0);
    $query->lock();
    $query->unlock();
}, $iterations);

$baseline = $results['flock (fopen+flock+fclose)'];
printf("%-40s %12s %10s\n", 'operation', 'ns per op', 'x flock');
foreach ($results as $name => $nanoseconds) {
    printf("%-40s %12.0f %10.2f\n", $name, $nanoseconds, $nanoseconds / $baseline);
}
$ratio = $results['latchkeep (lock+unlock)'] / $baseline;
printf("goal (latchkeep lock+unlock within 2 x flock): %s (%.2f)\n", $ratio <= 2.0 ? 'met' : 'missed', $ratio);
