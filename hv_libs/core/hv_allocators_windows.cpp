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

} // namespace HV::platform

// Each thread's scratch allocator is a thread_local object with a destructor. GCC on mingw-w64 keeps
// thread_local objects in emulated TLS, whose blocks are freed when the thread ends by a thread-key destructor;
// libstdc++'s own __cxa_thread_atexit runs the objects' destructors from another such key, in no fixed order,
// so a destructor may write into the freed block and corrupt the heap (measured under wine: a few hundred
// short threads are enough). The runtime's version runs them from the thread-detach callback instead, before
// the process's TLS is torn down. Defining the symbol here keeps the linker from taking libstdc++'s.
extern "C" int __mingw_cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso_handle);
extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso_handle) {
    return __mingw_cxa_thread_atexit(destructor, object, dso_handle);
}
