// An rtld audit module (LD_AUDIT) for the processes a crash-stress round kills: the module
// latchkeep.so's calls of mmap come here (PHP loads modules with RTLD_DEEPBIND, so LD_PRELOAD
// would not reach them), and the first shared mapping of a /dev/shm object, the engine's segment
// found or being made, arms a timer that ends the process with SIGKILL
// LATCHKEEP_CRASH_KILL_AFTER_US microseconds later, whatever it does then.
#define _GNU_SOURCE
#include <link.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

typedef void* (*MapFunction)(void*, size_t, int, int, int, off_t);

static MapFunction realMmap;
static long killAfterMicroseconds;
static int armed;

static void armKill(void) {
    if (killAfterMicroseconds <= 0) {
        raise(SIGKILL);
        return;
    }
    struct sigevent event;
    memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGKILL;
    timer_t timer;
    struct itimerspec when;
    memset(&when, 0, sizeof when);
    when.it_value.tv_sec = killAfterMicroseconds / 1000000;
    when.it_value.tv_nsec = (killAfterMicroseconds % 1000000) * 1000;
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0 ||
        timer_settime(timer, 0, &when, NULL) != 0)
        raise(SIGKILL);
}

static int isSharedMemoryObject(int fd) {
    char link[64], target[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target);
    return length > 9 && memcmp(target, "/dev/shm/", 9) == 0;
}

static void* mapAndArm(void* address, size_t length, int protection, int flags, int fd,
                       off_t offset) {
    void* mapped = realMmap(address, length, protection, flags, fd, offset);
    if (mapped != MAP_FAILED && !armed && fd >= 0 && (flags & MAP_SHARED) != 0 &&
        isSharedMemoryObject(fd)) {
        armed = 1;
        armKill();
    }
    return mapped;
}

unsigned int la_version(unsigned int version) {
    const char* after = getenv("LATCHKEEP_CRASH_KILL_AFTER_US");
    killAfterMicroseconds = after != NULL ? atol(after) : 0;
    return version;
}

// Bindings from latchkeep.so are seen, to any object.
unsigned int la_objopen(struct link_map* map, Lmid_t namespace, uintptr_t* cookie) {
    (void)namespace;
    (void)cookie;
    const char* slash = strrchr(map->l_name, '/');
    const char* name = slash != NULL ? slash + 1 : map->l_name;
    return strcmp(name, "latchkeep.so") == 0 ? LA_FLG_BINDFROM | LA_FLG_BINDTO : LA_FLG_BINDTO;
}

uintptr_t la_symbind64(Elf64_Sym* symbol, unsigned int index, uintptr_t* referrer,
                       uintptr_t* definer, unsigned int* flags, const char* name) {
    (void)index;
    (void)referrer;
    (void)definer;
    *flags |= LA_SYMB_NOPLTENTER | LA_SYMB_NOPLTEXIT;
    if (strcmp(name, "mmap") == 0) {
        realMmap = (MapFunction)symbol->st_value;
        return (uintptr_t)mapAndArm;
    }
    return symbol->st_value;
}
