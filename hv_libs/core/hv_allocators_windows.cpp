// Page memory from VirtualAlloc; heap memory from the runtime library's aligned heap.
#include <malloc.h>
#include <windows.h>

#include "hv_libs/core/hv_allocators.h"

namespace HV::platform {

u64 SystemPageSize() {
    SYSTEM_INFO info;
    GetNativeSystemInfo(&info);
    return info.dwPageSize;
}

void* ReservePages(u64 size) { return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

// A release frees the whole reservation at once, whatever its size.
void ReleasePages(void* memory, u64) { VirtualFree(memory, 0, MEM_RELEASE); }

// The runtime's free cannot release a block from _aligned_malloc, and HeapFree has to release blocks of every
// alignment, so all blocks come from the aligned family. Its smallest alignment is the heap's own 16 bytes.
void* HeapAllocate(u64 size, u64 alignment) { return _aligned_malloc(size, alignment < 16 ? 16 : alignment); }

void* HeapReallocate(void* memory, u64 size) { return _aligned_realloc(memory, size, 16); }

void HeapFree(void* memory) { _aligned_free(memory); }

// A fiber-local slot's callback runs when a thread ends (for a thread without fibers, fiber and thread are one),
// for threads of every origin, and is given the slot's value, so nothing else of the ending thread is touched.
void ReleaseAtThreadExit(void* object, void (*release)(void*)) {
    static const DWORD slot = FlsAlloc((PFLS_CALLBACK_FUNCTION)release);
    FlsSetValue(slot, object);
}

} // namespace HV::platform

