/*
 * Defines functions with the names of the C library's blocking calls, so that calls from the
 * program and the plug-in arrive here, are counted if the calling thread is armed, and go on to
 * the real function. A test arms its thread, runs the code under test and disarms to get the
 * total. Reads take the same route but are only delayed, not counted.
 */
#include "WaitCounter.h"

#include <atomic>

#if !defined(BRONDEL_SANITIZED) && defined(__GLIBC__)
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>
#define BRONDEL_COUNT_WAITS 1
#endif

namespace {
// Per thread, so waits on other threads stay out of the count. The total below is shared: arming a
// second thread resets it for both.
thread_local bool armed = false;
std::atomic<std::uint64_t> waits{0};
std::atomic<int> slowReadMs{0};
inline void countWait() {
    if (armed) waits.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

namespace hosttest {

// A count of zero proves something only when this is true.
bool waitCountingWorks() {
#ifdef BRONDEL_COUNT_WAITS
    return true;
#else
    return false;
#endif
}

void armWaitCounting() {
    waits = 0;
    armed = true;
}

std::uint64_t disarmWaitCounting() {
    armed = false;
    return waits.load();
}

// Zero turns the delay off again.
void setSlowReads(int milliseconds) {
    slowReadMs = milliseconds;
}

} // namespace hosttest

#ifdef BRONDEL_COUNT_WAITS
// The library's own function of that name, looked up once.
template <class Fn> Fn nextOf(std::atomic<Fn>& found, const char* name) {
    // Relaxed order is enough: threads that race here look up the same address and store the same
    // value.
    Fn f = found.load(std::memory_order_relaxed);
    if (!f) {
        // RTLD_NEXT searches past this object; a plain lookup could find the replacement itself
        // and recurse without end.
        f = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
        found.store(f, std::memory_order_relaxed);
    }
    return f;
}
// The type comes last, as variadic arguments, because its commas would split an ordinary macro
// argument. Each use has its own static cache, initialized at compile time and so needing no guard
// lock.
#define BRONDEL_NEXT(name, ...)                                                                              \
    using Fn = __VA_ARGS__;                                                                                  \
    static std::atomic<Fn> found{nullptr};                                                                   \
    const Fn next = nextOf(found, name)

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
    // Counts even when the mutex is free: the total is of calls that could block, not of real
    // waits.
    countWait();
    BRONDEL_NEXT("pthread_mutex_lock", int (*)(pthread_mutex_t*));
    return next(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    countWait();
    BRONDEL_NEXT("pthread_rwlock_rdlock", int (*)(pthread_rwlock_t*));
    return next(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    countWait();
    BRONDEL_NEXT("pthread_rwlock_wrlock", int (*)(pthread_rwlock_t*));
    return next(l);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    countWait();
    BRONDEL_NEXT("pthread_cond_wait", int (*)(pthread_cond_t*, pthread_mutex_t*));
    return next(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) {
    countWait();
    BRONDEL_NEXT("pthread_cond_timedwait",
                 int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*));
    return next(c, m, t);
}
int sem_wait(sem_t* s) {
    countWait();
    BRONDEL_NEXT("sem_wait", int (*)(sem_t*));
    return next(s);
}
int sem_timedwait(sem_t* s, const struct timespec* t) {
    countWait();
    BRONDEL_NEXT("sem_timedwait", int (*)(sem_t*, const struct timespec*));
    return next(s, t);
}
int nanosleep(const struct timespec* t, struct timespec* left) {
    countWait();
    BRONDEL_NEXT("nanosleep", int (*)(const struct timespec*, struct timespec*));
    return next(t, left);
}
int clock_nanosleep(clockid_t clock, int flags, const struct timespec* t, struct timespec* left) {
    countWait();
    BRONDEL_NEXT("clock_nanosleep", int (*)(clockid_t, int, const struct timespec*, struct timespec*));
    return next(clock, flags, t, left);
}
int usleep(useconds_t us) {
    countWait();
    BRONDEL_NEXT("usleep", int (*)(useconds_t));
    return next(us);
}
ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    if (const int ms = slowReadMs.load()) {
        // tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
        const struct timespec t { ms / 1000, (ms % 1000) * 1000000L };
        BRONDEL_NEXT("nanosleep", int (*)(const struct timespec*, struct timespec*));
        // Calls the real nanosleep directly, so the made-up disk delay is not counted as a wait.
        next(&t, nullptr);
    }
    BRONDEL_NEXT("pread", ssize_t(*)(int, void*, size_t, off_t));
    return next(fd, buf, count, offset);
}
// Code built for large files may call this name instead; passing it to pread gives it the same
// delay.
ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
    return pread(fd, buf, count, static_cast<off_t>(offset));
}
int sched_yield() {
    countWait();
    BRONDEL_NEXT("sched_yield", int (*)());
    return next();
}
}
#endif
