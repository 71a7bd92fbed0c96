--TEST--
root's PHP and the web server's share one lock table through the lock folder's group, whichever maps the segment first
--SKIPIF--
<?php
require __DIR__ . '/engine.inc';
$fpm = '/usr/sbin/php-fpm' . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION;
if (trim((string)shell_exec('id -u')) !== '0' || !is_executable('/usr/bin/setpriv') || trim((string)shell_exec('id -u www-data 2>/dev/null')) === '') {
    die('skip needs root, setpriv and the user www-data');
}
if (!is_executable($fpm)) die("skip $fpm is not installed");
engine_skip_without_clients('shared_group');
?>
--FILE--
<?php
require __DIR__ . '/engine.inc';
umask(022);
$root = engine_setup('shared_group');
$segment = engine_segment('shared_group');

// The panel's set-up: the lock folder root:www-data 2770, the named mutex open to every user, the
// configuration readable; the module where www-data may load it.
foreach (['', '/run', '/product', '/product/admin', '/product/admin/conf'] as $folder) {
    chmod("$root$folder", 0755);
}
chmod("$root/run/mutex", 01777);
chmod("$root/run/mutex/LatchKeepPhpTest", 0666);
chgrp("$root/locks", 'www-data');
chmod("$root/locks", 02770);
copy(getenv('LATCHKEEP_PHP_EXTENSION'), "$root/latchkeep.so");
chmod("$root/latchkeep.so", 0755);
$work = "$root/work";  // the workers' script, counter and signals
mkdir($work, 0777);
chmod($work, 0777);

// Maps the segment (says so with a file), waits for the go, then takes the lock 3,000 times and
// increments the counter under it: a lost update shows as a count below the sum.
file_put_contents("$work/worker.php", <<<'PHP'
    <?php
    $work = __DIR__;
    $name = PHP_SAPI === 'cli' ? $argv[1] : $_GET['name'];
    try {
        $client = new LatchKeepClient;
        $query = $client->getLockQuery(['shared/counter' => LockQuery::WRITE], 0);
        touch("$work/$name.mapped");
        for ($i = 0; $i < 2000 && !file_exists("$work/go"); ++$i) {
            usleep(5000);
        }
        $refused = 0;
        for ($i = 0; $i < 3000; ++$i) {
            if ($query->lock() !== Lock::LOCKED) {
                ++$refused;
                continue;
            }
            $count = (int)file_get_contents("$work/counter");
            file_put_contents("$work/counter", $count + 1);
            $query->unlock();
        }
        echo "$name: 3000 locks, $refused refused\n";
    } catch (Throwable $e) {
        echo "$name: ", get_class($e), ': ', $e->getMessage(), "\n";
    }
    PHP);

$master = fpm_start($root, 'shared_group', "user = www-data\ngroup = www-data\npm = static\npm.max_children = 2\nclear_env = no\n");

// A worker started in the background; finish() gives what it said.
final class Worker {
    private $cli = null;
    private $fpm = null;

    public function __construct(public string $name, string $root, string $work, array $runAs) {
        if ($runAs === ['fpm']) {
            $this->fpm = fpm_send($root, "$work/worker.php", "name=$name");
            return;
        }
        $this->cli = proc_open([...$runAs, PHP_BINARY, '-n', '-d', "extension=$root/latchkeep.so",
            '-d', 'latchkeep.shm.name=' . engine_segment('shared_group'), "$work/worker.php", $name],
            [0 => ['file', '/dev/null', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $this->pipes);
    }

    public function finish(): string {
        if ($this->fpm !== null) {
            return fpm_response($this->fpm, 60);
        }
        $said = trim(stream_get_contents($this->pipes[1]) . stream_get_contents($this->pipes[2]));
        proc_close($this->cli);
        return $said;
    }

    private array $pipes = [];
}

// "www-data 660".
function group_and_mode(string $path): string {
    return trim((string)shell_exec('stat -c "%G %a" ' . escapeshellarg($path) . ' 2>&1'));
}

function mapped(string $work, string $name): bool {
    for ($i = 0; $i < 500 && !file_exists("$work/$name.mapped"); ++$i) {
        usleep(10000);
    }
    return file_exists("$work/$name.mapped");
}

$asWwwData = ['/usr/bin/setpriv', '--reuid=www-data', '--regid=www-data', '--init-groups'];
$orders = [
    ['root-cli' => [], 'www-data-cli' => $asWwwData],
    ['root-cli' => [], 'www-data-fpm' => ['fpm']],
    ['www-data-cli' => $asWwwData, 'root-cli' => []],
    ['www-data-fpm' => ['fpm'], 'root-cli' => []],
];
foreach ($orders as $order) {
    echo implode(' then ', array_keys($order)), ":\n";
    file_put_contents("$work/counter", '0');
    chmod("$work/counter", 0666);
    array_map('unlink', glob("$work/{go,*.mapped}", GLOB_BRACE));
    $workers = [];
    foreach ($order as $name => $runAs) {
        $workers[] = new Worker($name, $root, $work, $runAs);
        echo "  $name mapped: ", var_export(mapped($work, $name), true), "\n";
    }
    echo '  segment: ', group_and_mode("/dev/shm/$segment"), "\n";
    touch("$work/go");
    foreach ($workers as $worker) {
        echo '  ', $worker->finish(), "\n";
    }
    echo '  counter: ', file_get_contents("$work/counter"), "\n";
}
foreach (glob("$root/locks/*") as $file) {
    echo basename($file), ': ', group_and_mode($file), "\n";
}
echo 'master after a graceful stop: ', fpm_stop($master, $root), "\n";
?>
--CLEAN--
<?php
require __DIR__ . '/engine.inc';
fpm_kill_left('shared_group');
engine_remove('shared_group');
?>
--EXPECTF--
root-cli then www-data-cli:
  root-cli mapped: true
  www-data-cli mapped: true
  segment: www-data 660
  root-cli: 3000 locks, 0 refused
  www-data-cli: 3000 locks, 0 refused
  counter: 6000
root-cli then www-data-fpm:
  root-cli mapped: true
  www-data-fpm mapped: true
  segment: www-data 660
  root-cli: 3000 locks, 0 refused
  www-data-fpm: 3000 locks, 0 refused
  counter: 6000
www-data-cli then root-cli:
  www-data-cli mapped: true
  root-cli mapped: true
  segment: www-data 660
  www-data-cli: 3000 locks, 0 refused
  root-cli: 3000 locks, 0 refused
  counter: 6000
www-data-fpm then root-cli:
  www-data-fpm mapped: true
  root-cli mapped: true
  segment: www-data 660
  www-data-fpm: 3000 locks, 0 refused
  root-cli: 3000 locks, 0 refused
  counter: 6000
LatchKeepPhpTest_shared_group_%s.users: www-data 660
authorizer.lock: www-data 660
sleep_storage.lock: www-data 660
master after a graceful stop: exited 0
