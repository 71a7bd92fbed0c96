--TEST--
The module registers its classes, constants and methods, and no functions
--FILE--
<?php
$extension = new ReflectionExtension('latchkeep');
echo 'version ', $extension->getVersion(), ', functions ', count($extension->getFunctions()), "\n";
foreach ($extension->getClasses() as $class) {
    $parent = $class->getParentClass();
    echo $class->getName(), $parent ? ' extends ' . $parent->getName() : '', $class->isFinal() ? ' final' : '', "\n";
    foreach ($class->getReflectionConstants() as $constant) {
        echo '  ', $constant->getName(), ' = ', var_export($constant->getValue(), true), "\n";
    }
    foreach ($class->getMethods() as $method) {
        if ($method->getDeclaringClass()->getName() !== $class->getName()) continue;
        $parameters = array_map(fn($p) => ($p->isOptional() ? '?' : '') . '$' . $p->getName(), $method->getParameters());
        echo '  ', $method->isStatic() ? 'static ' : '', $method->getName(), '(', implode(', ', $parameters), ")\n";
    }
}
?>
--EXPECT--
version 0.1, functions 0
LatchKeepConfigurator
  REMOTE_CLIENT_HOSTS = 'latchkeep.remote.client.hosts'
  REMOTE_CLIENT_RECONNECT = 'latchkeep.remote.client.reconnect_try_count'
  REMOTE_CLIENT_PING = 'latchkeep.remote.client.ping_request_timeout'
  LOCAL_MEM_CLEAR = 'latchkeep.local.memory_clear'
  LOCAL_LOCK_FILE = 'latchkeep.local.lock_file'
  SHM_NAME = 'latchkeep.shm.name'
  SHM_START_SIZE = 'latchkeep.shm.start_size'
  USER_MAX_TOKEN_TTL = 'latchkeep.user.max_token_ttl'
  LM_CLIENT_TYPE = 'latchkeep.factory.client_type'
  LM_CLIENT_TYPE_LOCAL = 'local'
  LM_CLIENT_TYPE_REMOTE = 'remote'
LatchKeepException extends Exception
ConfigurationException extends LatchKeepException
DeadlockException extends LatchKeepException
NoSuchTokenException extends LatchKeepException
ConnectionException extends LatchKeepException
UnknownError extends LatchKeepException
InvalidArgument extends LatchKeepException
UnknownClientIdException extends LatchKeepException
Lock
  AVAILABLE = 0
  LOCKED_ON_READ = 1
  LOCKED_ON_WRITE = 2
  LOCKED = 3
  ALREADY_LOCKED = 4
  CANNOT_LOCK = 5
  UNLOCKED = 6
  DEADLOCK = 8
  NOT_LOCKED = 7
  INVALID_QUERY = 9
  static resultToString($result)
LatchKeepClient
  HIERARCHY = 1
  MASK = 2
  __construct()
  unlockAll()
  setToken($token)
  getToken()
  createToken()
  getLockQuery($locks, ?$options)
  getSizeUsedSharedMemory()
  clientsDump(?$lock)
  locksDump(?$lock)
  static memoryClear()
LockQuery
  READ = 2
  WRITE = 3
  lock(?$comment)
  tryLock(?$comment)
  unlock()
  static typeToString($type)
