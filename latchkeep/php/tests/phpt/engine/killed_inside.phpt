--TEST--
A process of root or of the web server killed at any pass through any critical section of the engine, beside thousands of names another process holds, costs no later lock a refusal, a crash or a long wait
--SKIPIF--
<?php
require __DIR__ . '/engine.inc';
if (trim((string)shell_exec('id -u')) !== '0' || !is_executable('/usr/bin/setpriv') || trim((string)shell_exec('id -u www-data 2>/dev/null')) === '') {
    die('skip needs root, setpriv and the user www-data');
}
if (!is_file((string)getenv('LATCHKEEP_PHP_KILLABLE'))) die('skip the crash-test module is not built');
engine_skip_without_clients('killed_inside');
?>
--FILE--
<?php
require __DIR__ . '/engine.inc';
umask(022);
$root = engine_setup('killed_inside');
// The names another process holds through the kills at each place.
const MANY_NAMES = 3000;
$segment = engine_segment('killed_inside');

// The panel's set-up: the lock folder root:www-data 2770, the named mutex open to every user.
foreach (['', '/run', '/product', '/product/admin', '/product/admin/conf'] as $folder) {
    chmod("$root$folder", 0755);
}
chmod("$root/run/mutex", 01777);
chmod("$root/run/mutex/LatchKeepPhpTest", 0666);
chgrp("$root/locks", 'www-data');
chmod("$root/locks", 02770);
foreach (['latchkeep' => 'LATCHKEEP_PHP_EXTENSION', 'latchkeep_killable' => 'LATCHKEEP_PHP_KILLABLE'] as $name => $variable) {
    copy(getenv($variable), "$root/$name.so");
    chmod("$root/$name.so", 0755);
}
$work = "$root/work";
mkdir($work, 0777);
chmod($work, 0777);
file_put_contents("$work/counter", '0');
chmod("$work/counter", 0666);

// The same machine with the deadlock detector on (it reads its period when the segment is made).
mkdir("$root/detector/admin/conf", 0755, true);
file_put_contents("$root/detector/admin/conf/latchkeep.ini", "[shm]\nflock_dir=$root/locks\n[deadlock]\ncheck_period=1\n");
file_put_contents("$root/detector.reg", str_replace("$root/product", "$root/detector", file_get_contents("$root/registry.reg")));

// Locks the counter until the time is up, at least once, `pause` microseconds apart, adding one
// to the counter under each lock: "N locked, longest wait M ms", or the first refusal or error.
file_put_contents("$work/locker.php", <<<'PHP'
    <?php
    [, $seconds, $pause] = $argv;
    $until = microtime(true) + (float)$seconds;
    $locked = 0;
    $longest = 0.0;
    try {
        $client = new LatchKeepClient;
        $query = $client->getLockQuery(['made/counter' => LockQuery::WRITE], 0);
        do {
            $start = microtime(true);
            $result = $query->lock();
            $longest = max($longest, microtime(true) - $start);
            if ($result !== Lock::LOCKED) {
                exit("refused: " . Lock::resultToString($result) . "\n");
            }
            $count = (int)file_get_contents(__DIR__ . '/counter');
            file_put_contents(__DIR__ . '/counter', $count + 1);
            $query->unlock();
            ++$locked;
            usleep((int)$pause);
        } while (microtime(true) < $until);
        echo "$locked locked, longest wait ", (int)($longest * 1000), " ms\n";
    } catch (Throwable $e) {
        echo get_class($e), ': ', $e->getMessage(), "\n";
    }
    PHP);

// Another process's client: says its token, then locks or unlocks the name $argv[1] on each line
// "lock" or "unlock" and says the result, until its input ends.
file_put_contents("$work/partner.php", <<<'PHP'
    <?php
    try {
        $client = new LatchKeepClient;
        $query = $client->getLockQuery([$argv[1] => LockQuery::WRITE], 0);
        echo $client->getToken(), "\n";
        while (($line = fgets(STDIN)) !== false) {
            echo Lock::resultToString(trim($line) === 'lock' ? $query->lock() : $query->unlock()), "\n";
        }
    } catch (Throwable $e) {
        echo get_class($e), ': ', $e->getMessage(), "\n";
    }
    PHP);

// Another process's client that holds the names many/0 .. many/N-1 till its input ends: says
// "held N", or how many it held and what stopped it.
file_put_contents("$work/holder.php", <<<'PHP'
    <?php
    $held = 0;
    try {
        $client = new LatchKeepClient;
        $queries = [];
        for (; $held < (int)$argv[1]; ++$held) {
            $queries[] = $query = $client->getLockQuery(["many/$held" => LockQuery::WRITE], 0);
            if (($result = $query->tryLock()) !== Lock::LOCKED) {
                exit("held $held, then " . Lock::resultToString($result) . "\n");
            }
        }
        echo "held $held\n";
        stream_get_contents(STDIN);
    } catch (Throwable $e) {
        echo "held $held, then ", get_class($e), ': ', $e->getMessage(), "\n";
    }
    PHP);

// Keeps the segment of one place mapped from the first client to the end and looks at it on each
// line: "look" reads the table and the clients as they are (no record may be left without a
// holder or waiter); "waiters <name>" says how many wait for the name; "clean" registers one more
// client, whose registration sweeps the ended ones; "sweep" does so too and says what is left of
// other processes and whether the used bytes are back to the start's.
file_put_contents("$work/keeper.php", <<<'PHP'
    <?php
    try {
        $client = new LatchKeepClient;
        $start = $client->getSizeUsedSharedMemory();
        echo "ready\n";
        while (($line = fgets(STDIN)) !== false) {
            if (trim($line) === 'look') {
                $client->clientsDump();
                $empty = array_keys(array_filter($client->locksDump(), fn($record) => !$record['owners'] && !$record['awaiting']));
                echo $empty ? 'records without holder or waiter: ' . implode(', ', $empty) : 'the table reads whole', "\n";
                continue;
            }
            if (trim($line) === 'clean') {
                $sweeper = new LatchKeepClient;
                unset($sweeper);
                echo "clean\n";
                continue;
            }
            if (str_starts_with($line, 'waiters ')) {
                echo count($client->locksDump()[trim(substr($line, 8))]['awaiting'] ?? []), "\n";
                continue;
            }
            $sweeper = new LatchKeepClient;
            $others = preg_grep('/^' . getmypid() . '_/', array_keys($sweeper->clientsDump()), PREG_GREP_INVERT);
            $locks = array_keys($sweeper->locksDump());
            unset($sweeper);
            $grown = $client->getSizeUsedSharedMemory() - $start;
            echo 'clients of others: ', $others ? implode(', ', $others) : 'none',
                '; locks: ', $locks ? implode(', ', $locks) : 'none',
                '; used bytes: ', $grown === 0 ? 'back' : "$grown more", "\n";
        }
    } catch (Throwable $e) {
        echo get_class($e), ': ', $e->getMessage(), "\n";
    }
    PHP);

// Does what passes the place $argv[1] in the way $argv[2] names, with the name $argv[3], the place
// armed right before the call that passes it and disarmed after it; "not killed" when the process
// lives on.
file_put_contents("$work/victim.php", <<<'PHP'
    <?php
    [, $point, $way, $name] = $argv;
    $arm = fn(bool $on = true) => putenv('LATCHKEEP_TEST_KILL_AT_POINT' . ($on ? "=$point" : ''));
    try {
        if ($way === 'register' || $way === 'sweep') {
            $arm();
            $client = new LatchKeepClient;
        } else {
            $client = new LatchKeepClient;
            $query = $client->getLockQuery([$name => LockQuery::WRITE], 0);
            if ($way !== 'lock' && $way !== 'wait' && ($result = $query->lock()) !== Lock::LOCKED) {
                exit("$name before: " . Lock::resultToString($result) . "\n");
            }
            $arm();
            if ($way === 'lock' || $way === 'wait') {
                $query->lock();
            } elseif ($way === 'unlock') {
                $query->unlock();
            } elseif ($way === 'end') {
                $query = $client = null;
            } elseif ($way === 'createToken') {
                $client->createToken();
            } else {
                $client->setToken(trim(fgets(STDIN)));
            }
        }
        $arm(false);
        echo "not killed\n";
    } catch (Throwable $e) {
        echo get_class($e), ': ', $e->getMessage(), "\n";
    }
    PHP);

$asWwwData = ['/usr/bin/setpriv', '--reuid=www-data', '--regid=www-data', '--init-groups'];

// A PHP process of root or of www-data with the module on the segment; it talks over its standard
// input and output, its standard error goes to a file.
final class Php {
    private $process;
    private array $pipes = [];
    private string $errors;
    private string $rest = '';
    private array $ended;

    public function __construct(string $user, string $module, string $segment, array $arguments, array $environment) {
        global $root, $work, $asWwwData;
        static $count = 0;
        $this->errors = "$work/stderr." . ++$count;
        $this->process = proc_open([...($user === 'root' ? [] : $asWwwData), PHP_BINARY, '-n',
            '-d', "extension=$root/$module.so", '-d', "latchkeep.shm.name=$segment", ...$arguments],
            [0 => ['pipe', 'r'], 1 => ['pipe', 'w'], 2 => ['file', $this->errors, 'w']], $this->pipes,
            null, $environment + getenv());
    }

    public function send(string $line): void {
        fwrite($this->pipes[0], "$line\n");
        fflush($this->pipes[0]);
    }

    // The next line, or '' when none comes within the time.
    public function receive(float $seconds = 10): string {
        $read = [$this->pipes[1]];
        $none = [];
        if (stream_select($read, $none, $none, (int)$seconds, (int)(fmod($seconds, 1) * 1e6)) < 1) {
            return '';
        }
        return rtrim((string)fgets($this->pipes[1]), "\n");
    }

    // Ends the input and waits for the end, at most $seconds: "exit N", "signal N" or
    // "still running after N s" (then killed). What it said and nobody read is kept for rest().
    public function finish(float $seconds): string {
        fclose($this->pipes[0]);
        $until = microtime(true) + $seconds;
        while (($status = $this->status())['running'] && microtime(true) < $until) {
            usleep(2000);
        }
        if ($status['running']) {
            proc_terminate($this->process, 9);
        }
        $this->rest = trim((string)stream_get_contents($this->pipes[1]));
        proc_close($this->process);
        if ($status['running']) {
            return "still running after $seconds s";
        }
        return $status['signaled'] ? "signal {$status['termsig']}" : "exit {$status['exitcode']}";
    }

    public function kill(): void {
        proc_terminate($this->process, 9);
    }

    // PHP tells how a process ended only once: the status is kept.
    private function status(): array {
        if (!isset($this->ended)) {
            $status = proc_get_status($this->process);
            if ($status['running']) {
                return $status;
            }
            $this->ended = $status;
        }
        return $this->ended;
    }

    public function running(): bool {
        return $this->status()['running'];
    }

    public function pid(): int {
        return $this->status()['pid'];
    }

    public function rest(): string {
        return $this->rest;
    }

    public function errors(): string {
        return trim((string)file_get_contents($this->errors));
    }
}

$other = ['root' => 'www-data', 'www-data' => 'root'];
$ways = [
    'register' => 'registering a client',
    'lock' => 'locking a name',
    'wait' => 'waiting for a name another process holds',
    'unlock' => 'unlocking a name',
    'end' => 'ending its client, a name held',
    'createToken' => 'taking a new token, a name held',
    'setToken' => "taking another process's token, a name held",
    'sweep' => 'registering a client that sweeps an ended one holding a name',
];
// Each place with the processes killed there: the user and the way.
$places = [
    'Allocation' => [['www-data', 'register'], ['root', 'lock']],
    'Release' => [['www-data', 'unlock'], ['root', 'end']],
    'ContainerInsert' => [['www-data', 'lock'], ['root', 'lock']],
    'ContainerErase' => [['www-data', 'unlock'], ['root', 'end']],
    'DetectorEdge' => [['www-data', 'lock'], ['root', 'wait']],
    'SleeperRegistration' => [['www-data', 'wait'], ['root', 'wait']],
    'TokenRegistration' => [['www-data', 'register'], ['root', 'createToken'], ['www-data', 'setToken']],
    'Sweep' => [['www-data', 'sweep'], ['root', 'sweep']],
];

// A segment that an earlier run left behind would not be made anew.
foreach (array_keys($places) as $point) {
    ini_set('latchkeep.shm.name', "{$segment}_$point");
    LatchKeepClient::memoryClear();
}

$started = microtime(true);
$names = 0;
foreach ($places as $point => $victims) {
    // Each place has a segment of its own, kept mapped by root's keeper, which makes it.
    $start = fn(string $user, string $module, array $arguments, array $environment = []) => new Php(
        $user, $module, "{$segment}_$point", $arguments,
        $environment + ($point === 'DetectorEdge' ? ['TOVIX_REGISTRY' => "$root/detector.reg"] : []));
    $keeper = $start('root', 'latchkeep', ["$work/keeper.php"]);
    $ready = $keeper->receive();
    if ($ready !== 'ready') {
        echo "$point: the keeper said: $ready ", $keeper->errors(), "\n";
    }
    // Another process holds thousands of names all along, so that the kills land inside the
    // changes of a big table.
    $holder = $start('www-data', 'latchkeep', ["$work/holder.php", (string)MANY_NAMES]);
    $held = $holder->receive(30);
    if ($held !== 'held ' . MANY_NAMES) {
        echo "$point: the holder of many names said: $held ", $holder->errors(), "\n";
    }
    foreach ($victims as [$user, $way]) {
        // The first victim only counts its passes of the place and lives on; the next ones are
        // killed at each of them in turn.
        $problems = [];
        for ($pass = 0, $passes = 0; $pass <= $passes; ++$pass) {
            // A name of its own for each victim: one left held by a killed victim keeps the next
            // waiting for a wait slice.
            $name = 'made/name-' . ++$names;
            $partner = null;
            if ($way === 'sweep') {
                // The clients of earlier victims go first, so that each victim's sweep retires
                // one ended client: a sweep runs at a registration a second after the last one.
                usleep(1100000);
                $keeper->send('clean');
                $keeper->receive();
            }
            if (in_array($way, ['wait', 'setToken', 'sweep'], true)) {
                $partner = $start($other[$user], 'latchkeep', ["$work/partner.php", $name]);
                $token = $partner->receive();
                if ($way !== 'setToken') {
                    $partner->send('lock');
                    $locked = $partner->receive();
                    if ($locked !== 'Locked') {
                        $problems[] = "pass $pass: the partner's lock: $locked";
                    }
                }
                if ($way === 'sweep') {
                    // An ended client holding the name, and a registration a second after the last sweep.
                    $partner->kill();
                    $partner->finish(5);
                    $partner = null;
                    usleep(1100000);
                }
            }
            $victim = $start($user, 'latchkeep_killable', ["$work/victim.php", $point, $way, $name],
                ['LATCHKEEP_TEST_KILL_AT_PASS' => (string)$pass]);
            if ($way === 'setToken') {
                $victim->send($token);
            }
            if ($way === 'wait') {
                // The partner lets the name go once the victim sleeps waiting for it, or has ended.
                for ($i = 0; $i < 400 && $victim->running(); ++$i) {
                    $keeper->send("waiters $name");
                    if ($keeper->receive() === '1' && str_contains((string)@file_get_contents("/proc/{$victim->pid()}/wchan"), 'futex')) {
                        break;
                    }
                    usleep(5000);
                }
                $partner->send('unlock');
                $unlocked = $partner->receive();
                if ($unlocked !== 'Unlocked') {
                    $problems[] = "pass $pass: the partner's unlock: $unlocked";
                }
            }
            $end = $victim->finish(4);
            $said = trim($victim->rest() . ' ' . $victim->errors());
            if ($pass === 0) {
                $passes = preg_match_all("/^passed at $point, pass \d+$/m", $victim->errors());
                if ($end !== 'exit 0' || $victim->rest() !== 'not killed' || $passes === 0) {
                    $problems[] = "the counting victim: $end: $said";
                }
            } elseif ($end !== 'signal 9' || $said !== "killed at $point, pass $pass") {
                $problems[] = "pass $pass of $passes: not killed there ($end: $said)";
            }
            if ($partner !== null) {
                $partnerEnd = $partner->finish(10);
                if ($partnerEnd !== 'exit 0') {
                    $problems[] = "pass $pass: the partner: $partnerEnd " . $partner->rest() . ' ' . $partner->errors();
                }
            }
            $keeper->send('look');
            $look = $keeper->receive() ?: 'the table cannot be read';
            if ($look !== 'the table reads whole') {
                $problems[] = "pass $pass: $look";
            }
        }
        echo "$point: $user ", $problems ? implode('; ', $problems) : "killed at each pass of $point, the table read whole after each",
            " while {$ways[$way]}\n";
    }

    // Both users' workers lock the counter back to back.
    file_put_contents("$work/counter", '0');
    $workers = [];
    foreach (['www-data', 'www-data', 'root', 'root'] as $user) {
        $workers[] = [$user, $start($user, 'latchkeep', ["$work/locker.php", '1.5', '0'])];
    }
    $sum = 0;
    $results = [];
    foreach ($workers as [$user, $worker]) {
        $end = $worker->finish(12);
        $said = $worker->rest();
        $sum += (int)$said;
        $results[] = "$user " . ($end === 'exit 0' && preg_match('/^\d+ locked, longest wait (\d+) ms$/', $said, $wait) && $wait[1] < 3000
            ? 'every lock granted within 3 s' : "$end: $said " . $worker->errors());
    }
    echo "$point: ", implode(', ', $results), '; counter exact: ',
        var_export((int)file_get_contents("$work/counter") === $sum, true), "\n";

    // What the killed processes left is gone once a later registration swept them.
    $holderEnd = $holder->finish(30);
    if ($holderEnd !== 'exit 0') {
        echo "$point: the holder of many names: $holderEnd ", $holder->rest(), ' ', $holder->errors(), "\n";
    }
    $keeper->send('sweep');
    $left = $keeper->receive();
    if ($point === 'DetectorEdge') {  // the wait-for graph keeps the vertices of every token it met
        $left = preg_replace('/; used bytes: .*/', '', $left);
    }
    echo "$point: ", $left ?: 'the keeper does not answer', '; the keeper: ', $keeper->finish(10), "\n";
}
echo 'within 90 s: ', var_export(microtime(true) - $started < 90, true), "\n";
echo 'left in /dev/shm: ', count(preg_grep('/^' . preg_quote($segment) . '/', scandir('/dev/shm'))), "\n";
?>
--CLEAN--
<?php
require __DIR__ . '/engine.inc';
putenv('TOVIX_REGISTRY=' . engine_root('killed_inside') . '/registry.reg');
putenv('TOVIX_RUN_DIR=' . engine_root('killed_inside') . '/run');
foreach (['Allocation', 'Release', 'ContainerInsert', 'ContainerErase', 'DetectorEdge', 'SleeperRegistration', 'TokenRegistration', 'Sweep'] as $point) {
    ini_set('latchkeep.shm.name', engine_segment('killed_inside') . "_$point");
    try {
        LatchKeepClient::memoryClear();
    } catch (Throwable $e) {
    }
}
engine_remove('killed_inside');
?>
--EXPECT--
Allocation: www-data killed at each pass of Allocation, the table read whole after each while registering a client
Allocation: root killed at each pass of Allocation, the table read whole after each while locking a name
Allocation: www-data every lock granted within 3 s, www-data every lock granted within 3 s, root every lock granted within 3 s, root every lock granted within 3 s; counter exact: true
Allocation: clients of others: none; locks: none; used bytes: back; the keeper: exit 0
Release: www-data killed at each pass of Release, the table read whole after each while unlocking a name
Release: root killed at each pass of Release, the table read whole after each while ending its client, a name held
Release: www-data every lock granted within 3 s, www-data every lock granted within 3 s, root every lock granted within 3 s, root every lock granted within 3 s; counter exact: true
Release: clients of others: none; locks: none; used bytes: back; the keeper: exit 0
ContainerInsert: www-data killed at each pass of ContainerInsert, the table read whole after each while locking a name
ContainerInsert: root killed at each pass of ContainerInsert, the table read whole after each while locking a name
ContainerInsert: www-data every lock granted within 3 s, www-data every lock granted within 3 s, root every lock granted within 3 s, root every lock granted within 3 s; counter exact: true
ContainerInsert: clients of others: none; locks: none; used bytes: back; the keeper: exit 0
ContainerErase: www-data killed at each pass of ContainerErase, the table read whole after each while unlocking a name
ContainerErase: root killed at each pass of ContainerErase, the table read whole after each while ending its client, a name held
ContainerErase: www-data every lock granted within 3 s, www-data every lock granted within 3 s, root every lock granted within 3 s, root every lock granted within 3 s; counter exact: true
ContainerErase: clients of others: none; locks: none; used bytes: back; the keeper: exit 0
DetectorEdge: www-data killed at each pass of DetectorEdge, the table read whole after each while locking a name
DetectorEdge: root killed at each pass of DetectorEdge, the table read whole after each while waiting for a name another process holds
DetectorEdge: www-data every lock granted within 3 s, www-data every lock granted within 3 s, root every lock granted within 3 s, root every lock granted within 3 s; counter exact: true
DetectorEdge: clients of others: none; locks: none; the keeper: exit 0
SleeperRegistration: www-data killed at each pass of SleeperRegistration, the table read whole after each while waiting for a name another process holds
SleeperRegistration: root killed at each pass of SleeperRegistration, the table read whole after each while waiting for a name another process holds
SleeperRegistration: www-data every lock granted within 3 s, www-data every lock granted within 3 s, root every lock granted within 3 s, root every lock granted within 3 s; counter exact: true
SleeperRegistration: clients of others: none; locks: none; used bytes: back; the keeper: exit 0
TokenRegistration: www-data killed at each pass of TokenRegistration, the table read whole after each while registering a client
TokenRegistration: root killed at each pass of TokenRegistration, the table read whole after each while taking a new token, a name held
TokenRegistration: www-data killed at each pass of TokenRegistration, the table read whole after each while taking another process's token, a name held
TokenRegistration: www-data every lock granted within 3 s, www-data every lock granted within 3 s, root every lock granted within 3 s, root every lock granted within 3 s; counter exact: true
TokenRegistration: clients of others: none; locks: none; used bytes: back; the keeper: exit 0
Sweep: www-data killed at each pass of Sweep, the table read whole after each while registering a client that sweeps an ended one holding a name
Sweep: root killed at each pass of Sweep, the table read whole after each while registering a client that sweeps an ended one holding a name
Sweep: www-data every lock granted within 3 s, www-data every lock granted within 3 s, root every lock granted within 3 s, root every lock granted within 3 s; counter exact: true
Sweep: clients of others: none; locks: none; used bytes: back; the keeper: exit 0
within 90 s: true
left in /dev/shm: 0
