// The recursive mutex on a critical section, which is recursive by nature.
#include <windows.h>

#include <new>

#include "hv_libs/core/hv_mutex.h"

namespace HV {

namespace {

CRITICAL_SECTION* Native(u8* storage) { return std::launder((CRITICAL_SECTION*)storage); }

} // namespace

Mutex::Mutex() {
    static_assert(sizeof(CRITICAL_SECTION) <= sizeof(m_storage) && alignof(CRITICAL_SECTION) <= 8);
    InitializeCriticalSection(new (m_storage) CRITICAL_SECTION);
}

Mutex::~Mutex() { DeleteCriticalSection(Native(m_storage)); }

void Mutex::Lock() { EnterCriticalSection(Native(m_storage)); }

bool Mutex::TryLock() { return TryEnterCriticalSection(Native(m_storage)) != 0; }

void Mutex::Unlock() { LeaveCriticalSection(Native(m_storage)); }

} // namespace HV
