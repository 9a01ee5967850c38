// Page memory from anonymous mappings.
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

} // namespace HV::platform
