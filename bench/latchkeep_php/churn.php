<?php
// Churn at the segment's limits: worker processes lock and release random names until the
// segment now and then refuses a lock for want of room, then a fresh process looks at what is
// left. One run per PHP process (the engine reads latchkeep.ini once per process); churn.sh
// makes the folder of each run and sums the runs up.
//   php -n -d extension=/path/latchkeep.so churn.php run <processes> <seconds> <segment MiB> <detector 0|1>
// The other modes are what the run starts, each a PHP process of its own with the module:
//   churn.php work <segment> <MiB> <seconds>   one worker; its counts as JSON on stdout
//   churn.php probe <segment> <MiB> <sweep 0|1> what a fresh client finds; JSON on stdout
// A worker writes its counts after each refusal for want of room and at its end, and any other
// exception to stderr, and then exits with 3. The module writes a report of a fault signal into
// the machine's crashdumps folder; the run sums each up by its frames in the module.

require __DIR__ . '/private_machine.inc';

const NAME_BYTES = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_-';

// The segment `$name` of `$mib` MiB for the clients made from now on; the machine's files come
// from the environment the run set up (private_machine), latchkeep.ini from its folder.
function join_segment(string $name, int $mib): void {
    ini_set('latchkeep.local.memory_clear', '1');
    ini_set('latchkeep.shm.name', $name);
    ini_set('latchkeep.shm.start_size', (string)($mib << 20));
}

function random_name(): string {
    $name = '';
    for ($n = mt_rand(5, 200); $n > 0; --$n) {
        $name .= NAME_BYTES[mt_rand(0, 63)];
    }
    return $name;
}

// Releases `$names` (name => type) of `$held` by queries of 2 to 10 names, or one, at random.
function release(LatchKeepClient $client, array &$held, array $names, array &$counts): void {
    while ($names) {
        $batch = array_splice($names, 0, mt_rand(0, 1) ? 1 : mt_rand(2, 10));
        $query = [];
        foreach ($batch as $name) {
            $query[$name] = $held[$name];
        }
        $result = $client->getLockQuery($query)->unlock();
        if ($result !== Lock::UNLOCKED) {
            throw new RuntimeException('unlock of ' . count($query) . ' names gave ' . Lock::resultToString($result));
        }
        foreach ($batch as $name) {
            unset($held[$name]);
        }
        ++$counts['unlocks'];
    }
}

// `$count` names of `$held` at random.
function pick(array $held, int $count): array {
    $keys = array_rand($held, $count);
    return is_array($keys) ? $keys : [$keys];
}

// One worker: for `$seconds`, lock fresh names (one a query, or 2 to 10) up to a target drawn
// between 10 and 1,000, then release held ones down to the next target. A lock refused for want
// of room releases half of what the worker holds. It ends holding what it holds, as a request
// that ends with its locks taken.
function work(string $segment, int $mib, float $seconds): void {
    join_segment($segment, $mib);
    mt_srand(random_int(0, PHP_INT_MAX));
    $counts = ['locks' => 0, 'names' => 0, 'unlocks' => 0, 'refusals' => 0, 'most_held' => 0];
    try {
        $client = new LatchKeepClient;
        $held = [];
        $target = mt_rand(10, 1000);
        $end = hrtime(true) + (int)($seconds * 1e9);
        while (hrtime(true) < $end) {
            $have = count($held);
            if ($have === $target) {
                $target = mt_rand(10, 1000);
                continue;
            }
            $size = min(mt_rand(0, 1) ? 1 : mt_rand(2, 10), abs($target - $have));
            if ($have > $target) {
                release($client, $held, pick($held, $size), $counts);
                continue;
            }
            $query = [];
            while (count($query) < $size) {
                $name = random_name();
                if (!isset($held[$name])) {
                    $query[$name] = mt_rand(0, 1) ? LockQuery::WRITE : LockQuery::READ;
                }
            }
            try {
                $result = $client->getLockQuery($query)->lock();
            } catch (LatchKeepException $e) {
                if (!is_full($e)) {
                    throw $e;
                }
                ++$counts['refusals'];
                echo json_encode($counts), "\n";
                if ($held) {
                    release($client, $held, pick($held, intdiv(count($held), 2) ?: 1), $counts);
                }
                continue;
            }
            if ($result !== Lock::LOCKED) {
                throw new RuntimeException("lock of $size names gave " . Lock::resultToString($result));
            }
            $held += $query;
            ++$counts['locks'];
            $counts['names'] += $size;
            $counts['most_held'] = max($counts['most_held'], count($held));
        }
    } catch (Throwable $e) {
        fwrite(STDERR, 'churn worker ' . getmypid() . ': ' . get_class($e) . ': ' . $e->getMessage() . "\n");
        echo json_encode($counts), "\n";
        exit(3);
    }
    echo json_encode($counts), "\n";
}

// What a fresh process finds: with `$sweep`, a first client, 1.5 s, a second one (each
// registration sweeps the ended clients when none was swept within a second) and the first
// dropped; then the names held (the locks dump), the bytes in use, the bytes in use once the
// deadlock detector's clears have run (a clear takes part of the journal's room: the graph of a
// full segment goes over a few releases; one name is locked and released until the bytes stay),
// and how many names of 10 bytes the client then locks, a call each, until it is refused.
function probe(string $segment, int $mib, bool $sweep): void {
    join_segment($segment, $mib);
    $report = [];
    if ($sweep) {
        fwrite(STDERR, "probe: first client\n");
        $first = new LatchKeepClient;
        usleep(1500000);
        fwrite(STDERR, "probe: second client, 1.5 s later\n");
    }
    $client = new LatchKeepClient;
    unset($first);
    fwrite(STDERR, "probe: locks dump\n");
    $dump = $client->locksDump();
    $report['held'] = count($dump);
    $report['some_held'] = array_map(fn($name) => strlen($name) > 24 ? substr($name, 0, 24) . '...' : $name,
        array_slice(array_keys($dump), 0, 3));
    unset($dump);
    fwrite(STDERR, "probe: bytes in use, names until refused\n");
    $report['bytes'] = $client->getSizeUsedSharedMemory();
    [$report['settled']] = settled_bytes($client, 20);
    [$report['names'], $report['refused']] = names_until_refused($client);
    echo json_encode($report), "\n";
}

// Starts this script in `$mode` with the module, stdout and stderr to files `$files`.out/.err.
function start(string $mode, array $args, string $files) {
    $command = [PHP_BINARY, '-n', '-d', 'memory_limit=1G', '-d', 'display_errors=stderr',
        '-d', 'extension=' . getenv('LATCHKEEP_CHURN_MODULE'), __FILE__, $mode, ...array_map('strval', $args)];
    $process = proc_open($command, [0 => ['file', '/dev/null', 'r'], 1 => ['file', "$files.out", 'w'],
        2 => ['file', "$files.err", 'w']], $pipes);
    if ($process === false) {
        fwrite(STDERR, "cannot start $mode\n");
        exit(2);
    }
    return $process;
}

// Waits for `$processes` (key => proc_open resource) to end, `$bound` seconds at most; those
// still running then are killed and said to be hung. Returns key => how each ended.
function wait_all(array $processes, float $bound): array {
    $ended = [];
    $deadline = microtime(true) + $bound;
    while (count($ended) < count($processes)) {
        foreach ($processes as $key => $process) {
            if (isset($ended[$key])) {
                continue;
            }
            $status = proc_get_status($process);
            if (!$status['running']) {
                $ended[$key] = $status + ['hung' => false];
            } elseif (microtime(true) > $deadline) {
                proc_terminate($process, 9);
                do {
                    usleep(10000);
                    $status = proc_get_status($process);
                } while ($status['running']);
                $ended[$key] = $status + ['hung' => true];
            }
        }
        usleep(50000);
    }
    foreach ($processes as $process) {
        proc_close($process);
    }
    return $ended;
}

function how_it_ended(array $status): string {
    if ($status['signaled']) {
        $signal = $status['termsig'];
        $name = [6 => 'SIGABRT', 9 => 'SIGKILL', 11 => 'SIGSEGV', 7 => 'SIGBUS', 8 => 'SIGFPE', 4 => 'SIGILL'][$signal] ?? '';
        return ($status['hung'] ? 'still running at the bound, killed; ' : '') . "signal $signal" . ($name ? " ($name)" : '');
    }
    return "exit status {$status['exitcode']}";
}

// The last `$count` lines of a file, each cut to 200 bytes.
function last_lines(string $file, int $count): array {
    $lines = array_slice(file($file, FILE_IGNORE_NEW_LINES | FILE_SKIP_EMPTY_LINES) ?: [], -$count);
    return array_map(fn($line) => strlen($line) > 200 ? substr($line, 0, 200) . '...' : $line, $lines);
}

// The signal and the module's frames (function, file and line, innermost first, six at most)
// of the fault report the module wrote for process `$pid` into `$folder`, and the data address;
// '' each without one.
function fault_summary(string $folder, int $pid): array {
    foreach (glob("$folder/latchkeep_*.dmp") ?: [] as $file) {
        $report = (string)file_get_contents($file);
        if (!preg_match('/^process: ' . $pid . '\b/m', $report)) {
            continue;
        }
        preg_match('/^signal: (.*)$/m', $report, $signal);
        preg_match('/^data address: (.*)$/m', $report, $address);
        // Below the handler's own frames, the first frame outside the module is the signal's
        // return; the module's frames after it are where the fault happened.
        $offsets = [];
        $part = 'head';
        foreach (explode("\n", explode("\nmemory map:", $report)[0]) as $line) {
            $inModule = preg_match('/latchkeep\.so\(\+(0x[0-9a-f]+)\)/', $line, $offset);
            if ($part === 'head') {
                $part = $line === 'backtrace:' ? 'handler' : 'head';
            } elseif (!$inModule) {
                $part = 'faulting';
            } elseif ($part === 'faulting' && count($offsets) < 6) {
                $offsets[] = sprintf('0x%x', hexdec($offset[1]) - 1);
            }
        }
        $frames = [];
        if ($offsets && is_executable('/usr/bin/addr2line')) {
            $lines = [];
            exec('/usr/bin/addr2line -f -C -s -e ' . escapeshellarg(getenv('LATCHKEEP_CHURN_MODULE')) . ' '
                . implode(' ', $offsets) . ' 2>/dev/null', $lines);
            for ($i = 0; $i + 1 < count($lines); $i += 2) {
                $function = preg_replace('/\(.*$/', '', $lines[$i]);
                $frames[] = (strlen($function) > 70 ? '...' . substr($function, -67) : $function) . ' ' . $lines[$i + 1];
            }
        }
        return ['fault report: ' . ($signal[1] ?? '?')
            . ($frames ? "\n      at " . implode("\n      at ", $frames) : ($offsets ? ', module offsets ' . implode(' ', $offsets) : '')),
            $address[1] ?? ''];
    }
    return ['', ''];
}

// How process `$pid` ended, its last lines of stderr and its fault report, as lines to print,
// and the data address of the fault apart (it differs between processes that fault alike).
function ending(array $status, string $root, string $files): array {
    $lines = [how_it_ended($status) . "\n"];
    foreach (last_lines("$files.err", 4) as $line) {
        $lines[] = "    | $line\n";
    }
    [$fault, $address] = $status['signaled'] ? fault_summary("$root/product/etc/crashdumps", $status['pid']) : ['', ''];
    if ($fault !== '') {
        $lines[] = "    $fault\n";
    }
    return [implode('', $lines), $address];
}

// Runs a probe of `$segment`; returns its report, or null after printing how it failed.
function run_probe(string $root, string $what, string $segment, int $mib, bool $sweep): ?array {
    $ended = wait_all([start('probe', [$segment, $mib, (int)$sweep], "$root/probe-$what")], 600)[0];
    $report = json_decode((string)@file_get_contents("$root/probe-$what.out"), true);
    if ($ended['signaled'] || $ended['exitcode'] !== 0 || !is_array($report)) {
        [$lines, $address] = ending($ended, $root, "$root/probe-$what");
        printf("  the %s probe failed: %s", $what, $lines);
        echo $address !== '' ? "    data address $address\n" : '';
        return null;
    }
    return $report;
}

// The run: the idle figures of a fresh segment of the same size, then `$processes` workers for
// `$seconds` on the run's segment, then what a fresh process finds there. The run keeps a
// client on each segment throughout, so that neither is removed while its processes come and
// go, and each probe finds the one registration the other found. Ends with one line
// "result ..." for churn.sh.
function run(int $processes, float $seconds, int $mib, bool $detector): void {
    $root = private_machine();
    if ($detector) {
        file_put_contents("$root/product/admin/conf/latchkeep.ini", "[deadlock]\ncheck_period=1\nclear_period=1\n",
            FILE_APPEND);
    }
    mkdir("$root/product/etc/crashdumps", 0700, true);
    file_put_contents("$root/registry.reg", "\"GenerateLatchKeepCrashDumps\"=\"true\"\n", FILE_APPEND);
    $segment = 'LatchKeepBench_' . getmypid() . '_churn';
    join_segment("{$segment}_idle", $mib);
    $idleKeeper = new LatchKeepClient;
    join_segment($segment, $mib);
    $keeper = new LatchKeepClient;

    $idle = run_probe($root, 'idle', "{$segment}_idle", $mib, false);
    $workers = [];
    for ($w = 0; $w < $processes; ++$w) {
        $workers[$w] = start('work', [$segment, $mib, $seconds], "$root/worker-$w");
    }
    $started = microtime(true);
    $ended = wait_all($workers, $seconds + 60);
    $elapsed = microtime(true) - $started;

    $totals = ['locks' => 0, 'names' => 0, 'unlocks' => 0, 'refusals' => 0];
    $dead = 0;
    $troubles = []; // how they ended => [workers, a data address]
    foreach ($ended as $w => $status) {
        $lines = @file("$root/worker-$w.out", FILE_IGNORE_NEW_LINES) ?: [];
        $counts = json_decode((string)end($lines), true);
        foreach ($totals as $key => $sum) {
            $totals[$key] += is_array($counts) ? $counts[$key] ?? 0 : 0;
        }
        if ($status['signaled'] || $status['exitcode'] !== 0) {
            ++$dead;
            [$lines, $address] = ending($status, $root, "$root/worker-$w");
            $troubles[$lines][0][] = $w;
            $troubles[$lines][1] ??= $address;
        }
    }
    printf("  workers: %d of %d ended well in %.1f s; %s lock queries (%s names), %s unlock queries, %s refused for want of room\n",
        $processes - $dead, $processes, $elapsed, number_format($totals['locks']), number_format($totals['names']),
        number_format($totals['unlocks']), number_format($totals['refusals']));
    foreach ($troubles as $lines => [$which, $address]) {
        sort($which);
        printf("  %s %s: %s", count($which) > 1 ? 'workers' : 'worker', implode(', ', $which), $lines);
        echo $address !== '' ? '    data address ' . $address . (count($which) > 1 ? ' (of the first)' : '') . "\n" : '';
    }

    // A probe killed inside a change leaves it to the next locker to undo: one more looks again.
    $after = run_probe($root, 'after', $segment, $mib, true);
    $probeFailed = $after === null;
    $after ??= run_probe($root, 'second', $segment, $mib, true);
    if ($after !== null) {
        printf("  after: %s names held%s\n", number_format($after['held']),
            $after['held'] ? ' (' . implode(', ', $after['some_held']) . ($after['held'] > 3 ? ', ...' : '') . ')' : '');
    }
    $figures = fn(?array $r) => $r === null ? 'unknown'
        : sprintf('%s bytes in use (%s once the detector cleared), %s names until %s', number_format($r['bytes']),
            number_format($r['settled']), number_format($r['names']),
            $r['refused'] === 'full' ? 'refused' : "\"{$r['refused']}\"");
    printf("  segment after: %s\n", $figures($after));
    printf("  segment idle:  %s\n", $figures($idle));

    $failed = $dead > 0 || $idle === null || $probeFailed || $after === null || $after['held'] > 0;
    printf("result failed=%d dead=%d refusals=%d held=%s bytes=%s settled=%s names=%s idle_bytes=%s idle_names=%s\n",
        (int)$failed, $dead, $totals['refusals'], $after['held'] ?? -1, $after['bytes'] ?? -1,
        $after['settled'] ?? -1, $after['names'] ?? -1, $idle['bytes'] ?? -1, $idle['names'] ?? -1);
    unset($keeper, $idleKeeper);
}

[$mode, $args] = [$argv[1] ?? '', array_slice($argv, 2)];
match ($mode) {
    'run' => run((int)$args[0], (float)$args[1], (int)$args[2], (bool)$args[3]),
    'work' => work($args[0], (int)$args[1], (float)$args[2]),
    'probe' => probe($args[0], (int)$args[1], (bool)$args[2]),
    default => fwrite(STDERR, "usage: churn.php run|work|probe ...\n"),
};
