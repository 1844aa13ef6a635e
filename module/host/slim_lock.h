// A mutex on the system's slim reader/writer lock, for locks that a time-critical thread takes.
// A waiter sleeps in the process itself (under Wine on a futex); std::mutex of the MinGW runtime
// waits on an event, which under Wine is a round trip through the wineserver, and that server is
// slow whenever clients open and close the module.
#pragma once

#include <windows.h>

namespace vmod {

class SlimLock {
public:
    SlimLock() = default;
    SlimLock(const SlimLock&) = delete;
    SlimLock& operator=(const SlimLock&) = delete;

    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != 0; }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

}  // namespace vmod
