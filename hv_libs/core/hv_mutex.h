// Mutex: a recursive lock. The thread that holds it may lock it again and unlocks it as often as it locked it.
#pragma once

#include "hv_libs/core/hv_base.h"

namespace HV {

class Mutex {
  public:
    // Implemented per platform (hv_mutex_posix.cpp, hv_mutex_windows.cpp).
    Mutex();
    ~Mutex();
    void Lock();
    // Takes the lock when it is free or already held by this thread; never blocks.
    bool TryLock();
    void Unlock();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

  private:
    // Room for the platform's lock object (a pthread mutex or a critical section, 40 bytes each on x86-64),
    // so that no operating-system header reaches the users of this one.
    alignas(8) u8 m_storage[64];
};

} // namespace HV
