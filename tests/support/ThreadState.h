#pragma once
// Where another thread of this process stands, as /proc tells it: lets a
// threaded test wait until a thread is asleep in a given system call, so
// that what wakes it is the path under test and not a lucky race.

#include <sys/types.h>

#include <cstdint>

// The kernel's ID of the calling thread.
pid_t ThisThreadID();

// The number of the system call (SYS_ppoll, SYS_futex...) that thread `tid`
// of this process is blocked in; -1 while it runs or when /proc does not say.
long BlockedSyscall(pid_t tid);

// Waits until thread `tid` is blocked in `syscall`, for at most `guard`
// microseconds of the monotonic clock: true when it was seen there. Only a
// thread that never gets there (one that spins, or is stuck elsewhere)
// reaches the guard.
bool WaitUntilBlockedIn(pid_t tid, long syscall, int64_t guard);
