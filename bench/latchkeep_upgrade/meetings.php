<?php
// The meetings of two lock engines of different versions on one segment name, as an upgrade (or a
// downgrade) of the module meets them: run by run.sh, which prepares the machine. For each order
// (old module first, new module first), each state of the first module's segment (in use with a
// lock held, in use by a client without locks, left behind by a process killed holding a lock) and
// each pair of users (root then www-data, www-data then root), a process of the second module tries
// the lock the first one holds. Prints what happened to it (refused with which text, or locked; how
// long it took), whether a process of the second module on another segment meanwhile got its lock,
// whether the first module's processes go on, whether any process crashed, whether both modules'
// processes ever held the same lock; then a summary.
//   php -n meetings.php <root> <old module> <new module> <segment prefix>
[, $root, $oldModule, $newModule, $prefix] = $argv;

const BOUND = 20;    // seconds a process may take before it counts as hung and is killed
const SLOW = 5.0;    // seconds: a meeting slower than the engines' wait for a maker
const AS_WWW_DATA = ['/usr/bin/setpriv', '--reuid=www-data', '--regid=www-data', '--init-groups'];

final class Party {
    public $process;
    public array $pipes = [];
    public float $started;
    public ?float $answered = null; // when its first line came
    public ?string $said = null;    // its last line read
    public bool $heard = false;     // whether its next line was read
    public ?array $ended = null;

    // A process of the module, as the user, on the segment, in the role (party.php).
    public function __construct(string $module, string $user, string $segment, string $role, string $resource) {
        global $root;
        $command = [...($user === 'root' ? [] : AS_WWW_DATA), PHP_BINARY, '-n', '-d', "extension=$module",
            '-d', "latchkeep.shm.name=$segment", "$root/party.php", $role, $resource];
        $this->started = microtime(true);
        $this->process = proc_open($command, [0 => ['pipe', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $this->pipes);
    }

    // Its next line, or null when none comes within the bound.
    public function line(): ?string {
        $this->heard = false;
        readLines([$this]);
        return $this->said;
    }

    public function send(string $line): void {
        fwrite($this->pipes[0], "$line\n");
        fflush($this->pipes[0]);
    }

    public function kill(): void {
        proc_terminate($this->process, 9);
        $this->finish();
    }

    // Closes its input and waits for its end (killed past the bound): ['seconds' (until its first
    // line, or its end), 'signal', 'hung', 'stderr'].
    public function finish(): array {
        if ($this->ended !== null) {
            return $this->ended;
        }
        fclose($this->pipes[0]);
        $hung = false;
        while (($status = proc_get_status($this->process))['running']) {
            if (microtime(true) - $this->started > BOUND) {
                proc_terminate($this->process, 9);
                $hung = true;
            }
            usleep(2000);
        }
        $seconds = ($this->answered ?? microtime(true)) - $this->started;
        $stderr = trim(stream_get_contents($this->pipes[2]));
        proc_close($this->process);
        return $this->ended = ['seconds' => $seconds, 'signal' => $status['signaled'] ? $status['termsig'] : 0,
            'hung' => $hung, 'stderr' => $stderr];
    }
}

// Reads the next line of each party that has not said it yet, as they come (each one's first
// answer timed), for `seconds` at most: a party that says none keeps null.
function readLines(array $parties, float $seconds = BOUND): void {
    $waiting = array_filter($parties, fn(Party $party) => !$party->heard);
    $deadline = microtime(true) + $seconds;
    while ($waiting && ($left = $deadline - microtime(true)) > 0) {
        $read = array_map(fn(Party $party) => $party->pipes[1], $waiting);
        $none = [];
        if (stream_select($read, $none, $none, (int)$left, (int)(fmod($left, 1) * 1e6)) < 1) {
            break;
        }
        foreach ($waiting as $i => $party) {
            if (in_array($party->pipes[1], $read, true)) {
                $line = fgets($party->pipes[1]);
                $party->answered ??= microtime(true);
                $party->said = $line === false ? null : rtrim($line, "\n");
                $party->heard = true;
                unset($waiting[$i]);
            }
        }
    }
}

// What each party said, how long that took and how it ended.
function results(array $parties): array {
    readLines($parties);
    return array_map(fn(Party $party) => ['said' => $party->said] + $party->finish(), $parties);
}

// Runs a process to its end.
function attempt(string $module, string $user, string $segment, string $resource): array {
    return results([new Party($module, $user, $segment, 'try', $resource)])[0];
}

function ms(float $seconds): string {
    return number_format($seconds * 1000, 0, '.', ',') . ' ms';
}

function outcome(array $run): string {
    if ($run['hung']) {
        return 'still running after ' . BOUND . ' s (killed)';
    }
    $ended = $run['signal'] !== 0 ? ', then ended by signal ' . $run['signal'] : '';
    if ($run['said'] === null) {
        return 'said nothing' . ($run['signal'] !== 0 ? ', ended by signal ' . $run['signal'] : '')
            . ' after ' . ms($run['seconds']);
    }
    if ($run['said'] === 'locked') {
        return 'locked in ' . ms($run['seconds']) . $ended;
    }
    return 'refused in ' . ms($run['seconds']) . "$ended:\n      {$run['said']}";
}

// How the meeting's process ended, for the summary.
function kind(array $run): string {
    if ($run['hung']) {
        return 'hung';
    }
    if ($run['signal'] !== 0) {
        return 'crashed';
    }
    return $run['said'] === 'locked' ? 'locked' : 'refused';
}

$modules = ['old' => $oldModule, 'new' => $newModule];
$states = [
    'in use, a lock held' => 'hold',
    'in use, a client without locks' => 'client',
    'left behind (its last process killed holding a lock)' => 'left',
];
$summary = ['meetings' => 0, 'refused' => 0, 'locked' => 0, 'hung' => 0, 'crashed' => 0, 'crashes' => 0,
    'both held' => 0, 'slow' => 0, 'stopped' => 0];
$n = 0;
foreach ([['old', 'new'], ['new', 'old']] as [$first, $second]) {
    foreach ($states as $state => $role) {
        foreach ([['root', 'www-data'], ['www-data', 'root']] as [$firstUser, $secondUser]) {
            $segment = $prefix . '_' . ++$n;
            echo "== $first module first, $state, $firstUser then $secondUser\n";
            $crashes = [];
            $holder = new Party($modules[$first], $firstUser, $segment, $role === 'left' ? 'hold' : $role, 'shared');
            $held = $holder->line();
            echo "   $first module's first process: ", $held ?? '(said nothing)', "\n";
            if ($role === 'left') {
                $holder->kill();
            }
            $meeting = new Party($modules[$second], $secondUser, $segment, 'try', 'shared');
            readLines([$meeting], 0.2); // a process on another segment starts while it may wait
            $bystander = new Party($modules[$second], $secondUser, "{$segment}_other", 'try', 'shared');
            [$met, $bystander] = results([$meeting, $bystander]);
            echo "   $second module's process: ", outcome($met), "\n";
            echo "   meanwhile, $second module's process on another segment: ", outcome($bystander), "\n";
            foreach (['the meeting' => $met, 'the one on another segment' => $bystander] as $who => $run) {
                if ($run['signal'] !== 0 && !$run['hung']) {
                    $crashes[] = "$second module's process of $who (signal {$run['signal']})";
                }
            }
            $bothHeld = $role === 'hold' && $held === 'locked' && $met['said'] === 'locked';
            if ($role === 'left') {
                $next = attempt($modules[$second], $secondUser, $segment, 'shared');
                echo "   the next process of the $second module: ", outcome($next), "\n";
                if ($next['signal'] !== 0 && !$next['hung']) {
                    $crashes[] = "the next $second module's process (signal {$next['signal']})";
                }
                $stopped = $next['said'] !== 'locked';
            } else {
                $holder->send('again');
                $again = $holder->line();
                $another = attempt($modules[$first], $firstUser, $segment, 'shared/another');
                echo "   $first module's first process afterwards: ", $again ?? '(said nothing)',
                    "; another process of it: ", outcome($another), "\n";
                $ended = $holder->finish();
                foreach (["$first module's first process" => $ended, "another $first module's process" => $another] as $who => $run) {
                    if ($run['signal'] !== 0 && !$run['hung']) {
                        $crashes[] = "$who (signal {$run['signal']})";
                    }
                }
                $stopped = $again !== 'still works' || $another['said'] !== 'locked';
                $bothHeld = $bothHeld || ($role === 'hold' && $another['said'] === 'locked' && $met['said'] === 'locked');
            }
            echo '   crashed: ', $crashes ? implode(', ', $crashes) : 'none',
                '; the same lock held by both modules: ', $bothHeld ? 'YES' : 'no', "\n";
            $summary['meetings']++;
            $summary[kind($met)]++;
            $summary['crashes'] += count($crashes);
            $summary['both held'] += $bothHeld ? 1 : 0;
            $summary['slow'] += $met['hung'] || $met['seconds'] > SLOW ? 1 : 0;
            $summary['stopped'] += $stopped ? 1 : 0;
        }
    }
}
echo "\n{$summary['meetings']} meetings, the second module's process: {$summary['refused']} refused,",
    " {$summary['locked']} locked at once, {$summary['crashed']} crashed, {$summary['hung']} hung;",
    " {$summary['slow']} took over ", SLOW, " s; {$summary['crashes']} crashed processes in all;",
    " {$summary['both held']} with a lock held by both modules;",
    " {$summary['stopped']} where the module that stays could not go on\n";
