// Threads and wake-up primitives on Windows: _beginthreadex, debugger thread names, kernel semaphores, the
// version ladder of VerifyVersionInfoW, COM and ShellExecuteW.
#include <windows.h>

#include <objbase.h>
#include <process.h>
#include <shellapi.h>

#include <new>

#include "hv_libs/core/hv_error_code.h"
#include "hv_libs/core/hv_string.h"
#include "hv_libs/core/hv_threading.h"

namespace HV {

namespace {

// The system's text calls want a terminating zero after the converted text.
const WideChar* NullTerminated(DynamicArray<WideChar>& wide) {
    wide.Append(0);
    return wide.data;
}

unsigned __stdcall ThreadEntry(void* start_record) {
    detail::RunThread(start_record);
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Thread names

// The exception number and record by which a debugger learns a thread's name. Debuggers that know the newer
// SetThreadDescription still read this one, and older ones know only this.
constexpr DWORD k_set_thread_name_exception = 0x406D1388;

#pragma pack(push, 8)
struct ThreadNameRecord {
    DWORD type; // always 0x1000
    LPCSTR name;
    DWORD thread_id;
    DWORD flags;
};
#pragma pack(pop)

// A debugger that takes the naming exception continues the program past it. One that is attached but lets it
// pass would leave it unhandled; this handler, ahead of every other, continues it instead. It reacts to
// nothing else.
LONG CALLBACK ContinueAfterThreadNameException(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode == k_set_thread_name_exception) return EXCEPTION_CONTINUE_EXECUTION;
    return EXCEPTION_CONTINUE_SEARCH;
}

void AnnounceNameToDebugger(DWORD thread_id, String name) {
    static PVOID const handler = AddVectoredExceptionHandler(1, ContinueAfterThreadNameException);
    if (!handler) return;
    DynamicString text(name, GeneralPurposeAllocator::Instance());
    ThreadNameRecord const record {0x1000, text.NullTerminated(), thread_id, 0};
    RaiseException(k_set_thread_name_exception, 0, sizeof(record) / sizeof(ULONG_PTR), (const ULONG_PTR*)&record);
}

// SetThreadDescription came with Windows 10 1607; on older systems it is simply absent.
using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionFunction FindSetThreadDescription() {
    static SetThreadDescriptionFunction const function = [] {
        HMODULE const kernel = GetModuleHandleW(L"kernel32.dll");
        return kernel ? (SetThreadDescriptionFunction)(void*)GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    }();
    return function;
}

// ---------------------------------------------------------------------------------------------------------
// Semaphore

HANDLE& SemaphoreHandle(PlatformSemaphore& semaphore) {
    static_assert(sizeof(HANDLE) <= sizeof(semaphore.storage));
    return *std::launder((HANDLE*)semaphore.storage);
}

// INFINITE is 0xFFFFFFFF, so longer finite waits stop one millisecond short of it.
DWORD WaitMilliseconds(s64 milliseconds) {
    if (milliseconds < 0) return INFINITE;
    return milliseconds >= (s64)INFINITE ? INFINITE - 1 : (DWORD)milliseconds;
}

// ---------------------------------------------------------------------------------------------------------
// System name

bool IsAtLeast(DWORD major, DWORD minor, WORD service_pack) {
    OSVERSIONINFOEXW version {};
    version.dwOSVersionInfoSize = sizeof(version);
    version.dwMajorVersion = major;
    version.dwMinorVersion = minor;
    version.wServicePackMajor = service_pack;
    ULONGLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != 0;
}

// An HRESULT of the Win32 facility carries a system error number; any other stands as ERROR_CAN_NOT_COMPLETE
// (1003, "Cannot complete this function").
s64 Win32ErrorOfHresult(HRESULT result) {
    if (((u32)result >> 16) == 0x8007) return (s64)((u32)result & 0xFFFF);
    return 1003;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Threads

void* platform::ThreadCreate(void* start_record, u32 stack_size) {
    unsigned thread_id = 0;
    return (void*)_beginthreadex(nullptr, stack_size, ThreadEntry, start_record, 0, &thread_id);
}

void platform::ThreadJoin(void* handle) {
    WaitForSingleObject((HANDLE)handle, INFINITE);
    CloseHandle((HANDLE)handle);
}

void platform::ThreadDetach(void* handle) { CloseHandle((HANDLE)handle); }

// The new thread names itself before its function runs and before its scratch options are in force for the
// function, so the conversions here take heap memory rather than the thread's scratch region.
void platform::NameThread(void* handle, String name) {
    if (SetThreadDescriptionFunction const set_description = FindSetThreadDescription()) {
        DynamicArray<WideChar> wide(GeneralPurposeAllocator::Instance());
        // A name that is not UTF-8 is left off rather than shown garbled.
        if (!Widen(wide, name).HasError()) set_description((HANDLE)handle, NullTerminated(wide));
    }
    if (IsDebuggerPresent()) AnnounceNameToDebugger(GetThreadId((HANDLE)handle), name);
}

void platform::NameCurrentThread(String name) { NameThread(GetCurrentThread(), name); }

// ---------------------------------------------------------------------------------------------------------
// Semaphore

void platform::SemaphoreCreate(PlatformSemaphore& semaphore) {
    SemaphoreHandle(semaphore) = CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr);
}

void platform::SemaphoreDestroy(PlatformSemaphore& semaphore) { CloseHandle(SemaphoreHandle(semaphore)); }

void platform::SemaphoreRelease(PlatformSemaphore& semaphore) { ReleaseSemaphore(SemaphoreHandle(semaphore), 1, nullptr); }

bool platform::SemaphoreWait(PlatformSemaphore& semaphore, s64 milliseconds) {
    return WaitForSingleObject(SemaphoreHandle(semaphore), WaitMilliseconds(milliseconds)) == WAIT_OBJECT_0;
}

// ---------------------------------------------------------------------------------------------------------
// System name, shell, COM

// The answers are truthful only for a program whose manifest declares the newer systems compatible; without
// that, Windows reports itself as 8 at most.
DynamicString OperatingSystemName() {
    struct Step {
        DWORD major;
        DWORD minor;
        WORD service_pack;
        String name;
    };
    Step const ladder[] = {
        {10, 0, 0, "Windows 10"_s}, {6, 3, 0, "Windows 8.1"_s},   {6, 2, 0, "Windows 8"_s},
        {6, 1, 1, "Windows 7 SP1"_s}, {6, 1, 0, "Windows 7"_s},
    };
    String name = "Windows"_s;
    for (Step const& step : ladder)
        if (IsAtLeast(step.major, step.minor, step.service_pack)) {
            name = step.name;
            break;
        }
    return DynamicString(name, DefaultAllocator());
}

// ShellExecuteW tells a failure by a result of 32 or less, which is an error number of its own; the system's last
// error says the same in its usual numbers, so that is the one reported when it is set.
Outcome<void> platform::OpenWithDefaultProgram(String target) {
    ScratchScope scratch;
    DynamicArray<WideChar> wide(scratch.Allocator());
    HV_TRY(Widen(wide, target));
    SetLastError(0);
    auto const result = (INT_PTR)ShellExecuteW(nullptr, L"open", NullTerminated(wide), nullptr, nullptr, SW_SHOW);
    if (result > 32) return {};
    DWORD const error = GetLastError();
    return Win32ErrorCode(error ? (s64)error : (s64)result, HV_ERROR_CONTEXT("ShellExecuteW"));
}

Outcome<ComInitialisation> InitialiseCom() {
    HRESULT const result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (result == S_OK || result == S_FALSE) return ComInitialisation(true);
    return Win32ErrorCode(Win32ErrorOfHresult(result), HV_ERROR_CONTEXT("CoInitializeEx"));
}

ComInitialisation::~ComInitialisation() {
    if (m_must_release) CoUninitialize();
}

} // namespace HV
