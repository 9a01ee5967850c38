// The installer's lock on Windows: the lock file held open without sharing, and the wizard's window found by its
// title.
#include <windows.h>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_error_code.h"
#include "hv_libs/core/hv_windows_path.h"
#include "installer/instance_lock.h"

using namespace HV;

namespace {

// The open lock file while this process holds the lock; only the main thread takes and gives it back.
HANDLE g_lock_file = INVALID_HANDLE_VALUE;

// The start of the wizard's title, "Sabrel Installer v1.0.0-Beta2" (wizard.cpp): any version's window counts.
constexpr wchar_t k_wizard_title_start[] = L"Sabrel Installer v";

struct WizardSearch {
    DWORD own_process;
    HWND found = nullptr;
};

BOOL CALLBACK LookAtWindow(HWND window, LPARAM context) {
    auto* const search = reinterpret_cast<WizardSearch*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == search->own_process || !IsWindowVisible(window)) return TRUE;
    wchar_t title[64] = {};
    int const length = GetWindowTextW(window, title, (int)(sizeof(title) / sizeof(title[0])));
    size_t const start_length = sizeof(k_wizard_title_start) / sizeof(wchar_t) - 1;
    if (length < (int)start_length || wcsncmp(title, k_wizard_title_start, start_length) != 0) return TRUE;
    search->found = window;
    return FALSE;
}

} // namespace

const int instance_lock_platform::k_already_running_exit_code = 1618;

Outcome<bool> instance_lock_platform::Lock(String path) {
    ScratchScope scratch;
    HV_TRY(auto wide, platform::WindowsPath(path, scratch.Allocator()));
    // No sharing: while this handle is open, every other open of the file fails, which is the lock. The system
    // closes the handle when the process ends however it ends, and the file goes with it.
    HANDLE const file = CreateFileW((LPCWSTR)wide.data, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        g_lock_file = file;
        return true;
    }
    DWORD const error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return false;
    return Win32ErrorCode(error, HV_ERROR_CONTEXT("CreateFileW"));
}

void instance_lock_platform::Unlock() {
    if (g_lock_file == INVALID_HANDLE_VALUE) return;
    CloseHandle(g_lock_file);
    g_lock_file = INVALID_HANDLE_VALUE;
}

bool instance_lock_platform::AskHolderToComeForward(String) {
    WizardSearch search {GetCurrentProcessId()};
    EnumWindows(LookAtWindow, reinterpret_cast<LPARAM>(&search));
    if (!search.found) return false;
    if (IsIconic(search.found)) ShowWindow(search.found, SW_RESTORE);
    // Allowed: this process was started by the user a moment ago, so the system lets it hand the foreground on.
    SetForegroundWindow(search.found);
    return true;
}
