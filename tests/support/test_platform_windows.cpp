// Operating-system helpers for tests on Windows: child processes (the test program run again for one test),
// captured standard output and error, file-system identity, thread names and folders that refuse writes.
#include "tests/support/test_platform.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_server.h"

namespace HV::test {

namespace {

std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    int const size = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring wide((size_t)size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), wide.data(), size);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    int const size = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string narrow((size_t)size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), narrow.data(), size, nullptr, nullptr);
    return narrow;
}

// ---------------------------------------------------------------------------------------------------------
// Child processes. Windows cannot fork, so the test program is started again for the current test alone; the
// child runs the test up to the same call of RunInChildProcess, where it runs the action and ends. The calls
// before it in the test give the child the exit codes the parent saw.

constexpr wchar_t k_child_variable[] = L"HV_TEST_CHILD_CALL";

std::string CurrentTestName() {
    auto const* info = testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

// In the child: the test, the number of the call to run (from 1) and the codes of the calls before it.
struct ChildOrder {
    std::string test;
    size_t call = 0;
    std::vector<int> earlier_codes;
};

std::optional<ChildOrder> ReadChildOrder() {
    wchar_t value[4096];
    DWORD const size = GetEnvironmentVariableW(k_child_variable, value, 4096);
    if (size == 0 || size >= 4096) return std::nullopt;
    // "<test>|<call>|<code>,<code>,..."
    std::string const text = Narrow(std::wstring(value, size));
    auto const first = text.find('|');
    auto const second = text.find('|', first + 1);
    if (first == std::string::npos || second == std::string::npos) return std::nullopt;
    ChildOrder order;
    order.test = text.substr(0, first);
    order.call = (size_t)std::strtoull(text.c_str() + first + 1, nullptr, 10);
    for (size_t at = second + 1; at < text.size();) {
        order.earlier_codes.push_back(std::atoi(text.c_str() + at));
        auto const comma = text.find(',', at);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return order;
}

// Exit codes of the calls so far, per test. A test's codes are forgotten when it ends, so that a repeated run
// (--gtest_repeat) numbers its calls from the first again, as its child does.
class ForgetCallCodes final : public testing::EmptyTestEventListener {
  public:
    explicit ForgetCallCodes(std::map<std::string, std::vector<int>>& codes) : m_codes(codes) {}
    void OnTestEnd(const testing::TestInfo& info) override {
        m_codes.erase(std::string(info.test_suite_name()) + "." + info.name());
    }

  private:
    std::map<std::string, std::vector<int>>& m_codes;
};

std::map<std::string, std::vector<int>>& CallCodes() {
    static std::map<std::string, std::vector<int>> codes;
    static bool const listening = [] {
        testing::UnitTest::GetInstance()->listeners().Append(new ForgetCallCodes(codes));
        return true;
    }();
    (void)listening;
    return codes;
}

int StartChild(const std::string& test, const std::vector<int>& earlier_codes) {
    std::string order = test + "|" + std::to_string(earlier_codes.size() + 1) + "|";
    for (size_t i = 0; i < earlier_codes.size(); ++i) {
        if (i) order += ',';
        order += std::to_string(earlier_codes[i]);
    }

    wchar_t program[32768];
    DWORD const size = GetModuleFileNameW(nullptr, program, 32768);
    if (size == 0 || size >= 32768) return -1;
    std::wstring command = L"\"" + std::wstring(program, size) + L"\" --gtest_filter=" + Widen(test);
    SetEnvironmentVariableW(k_child_variable, Widen(order).c_str());
    std::wstring const home_variable = Widen(k_inherited_test_home_variable);
    SetEnvironmentVariableW(home_variable.c_str(), Widen(TestHomeFolder()).c_str());
    std::wstring const servers_variable = Widen(k_inherited_servers_variable);
    SetEnvironmentVariableW(servers_variable.c_str(), Widen(ServersForChildProcess()).c_str());
    HV_DEFER {
        SetEnvironmentVariableW(k_child_variable, nullptr);
        SetEnvironmentVariableW(home_variable.c_str(), nullptr);
        SetEnvironmentVariableW(servers_variable.c_str(), nullptr);
    };

    STARTUPINFOW startup {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process {};
    std::fflush(nullptr);
    if (!CreateProcessW(program, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    bool const got = GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    // A process ended by an exception has the exception's status as its code, with the top bits set.
    if (!got || (code & 0xC0000000u) == 0xC0000000u) return -1;
    return (int)code;
}

// ---------------------------------------------------------------------------------------------------------
// Captured output

std::string CaptureDescriptor(int descriptor, DWORD standard_handle, Function<void()> action) {
    std::fflush(nullptr);
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"hvc", 0, name)) return {};
    // "D": the file goes when it is closed.
    std::FILE* capture = _wfopen(name, L"w+bD");
    if (!capture) return {};
    int const saved = _dup(descriptor);
    HANDLE const saved_handle = GetStdHandle(standard_handle);
    _dup2(_fileno(capture), descriptor);
    // Writers that take the system's handle rather than the runtime library's descriptor are captured too.
    SetStdHandle(standard_handle, (HANDLE)_get_osfhandle(descriptor));
    {
        HV_DEFER {
            std::fflush(nullptr);
            SetStdHandle(standard_handle, saved_handle);
            _dup2(saved, descriptor);
            _close(saved);
        };
        action();
    }
    std::string text;
    std::rewind(capture);
    char buffer[4096];
    while (size_t const n = std::fread(buffer, 1, sizeof(buffer), capture))
        text.append(buffer, n);
    std::fclose(capture);
    return text;
}

// ---------------------------------------------------------------------------------------------------------
// Debugger output. OutputDebugString raises an exception that a debugger reads; a handler that sees it first
// takes the text and lets the program go on as if no debugger had looked.

// Raised by OutputDebugStringW on Windows 10 and later; older systems and wine raise only the narrow one.
constexpr DWORD k_wide_debug_print = 0x4001000A;

struct DebugCapture {
    std::string text;
    bool saw_wide = false;
};
DebugCapture* g_debug_capture = nullptr;

LONG CALLBACK CatchDebugOutput(EXCEPTION_POINTERS* exception) {
    EXCEPTION_RECORD const& record = *exception->ExceptionRecord;
    if (!g_debug_capture || record.NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
    if (record.ExceptionCode == k_wide_debug_print) {
        g_debug_capture->text += Narrow((const wchar_t*)record.ExceptionInformation[1]);
        g_debug_capture->saw_wide = true;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (record.ExceptionCode == DBG_PRINTEXCEPTION_C) {
        // Narrow debugger text is in the ANSI code page.
        auto const* narrow = (const char*)record.ExceptionInformation[1];
        int const size = MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
        std::wstring wide(size > 0 ? (size_t)size : 0, L'\0');
        if (size > 0) MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide.data(), size);
        if (!wide.empty()) wide.pop_back();
        g_debug_capture->text += Narrow(wide);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

DebugCapture CaptureDebugText(Function<void()>& action) {
    DebugCapture capture;
    g_debug_capture = &capture;
    void* const handler = AddVectoredExceptionHandler(1, CatchDebugOutput);
    HV_DEFER {
        RemoveVectoredExceptionHandler(handler);
        g_debug_capture = nullptr;
    };
    action();
    return capture;
}

// GetThreadDescription: declared by newer system headers only; present from Windows 10 1607 on.
using GetDescription = HRESULT(WINAPI*)(HANDLE, wchar_t**);

GetDescription ThreadDescriptionFunction() {
    return (GetDescription)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
}

// The volume serial number and whether it could be read.
std::optional<DWORD> VolumeOf(const std::string& path) {
    HANDLE const file = CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    HV_DEFER { CloseHandle(file); };
    BY_HANDLE_FILE_INFORMATION information {};
    if (!GetFileInformationByHandle(file, &information)) return std::nullopt;
    return information.dwVolumeSerialNumber;
}

} // namespace

int RunInChildProcess(Function<void()> action) {
    std::string const test = CurrentTestName();
    std::vector<int>& codes = CallCodes()[test];
    if (auto const order = ReadChildOrder(); order && order->test == test) {
        size_t const call = codes.size() + 1;
        if (call == order->call) detail::EndChildProcess(action);
        int const code = call <= order->earlier_codes.size() ? order->earlier_codes[call - 1] : -1;
        codes.push_back(code);
        return code;
    }
    int const code = StartChild(test, codes);
    codes.push_back(code);
    return code;
}

std::string CaptureStandardOutput(Function<void()> action) {
    return CaptureDescriptor(1, STD_OUTPUT_HANDLE, std::move(action));
}

std::string CaptureStandardError(Function<void()> action) {
    return CaptureDescriptor(2, STD_ERROR_HANDLE, std::move(action));
}

std::string CaptureDebugOutput(Function<void()> action) { return CaptureDebugText(action).text; }

bool DebugOutputIsNarrowedToAnsi() {
    static bool const narrowed = [] {
        Function<void()> probe = [] { OutputDebugStringW(L"\n"); };
        return !CaptureDebugText(probe).saw_wide;
    }();
    return narrowed;
}

bool ResetDiscardsUnreadData() { return true; }

bool MakeLink(const std::string& target, const std::string& link, bool folder) {
    std::wstring wide_target = Widen(target);
    for (auto& c : wide_target)
        if (c == L'/') c = L'\\';
    std::wstring const wide_link = Widen(link);
    DWORD const flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (!CreateSymbolicLinkW(wide_link.c_str(), wide_target.c_str(), flags)) return false;
    // Wine 8 reports success without making anything.
    DWORD const attributes = GetFileAttributesW(wide_link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Windows has no switch to another user for a child; tests that need one record that they could not run.
bool CanRunAsAnotherUser() { return false; }

UnprivilegedResult RunAsUnprivilegedUser(Function<Outcome<void>()>) { return {}; }

UnprivilegedResult RunAsUserWithoutAccount(Function<Outcome<void>()>) { return {}; }

std::string AccountHomeFolder() {
    wchar_t* folder = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder))) return {};
    std::string const result = Narrow(folder);
    CoTaskMemFree(folder);
    return result;
}

void SetLastWriteTime(const std::string& path, s64 milliseconds_since_1970) {
    HANDLE const file = CreateFileW(Widen(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    HV_DEFER { CloseHandle(file); };
    // Steps of 100 ns since 1601.
    u64 const ticks = (u64)(milliseconds_since_1970 + 11644473600000) * 10000;
    FILETIME const written {(DWORD)ticks, (DWORD)(ticks >> 32)};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written)) << GetLastError();
}

bool OnSameFileSystem(const std::string& a, const std::string& b) {
    auto const first = VolumeOf(a);
    auto const second = VolumeOf(b);
    return first && second && *first == *second;
}

std::string ThreadName(void* thread_handle) {
    auto const get_description = ThreadDescriptionFunction();
    wchar_t* description = nullptr;
    if (!get_description || FAILED(get_description((HANDLE)thread_handle, &description)) || !description) return {};
    std::string const name = Narrow(description);
    LocalFree(description);
    return name;
}

s64 ThreadCpuMicroseconds(void* thread_handle) {
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes((HANDLE)thread_handle, &created, &ended, &kernel, &user)) return -1;
    auto const ticks = [](FILETIME time) { return ((u64)time.dwHighDateTime << 32) | time.dwLowDateTime; };
    // Units of 100 ns.
    return (s64)((ticks(kernel) + ticks(user)) / 10);
}

bool ThreadNamedRuns(const std::string& name) {
    auto const get_description = ThreadDescriptionFunction();
    if (!get_description) return false;
    std::wstring const wanted = Widen(name);
    HANDLE const snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    HV_DEFER { CloseHandle(snapshot); };
    DWORD const process = GetCurrentProcessId();
    THREADENTRY32 entry {};
    entry.dwSize = sizeof(entry);
    for (bool more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process) continue;
        HANDLE const thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        if (!thread) continue;
        wchar_t* description = nullptr;
        bool const named = SUCCEEDED(get_description(thread, &description)) && description && wanted == description;
        if (description) LocalFree(description);
        CloseHandle(thread);
        if (named) return true;
    }
    return false;
}

std::string MakeTemporaryFolder(const std::string& prefix, const std::string& parent) {
    std::wstring base;
    if (parent.empty()) {
        wchar_t folder[MAX_PATH + 1];
        DWORD const size = GetTempPathW(MAX_PATH + 1, folder);
        if (size == 0 || size > MAX_PATH) return {};
        base = std::wstring(folder, size);
    } else {
        base = Widen(parent) + L"\\";
    }
    base += Widen(prefix) + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::wstring const candidate = base + std::to_wstring(GetTickCount() + attempt);
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) return Narrow(candidate);
        if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
    return {};
}

void SetEnvironment(const std::string& name, const std::optional<std::string>& value) {
    // The runtime library keeps a copy of the environment for getenv; _wputenv_s changes both.
    _wputenv_s(Widen(name).c_str(), value ? Widen(*value).c_str() : L"");
}

// An entry at the front of the folder's access list that denies everyone every kind of write, for the folder
// and what it holds. Denials come before grants, so administrators are refused as well.
namespace {

// Runs a shell command on the Unix side of wine, as root like the tests, and tells whether it printed "done".
bool RunUnixShell(const std::string& script, const std::string& argument) {
    int process = -1, output = -1;
    if (!platform::StartProcess({"/bin/sh", "-c", script + " && echo done || echo failed", argument}, process, output))
        return false;
    auto const line = platform::ReadFirstLine(output, 20000);
    platform::StopProcess(process, output);
    return line && *line == "done";
}

// Wine keeps access lists without applying them (the files are the Unix side's, and the tests run as root there),
// so under wine the folder is made read-only where the files live: a read-only bind mount of itself, as on Linux.
std::function<void()> MakeUnixFolderReadOnly(const std::string& path) {
    std::string const unix_path = platform::ServerPath(path);
    if (!RunUnixShell("mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\"", unix_path)) {
        ADD_FAILURE() << "Could not mount " << unix_path << " read-only";
        return [] {};
    }
    return [unix_path] { EXPECT_TRUE(RunUnixShell("umount \"$0\"", unix_path)) << "umount " << unix_path; };
}

} // namespace

// Only wine's Unix side can mount a volume for a test, and wine shows it as a volume of its own.
SmallVolume::SmallVolume(const std::string& path, u64 bytes) : m_mount_point(platform::ServerPath(path)) {
    if (m_mount_point == path) {
        why_not = "this system mounts no volume for a test";
        return;
    }
    mounted = wholly_free =
        RunUnixShell("mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs \"$0\"", m_mount_point);
    if (!mounted) why_not = "cannot mount a tmpfs on " + m_mount_point + " on the Unix side";
}

SmallVolume::~SmallVolume() {
    if (!mounted) return;
    EXPECT_TRUE(RunUnixShell("umount \"$0\"", m_mount_point)) << "umount " << m_mount_point;
}

std::function<void()> MakeFolderReadOnly(const std::string& path) {
    if (platform::ServerPath(path) != path) return MakeUnixFolderReadOnly(path);
    std::wstring const wide_path = Widen(path);
    PACL old_list = nullptr;
    PSECURITY_DESCRIPTOR old_descriptor = nullptr;
    if (GetNamedSecurityInfoW(wide_path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old_list,
                              nullptr, &old_descriptor) != ERROR_SUCCESS) {
        ADD_FAILURE() << "Could not read the access list of " << path;
        return [] {};
    }
    EXPLICIT_ACCESSW denial {};
    denial.grfAccessPermissions = FILE_GENERIC_WRITE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE;
    denial.grfAccessMode = DENY_ACCESS;
    denial.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    denial.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    denial.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    denial.Trustee.ptstrName = const_cast<wchar_t*>(L"EVERYONE");
    PACL new_list = nullptr;
    if (SetEntriesInAclW(1, &denial, old_list, &new_list) != ERROR_SUCCESS ||
        SetNamedSecurityInfoW(const_cast<wchar_t*>(wide_path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, new_list, nullptr) != ERROR_SUCCESS) {
        ADD_FAILURE() << "Could not make " << path << " refuse writes";
        if (new_list) LocalFree(new_list);
        LocalFree(old_descriptor);
        return [] {};
    }
    LocalFree(new_list);
    return [wide_path, old_list, old_descriptor] {
        EXPECT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(wide_path.c_str()), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION, nullptr, nullptr, old_list, nullptr),
                  (DWORD)ERROR_SUCCESS);
        LocalFree(old_descriptor);
    };
}

// The known folders belong to the user (and under wine to the whole prefix, which every test process shares)
// and follow no environment variable, so the program's own lookup is pointed below `home`.
void RedirectUserFolders(const std::string& home) {
    SetEnvironment("HOME", home);
    // The system gives its known folders with "/" separators; so do these.
    std::string root = home;
    std::replace(root.begin(), root.end(), '\\', '/');
    SetKnownFoldersRootForTests({root.data(), root.size()});
}

} // namespace HV::test
