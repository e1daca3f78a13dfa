#include "ThreadState.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

pid_t ThisThreadID()
{
    return gettid();
}

long BlockedSyscall(pid_t tid)
{
    // The first field is the call's number while the thread is blocked in
    // one, "running" while it runs, or -1 while it is in none.
    std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return -1;
    long number = -1;
    if (std::fscanf(file, "%ld", &number) != 1)
        number = -1;
    std::fclose(file);
    return number;
}

bool WaitUntilBlockedIn(pid_t tid, long syscall, int64_t guard)
{
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (BlockedSyscall(tid) == syscall)
            return true;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t waited = (now.tv_sec - start.tv_sec) * 1'000'000 +
            (now.tv_nsec - start.tv_nsec) / 1000;  // microseconds
        if (waited >= guard)
            return false;
        usleep(50);
    }
}
