<?php
// What a process killed inside a big unlockAll() costs the segment, as the next scripts see it.
// One segment lives through the whole series, as on a machine, and a keeper client holds 100 names
// in it throughout. Per kill, a victim process locks <names> names (a call each) and calls
// unlockAll(); it is killed with SIGKILL at a random moment within the time an unkilled victim's
// unlockAll() of as many names takes here. A bit over a second later a fresh client in a process
// of its own (its registration sweeps the ended clients) locks every name the victim held and
// releases them, and the keeper locks and releases one name until the bytes in use stay (the
// deadlock detector's clears go over several releases). Then: the bytes in use against the start,
// the kills after which more bytes stayed in use than before them, and the names a fresh client
// locks until refused, beside a fresh segment of the same size with the keeper's 100 names.
//   php -n -d extension=/path/latchkeep.so killed_release.php run <names> <kills> <segment MiB> <detector 0|1>
// killed_release.sh makes the machine's folder and passes LATCHKEEP_BENCH_MODULE. The run starts,
// with the module and its latchkeep.* settings, the victims and fresh clients:
//   killed_release.php victim <names>  locks victim/0, victim/1, ... (plain names, a resource each),
//                                      writes "unlocking <held> [why it stopped]" and calls
//                                      unlockAll(); once that returns it writes "unlocked <ns>"
//                                      (or "refused <why>") and waits for its stdin to close
//   killed_release.php relock <names>  the fresh client; writes "relocked [where and why it stopped]"

require __DIR__ . '/private_machine.inc';

const KEEPER_NAMES = 100;
const SETTLE_BOUND = 1000;
const CALIBRATION_RUNS = 5;

// A victim of `$count` names; what it writes is told at the head of this file.
function victim(int $count): void {
    $client = new LatchKeepClient;
    $held = 0;
    $why = '';
    try {
        for (; $held < $count; ++$held) {
            $result = $client->getLockQuery(["victim/$held" => LockQuery::WRITE], 0)->lock();
            if ($result !== Lock::LOCKED) {
                $why = Lock::resultToString($result);
                break;
            }
        }
    } catch (Throwable $e) {
        $why = is_full($e) ? 'refused for want of room' : refusal($e);
    }
    fwrite(STDOUT, rtrim("unlocking $held $why") . "\n");
    $started = hrtime(true);
    try {
        $client->unlockAll();
        fwrite(STDOUT, 'unlocked ' . (hrtime(true) - $started) . "\n");
    } catch (Throwable $e) {
        fwrite(STDOUT, 'refused ' . refusal($e) . "\n");
    }
    fgets(STDIN);
}

// Starts this script in `$mode` with the module and the latchkeep.* settings in force here, so
// that its client joins the segment the run's clients join now; its stdin and stdout are pipes.
function start(string $root, string $mode, int $count): array {
    $command = [PHP_BINARY, '-n', '-d', 'memory_limit=1G', '-d', 'display_errors=stderr',
        '-d', 'extension=' . getenv('LATCHKEEP_BENCH_MODULE')];
    foreach (['latchkeep.shm.name', 'latchkeep.shm.start_size', 'latchkeep.local.memory_clear'] as $setting) {
        array_push($command, '-d', "$setting=" . ini_get($setting));
    }
    array_push($command, __FILE__, $mode, (string)$count);
    $process = proc_open($command, [0 => ['pipe', 'r'], 1 => ['pipe', 'w'], 2 => ['file', "$root/children.err", 'a']],
        $pipes);
    if ($process === false) {
        fwrite(STDERR, "cannot start a $mode process\n");
        exit(2);
    }
    stream_set_timeout($pipes[1], 600);
    return [$process, $pipes];
}

// How a process of `start` ended ('killed' for SIGKILL); waits for it.
function ending($process): string {
    do {
        $status = proc_get_status($process);
        $status['running'] && usleep(1000);
    } while ($status['running']);
    proc_close($process);
    if ($status['signaled']) {
        return $status['termsig'] === 9 ? 'killed' : "ended by signal {$status['termsig']}";
    }
    return "exit status {$status['exitcode']}";
}

// Runs a victim of `$count` names and kills it `$delay` ns after it said it calls unlockAll(),
// or, with a null `$delay`, lets it end. Returns what it held ('held'), why it held fewer than
// `$count` ('why', '' when it held them all), the ns its unlockAll() took ('took', null when it
// had not returned), the refusal of its unlockAll() ('refused', or ''), how it ended ('how') and
// what went wrong ('trouble', or '').
function run_victim(string $root, int $count, ?int $delay): array {
    [$process, $pipes] = start($root, 'victim', $count);
    $said = fgets($pipes[1]);
    $calling = hrtime(true);
    if ($said === false || !preg_match('/^unlocking (\d+) ?(.*)$/', rtrim($said), $unlocking)) {
        proc_terminate($process, 9);
        fclose($pipes[0]);
        fclose($pipes[1]);
        return ['held' => 0, 'why' => '', 'took' => null, 'refused' => '', 'how' => ending($process),
            'trouble' => 'the victim never said it calls unlockAll()'];
    }
    if ($delay === null) {
        $rest = fgets($pipes[1]);
    } else {
        $at = $calling + $delay;
        if ($delay > 2000000) {
            usleep(intdiv($delay - 1000000, 1000));
        }
        while (hrtime(true) < $at) {
        }
        proc_terminate($process, 9);
        $rest = stream_get_contents($pipes[1]);
    }
    fclose($pipes[0]);
    fclose($pipes[1]);
    $victim = ['held' => (int)$unlocking[1], 'why' => $unlocking[2],
        'took' => preg_match('/^unlocked (\d+)$/m', (string)$rest, $unlocked) ? (int)$unlocked[1] : null,
        'refused' => preg_match('/^refused (.*)$/m', (string)$rest, $refused) ? $refused[1] : '',
        'how' => ending($process), 'trouble' => ''];
    if ($delay === null && ($victim['took'] === null || $victim['how'] !== 'exit status 0')) {
        $victim['trouble'] = 'the unkilled victim did not end well';
    } elseif ($delay !== null && $victim['how'] !== 'killed') {
        $victim['trouble'] = 'the victim was not ended by the kill';
    }
    return $victim;
}

// A client of its own locks the keeper's names, a call each; returns it.
function keeper(): LatchKeepClient {
    $keeper = new LatchKeepClient;
    for ($i = 0; $i < KEEPER_NAMES; ++$i) {
        $keeper->getLockQuery(["keeper/$i" => LockQuery::WRITE], 0)->lock();
    }
    return $keeper;
}

// A fresh client locks victim/0 .. victim/<count - 1> a call each without waiting, then releases
// them all, in a process of its own as a later script would (what it cannot release is swept
// once it has ended); writes "relocked", followed by where and why it stopped when it did.
function relock(int $count): void {
    $i = 0;
    try {
        $client = new LatchKeepClient;
        for (; $i < $count; ++$i) {
            $result = $client->getLockQuery(["victim/$i" => LockQuery::WRITE], 0)->tryLock();
            if ($result !== Lock::LOCKED) {
                $why = 'name ' . number_format($i) . ' still held (' . Lock::resultToString($result) . ')';
                break;
            }
        }
    } catch (Throwable $e) {
        $why = !isset($client) ? 'its registration refused: ' . refusal($e)
            : 'refused at name ' . number_format($i) . (is_full($e) ? ' for want of room' : ': ' . refusal($e));
    }
    if (isset($client)) {
        try {
            $client->unlockAll();
        } catch (Throwable $e) {
            $why = ltrim(($why ?? '') . '; its unlockAll() refused: ' . refusal($e), '; ');
        }
    }
    fwrite(STDOUT, 'relocked ' . ($why ?? '') . "\n");
}

// What the fresh client of `relock` said, or how its process ended without saying it.
function run_relock(string $root, int $count): string {
    [$process, $pipes] = start($root, 'relock', $count);
    fclose($pipes[0]);
    $said = (string)stream_get_contents($pipes[1]);
    fclose($pipes[1]);
    $how = ending($process);
    return preg_match('/^relocked (.*)$/m', $said, $relocked) ? $relocked[1] : "it said nothing, $how";
}

// The names a fresh client locks until refused (then released), and '' or why it stopped other
// than for want of room.
function fresh_count(): array {
    try {
        $client = new LatchKeepClient;
    } catch (Throwable $e) {
        return [0, ' (its registration refused: ' . refusal($e) . ')'];
    }
    [$names, $why] = names_until_refused($client);
    try {
        $client->unlockAll();
    } catch (Throwable $e) {
        return [$names, ' (then its unlockAll() refused: ' . refusal($e) . ')'];
    }
    return [$names, $why === 'full' ? '' : " (stopped: $why)"];
}

// The keeper's bytes in use once they stay, whether they stayed, and '' or the refusal of its
// settling lock (the bytes then as they are).
function keeper_bytes(LatchKeepClient $keeper): array {
    try {
        return [...settled_bytes($keeper, SETTLE_BOUND), ''];
    } catch (Throwable $e) {
        return [$keeper->getSizeUsedSharedMemory(), false, refusal($e)];
    }
}

function ms(int $ns): string {
    return sprintf('%.3f ms', $ns / 1e6);
}

function signed(int $bytes): string {
    return ($bytes >= 0 ? '+' : '-') . number_format(abs($bytes));
}

function run(int $count, int $kills, int $mib, bool $detector): void {
    $root = private_machine();
    if ($detector) {
        file_put_contents("$root/product/admin/conf/latchkeep.ini", "[deadlock]\ncheck_period=1\nclear_period=1\n",
            FILE_APPEND);
    }
    $size = $mib << 20;
    use_segment('series', $size);
    $keeper = keeper();

    // How long an unkilled victim's unlockAll() takes; on the series' segment, so that the figure
    // before the series is read once its tables have grown to hold as many names.
    $times = [];
    for ($run = 1; $run <= CALIBRATION_RUNS; ++$run) {
        $victim = run_victim($root, $count, null);
        if ($victim['trouble'] !== '' || $victim['held'] < $count) {
            printf("unkilled victim %d: %s, %s names held%s; %s%s\n", $run, $victim['trouble'] ?: 'fewer names',
                number_format($victim['held']), $victim['why'] !== '' ? " ({$victim['why']})" : '', $victim['how'],
                $victim['refused'] !== '' ? "; its unlockAll() refused: {$victim['refused']}" : '');
            exit(1);
        }
        $times[] = $victim['took'];
    }
    sort($times);
    $span = $times[intdiv(count($times), 2)];
    printf("unlockAll() of %s names, unkilled: %s; kills fall at random within %s\n", number_format($count),
        implode(', ', array_map('ms', $times)), ms($span));

    [$start, $stayed] = keeper_bytes($keeper);
    printf("before the series: %s bytes in use%s, the keeper holding %d names, after %d unkilled victims\n",
        number_format($start), $stayed ? '' : ' (not yet stayed)', KEEPER_NAMES, CALIBRATION_RUNS);
    $lost = $rises = [];
    $refused = $short = $late = $troubles = 0;
    $before = $highest = $start;
    for ($kill = 1; $kill <= $kills; ++$kill) {
        $delay = random_int(0, $span);
        $victim = run_victim($root, $count, $delay);
        usleep(1100000); // past the sweep's second: the next registration sweeps the killed client
        $relocked = run_relock($root, $victim['held']);
        [$after, $stayed, $settleRefused] = keeper_bytes($keeper);
        $notes = [];
        if ($victim['held'] < $count) {
            $notes[] = 'the victim held ' . number_format($victim['held'])
                . ($victim['why'] !== '' ? " ({$victim['why']})" : '');
        }
        $victim['took'] !== null && $notes[] = 'its unlockAll() had returned (' . ms($victim['took']) . ')';
        $victim['refused'] !== '' && $notes[] = "its unlockAll() refused: {$victim['refused']}";
        $victim['trouble'] !== '' && $notes[] = "{$victim['trouble']}: {$victim['how']}";
        $settleRefused !== '' && $notes[] = "the keeper's settling lock refused: $settleRefused";
        $stayed || $settleRefused !== '' || $notes[] = 'the bytes did not stay within ' . SETTLE_BOUND . ' releases';
        printf("kill %3d at %s: %s bytes in use (%s on the start, %s on the kill before); fresh client: %s%s\n",
            $kill, ms($delay), number_format($after), signed($after - $start), signed($after - $before),
            $relocked === '' ? 'locked and released all ' . number_format($victim['held']) : $relocked,
            $notes ? '; ' . implode('; ', $notes) : '');
        if ($after > $before) {
            $lost[$kill] = $after - $before;
        }
        if ($after > $highest) {
            $rises[$kill] = $after - $highest;
            $highest = $after;
        }
        $refused += $relocked !== '' ? 1 : 0;
        $short += $victim['held'] < $count ? 1 : 0;
        $late += $victim['took'] !== null ? 1 : 0;
        $troubles += $victim['trouble'] !== '' ? 1 : 0;
        $before = $after;
    }

    $listed = fn(array $bytes) => $bytes ? ' (kill: bytes ' . implode(', ', array_map(fn($kill, $more) => "$kill: "
        . signed($more), array_keys($bytes), $bytes)) . ')' : '';
    printf("kills that lost memory: %d of %d%s\n", count($lost), $kills, $listed($lost));
    printf("  of them, kills that raised the bytes in use above every figure before them: %d%s\n", count($rises),
        $listed($rises));
    printf("kills after the victim's unlockAll() had returned: %d; victims that held fewer than %s names: %d;"
        . " kills after which the fresh client was refused or stopped: %d\n", $late, number_format($count), $short,
        $refused);
    printf("bytes in use: %s at the start, %s at the end (%s)\n", number_format($start), number_format($before),
        signed($before - $start));
    [$names, $stop] = fresh_count();
    use_segment('fresh', $size);
    $freshKeeper = keeper();
    [$freshNames, $freshStop] = fresh_count();
    unset($freshKeeper);
    printf("names a fresh client then locks until refused: %s%s; on a fresh segment of %d MiB with the keeper's %d"
        . " names: %s%s (%s)\n", number_format($names), $stop, $mib, KEEPER_NAMES, number_format($freshNames),
        $freshStop, signed($names - $freshNames));
    unset($keeper);
    exit($troubles > 0 ? 1 : 0);
}

[$mode, $args] = [$argv[1] ?? '', array_slice($argv, 2)];
match ($mode) {
    'run' => run((int)$args[0], (int)$args[1], (int)$args[2], (bool)$args[3]),
    'victim' => victim((int)$args[0]),
    'relock' => relock((int)$args[0]),
    default => fwrite(STDERR, "usage: killed_release.php run|victim|relock ...\n"),
};
