// Threads and wake-up primitives on Linux: pthreads, a futex-based semaphore, os-release and xdg-open.
#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>

#include "hv_libs/core/hv_error_code.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_threading.h"

namespace HV {

namespace {

// pthread_t is an address on glibc, so it fits the handle and is never 0 for a live thread.
static_assert(sizeof(pthread_t) <= sizeof(void*));

void* ThreadEntry(void* start_record) {
    detail::RunThread(start_record);
    return nullptr;
}

// Linux keeps 15 bytes of a thread name plus the terminating zero.
constexpr u64 k_max_thread_name_bytes = 15;

// The futex word counts the units available. Waiting and taking go through the atomic, so the memory
// ordering (and ThreadSanitizer's view of it) comes from the compare-and-swap, not from the system call.
std::atomic<u32>& FutexWord(PlatformSemaphore& semaphore) {
    static_assert(sizeof(std::atomic<u32>) <= sizeof(semaphore.storage) && std::atomic<u32>::is_always_lock_free);
    return *std::launder((std::atomic<u32>*)semaphore.storage);
}

bool TryTakeUnit(std::atomic<u32>& word) {
    u32 available = word.load(std::memory_order_relaxed);
    while (available > 0)
        if (word.compare_exchange_weak(available, available - 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    return false;
}

timespec MonotonicDeadline(s64 milliseconds) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += (milliseconds % 1000) * 1'000'000;
    if (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_nsec -= 1'000'000'000;
        deadline.tv_sec += 1;
    }
    return deadline;
}

bool ReadWholeFile(const char* path, DynamicString& out) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    HV_DEFER { std::fclose(file); };
    char buffer[4096];
    while (u64 const n = std::fread(buffer, 1, sizeof(buffer), file))
        out.AppendSpan(String {buffer, n});
    return true;
}

// os-release values are written for the shell: bare, in single quotes, or in double quotes where a backslash
// escapes the characters the shell treats specially.
void AppendShellValue(String value, DynamicString& out) {
    char quote = 0;
    for (u64 i = 0; i < value.size; ++i) {
        char const c = value[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                out.Append(c);
            continue;
        }
        if (c == '\\' && i + 1 < value.size) {
            char const next = value[i + 1];
            bool const escapes = quote != '"' || next == '"' || next == '\\' || next == '$' || next == '`';
            if (escapes) ++i;
            out.Append(escapes ? next : c);
            continue;
        }
        if (quote == '"') {
            if (c == '"')
                quote = 0;
            else
                out.Append(c);
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') break;
        out.Append(c);
    }
}

// The value of the last PRETTY_NAME line, as the shell would see it after sourcing the file.
void AppendPrettyName(String content, DynamicString& out) {
    String const key = "PRETTY_NAME="_s;
    String value {};
    bool found = false;
    for (u64 start = 0; start < content.size;) {
        s64 const newline = Find(content, '\n', start);
        u64 const end = newline < 0 ? content.size : (u64)newline;
        String const line = content.SubSpan(start, end - start);
        if (line.StartsWith(key)) {
            value = line.SubSpan(key.size);
            found = true;
        }
        start = end + 1;
    }
    if (found) AppendShellValue(value, out);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Threads

void* platform::ThreadCreate(void* start_record, u32 stack_size) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    HV_DEFER { pthread_attr_destroy(&attributes); };
    if (stack_size) {
        // Below the system's minimum pthreads refuses the size; Windows rounds small sizes up the same way.
        u64 const minimum = (u64)PTHREAD_STACK_MIN;
        pthread_attr_setstacksize(&attributes, stack_size < minimum ? minimum : stack_size);
    }
    pthread_t thread;
    if (pthread_create(&thread, &attributes, ThreadEntry, start_record) != 0) return nullptr;
    return (void*)thread;
}

void platform::ThreadJoin(void* handle) { pthread_join((pthread_t)handle, nullptr); }

void platform::ThreadDetach(void* handle) { pthread_detach((pthread_t)handle); }

// Longer names are cut to fit, never inside a UTF-8 sequence.
void platform::NameThread(void* handle, String name) {
    u64 size = name.size < k_max_thread_name_bytes ? name.size : k_max_thread_name_bytes;
    while (size > 0 && size < name.size && ((u8)name[size] & 0xC0) == 0x80)
        --size;
    char buffer[k_max_thread_name_bytes + 1];
    for (u64 i = 0; i < size; ++i)
        buffer[i] = name[i];
    buffer[size] = 0;
    pthread_setname_np((pthread_t)handle, buffer);
}

void platform::NameCurrentThread(String name) { NameThread((void*)pthread_self(), name); }

// ---------------------------------------------------------------------------------------------------------
// Semaphore

void platform::SemaphoreCreate(PlatformSemaphore& semaphore) { new (semaphore.storage) std::atomic<u32>(0); }

void platform::SemaphoreDestroy(PlatformSemaphore& semaphore) {
    using Word = std::atomic<u32>;
    FutexWord(semaphore).~Word();
}

void platform::SemaphoreRelease(PlatformSemaphore& semaphore) {
    std::atomic<u32>& word = FutexWord(semaphore);
    word.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool platform::SemaphoreWait(PlatformSemaphore& semaphore, s64 milliseconds) {
    std::atomic<u32>& word = FutexWord(semaphore);
    timespec const deadline = milliseconds > 0 ? MonotonicDeadline(milliseconds) : timespec {};
    for (;;) {
        if (TryTakeUnit(word)) return true;
        if (milliseconds == 0) return false;
        // Sleeps only while the word is still 0; the deadline is absolute on CLOCK_MONOTONIC, so wake-ups
        // that find no unit do not stretch the wait.
        long const result = syscall(SYS_futex, &word, FUTEX_WAIT_BITSET_PRIVATE, 0,
                                    milliseconds > 0 ? &deadline : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
        if (result == -1 && errno == ETIMEDOUT) return TryTakeUnit(word);
    }
}

// ---------------------------------------------------------------------------------------------------------
// System name, shell, COM

DynamicString OperatingSystemName() {
    DynamicString name(DefaultAllocator());
    {
        ScratchScope scratch;
        DynamicString content(scratch.Allocator());
        // The os-release convention: the file in /etc, else the vendor's copy in /usr/lib.
        if (ReadWholeFile("/etc/os-release", content) || ReadWholeFile("/usr/lib/os-release", content))
            AppendPrettyName(content, name);
    }
    if (name.size == 0) Append(name, "Linux"_s);
    return name;
}

// The target goes to xdg-open as one argument, never through a shell: it is outside input. xdg-open ends with a
// code of its own when it finds no program for the target (3) or the program failed to start (4). A child whose
// end cannot be waited for (reaped by someone else) counts as started.
Outcome<void> platform::OpenWithDefaultProgram(String target) {
    ScratchScope scratch;
    DynamicString argument(target, scratch.Allocator());
    char program[] = "xdg-open";
    char* arguments[] = {program, argument.NullTerminated(), nullptr};
    pid_t child;
    if (int const spawned = posix_spawnp(&child, program, nullptr, nullptr, arguments, environ); spawned != 0)
        return ErrnoErrorCode(spawned, HV_ERROR_CONTEXT("posix_spawnp"));
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(child, &status, 0)) == -1 && errno == EINTR) {
    }
    if (waited == child && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return HV_ERROR(ProgramFailed, "xdg-open");
    return {};
}

// COM is a Windows service; there is nothing to initialise or release here.
Outcome<ComInitialisation> InitialiseCom() { return ComInitialisation(false); }

ComInitialisation::~ComInitialisation() {}

} // namespace HV
