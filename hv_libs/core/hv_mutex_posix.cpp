// The recursive mutex on a pthread mutex.
#include <pthread.h>

#include <new>

#include "hv_libs/core/hv_mutex.h"

namespace HV {

namespace {

// The constructor placement-news the pthread_mutex_t into the bytes; std::launder yields a pointer
// to that object.
pthread_mutex_t* Native(u8* storage) { return std::launder((pthread_mutex_t*)storage); }

} // namespace

Mutex::Mutex() {
    static_assert(sizeof(pthread_mutex_t) <= sizeof(m_storage) && alignof(pthread_mutex_t) <= 8);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive, so the holding thread can lock again as the class promises.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (m_storage) pthread_mutex_t, &attributes);
    // The attributes may go once pthread_mutex_init has used them; the mutex keeps its type.
    pthread_mutexattr_destroy(&attributes);
}

Mutex::~Mutex() { pthread_mutex_destroy(Native(m_storage)); }

void Mutex::Lock() { pthread_mutex_lock(Native(m_storage)); }

// Zero means taken, including a repeat lock by the holder.
bool Mutex::TryLock() { return pthread_mutex_trylock(Native(m_storage)) == 0; }

void Mutex::Unlock() { pthread_mutex_unlock(Native(m_storage)); }

} // namespace HV
