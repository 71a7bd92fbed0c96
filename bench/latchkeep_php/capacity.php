<?php
// What the lock engine's segment holds, from PHP: how many distinct names of 10 characters one
// client locks until it is refused, at several segment sizes (shm.start_size); how many clients
// one process makes until it is refused; and how many of 200 processes each lock 20 names of
// their own, all held at once, in the default segment.
//   php -n -d extension=/path/latchkeep.so capacity.php [sizes in MiB, comma-separated]

require __DIR__ . '/private_machine.inc';

$sizes = array_map('intval', explode(',', $argv[1] ?? '1,8,32,128'));
$root = private_machine();

function openDescriptors(): int {
    return count(scandir('/proc/self/fd')) - 2;
}

// Names n000000000, n000000001, ... each locked by a call of its own, until one is refused.
echo "one client locks distinct names until refused\n";
printf("%10s %12s %10s %14s  %s\n", 'segment', 'names', 'seconds', 'used bytes', 'refused with');
foreach ($sizes as $mib) {
    use_segment("names_$mib", $mib << 20);
    $client = new LatchKeepClient;
    $limit = 50000000;
    $held = 0;
    $why = "stopped at $limit";
    $started = hrtime(true);
    try {
        for (; $held < $limit; ++$held) {
            if ($client->getLockQuery([sprintf('n%09d', $held) => LockQuery::WRITE])->lock() !== Lock::LOCKED) {
                $why = 'not locked';
                break;
            }
        }
    } catch (Throwable $e) {
        $why = refusal($e);
    }
    $seconds = (hrtime(true) - $started) / 1e9;
    try {
        $used = $client->getSizeUsedSharedMemory();
    } catch (Throwable $e) {
        $used = -1;
    }
    printf("%6d MiB %12s %10.2f %14s  %s\n", $mib, number_format($held), $seconds, number_format($used), $why);
    unset($client);
}

// Clients of this process, each kept, until one is refused; the descriptors of the first 100.
use_segment('clients');
$clients = [];
$before = openDescriptors();
$why = '';
$started = hrtime(true);
try {
    while (count($clients) < 1000000) {
        $clients[] = new LatchKeepClient;
        if (count($clients) === 100) {
            $perClient = (openDescriptors() - $before) / 100;
        }
    }
    $why = 'stopped at 1,000,000';
} catch (Throwable $e) {
    $why = refusal($e);
}
printf("\nclients one process makes (8 MiB, open-file limit %s): %s in %.2f s, %.2f descriptors each; refused with %s\n",
    getenv('LATCHKEEP_BENCH_OPEN_FILES') ?: '?', number_format(count($clients)), (hrtime(true) - $started) / 1e9,
    $perClient ?? NAN, $why);
$clients = [];

// 200 processes, each with a client of its own locking 20 names of its own (a call each); all
// hold them at once until the last has reported.
use_segment('processes');
$processes = 200;
$names = 20;
$keeper = new LatchKeepClient; // keeps the segment between the children
$children = [];
for ($p = 0; $p < $processes; ++$p) {
    $children[] = holding_process("$root/process-$p", "$root/release", $names, fn($n) => sprintf('p%03dn%05d', $p, $n));
}
$reports = [];
for ($p = 0; $p < $processes; ++$p) {
    $reports[] = report_of("$root/process-$p");
}
$heldNames = count($keeper->locksDump(false));
touch("$root/release");
foreach ($children as $pid) {
    pcntl_waitpid($pid, $status);
}
$ok = count(array_filter($reports, fn($r) => $r === 'ok'));
printf("\n%d processes x %d names (8 MiB): %d of %d hold all, %s names held at once\n",
    $processes, $names, $ok, $processes, number_format($heldNames));
foreach (array_count_values(array_filter($reports, fn($r) => $r !== 'ok')) as $report => $count) {
    printf("  %d x %s\n", $count, $report === '' ? 'no report' : $report);
}
