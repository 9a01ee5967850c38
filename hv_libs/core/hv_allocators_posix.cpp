// Page memory from anonymous mappings; heap memory from malloc, and from posix_memalign for larger alignments.
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "hv_libs/core/hv_allocators.h"

namespace HV::platform {

u64 SystemPageSize() { return (u64)sysconf(_SC_PAGESIZE); }

void* ReservePages(u64 size) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void ReleasePages(void* memory, u64 size) { munmap(memory, size); }

// malloc already gives 16 bytes on this platform; free releases blocks from both forms.
void* HeapAllocate(u64 size, u64 alignment) {
    if (alignment <= 16) return malloc(size);
    void* memory = nullptr;
    return posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}

void* HeapReallocate(void* memory, u64 size) { return realloc(memory, size); }

void HeapFree(void* memory) { free(memory); }

// A thread key's destructor runs when a thread ends by returning or by pthread_exit, whoever started it, and is
// given the key's value; it does not run for the main thread, whose objects the process's end releases.
void ReleaseAtThreadExit(void* object, void (*release)(void*)) {
    static const pthread_key_t key = [release] {
        pthread_key_t made;
        pthread_key_create(&made, release);
        return made;
    }();
    pthread_setspecific(key, object);
}

} // namespace HV::platform
