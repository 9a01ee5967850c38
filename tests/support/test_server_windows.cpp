// Starting and stopping the test server, and the connection checks, on Windows under wine. The server is a
// program of the Linux side: wine starts a Unix program when asked to run one by its Unix path, but hands it
// neither our pipes nor a process handle, so a shell wrapper sends its output to a file, writes its process
// number to another, and stops it once its folder is gone (the test program removes its home folder when it
// ends) if nobody stopped it before.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_server.h"

namespace HV::test::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The longest a server may outlive a test program that ended without stopping it (one that crashed).
constexpr int k_orphan_lifetime_s = 1800;

std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    int const size = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring wide((size_t)size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), wide.data(), size);
    return wide;
}

std::string Narrow(const wchar_t* text) {
    int const size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string narrow((size_t)size - 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

// wine's own conversions between its drive paths and Unix paths; absent on Windows itself.
using UnixFileName = char*(CDECL*)(const wchar_t*);
using DosFileName = wchar_t*(CDECL*)(const char*);

template <typename F>
F WineFunction(const char* name) {
    return (F)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name);
}

// One argument in the form the command line's parser splits back: quoted, with the backslashes before a quote
// doubled.
std::string Quoted(const std::string& argument) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') backslashes = backslashes * 2 + 1;
        quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

// A text the shell takes literally.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted.push_back(c);
    }
    return quoted + "'";
}

bool RunUnixProgram(const std::string& program, const std::vector<std::string>& arguments) {
    std::string command_line = Quoted(program);
    for (auto const& argument : arguments) {
        command_line += ' ';
        command_line += Quoted(argument);
    }
    std::wstring wide_command = Widen(command_line);
    std::wstring const wide_program = Widen(LocalPath(program));
    STARTUPINFOW startup {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process {};
    if (!CreateProcessW(wide_program.c_str(), wide_command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    // A Unix program comes without handles; a Windows one would bring them.
    if (process.hThread) CloseHandle(process.hThread);
    if (process.hProcess) CloseHandle(process.hProcess);
    return true;
}

std::optional<std::string> ReadWhole(const std::string& path) {
    std::FILE* file = _wfopen(Widen(path).c_str(), L"rb");
    if (!file) return std::nullopt;
    std::string content;
    char buffer[4096];
    while (size_t const n = std::fread(buffer, 1, sizeof(buffer), file))
        content.append(buffer, n);
    std::fclose(file);
    return content;
}

bool UnixProcessRuns(int process) {
    return GetFileAttributesW(Widen(LocalPath("/proc/" + std::to_string(process))).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What StartProcess started, by the number it handed out as `output`.
struct Started {
    std::string output_file;
    std::string process_file;
    int process = -1;
};

std::mutex g_started_mutex;
std::vector<Started> g_started;

Started StartedAt(int output) {
    std::lock_guard lock(g_started_mutex);
    return output >= 0 && (size_t)output < g_started.size() ? g_started[(size_t)output] : Started {};
}

std::string TemporaryFolder() {
    wchar_t folder[MAX_PATH + 1];
    DWORD const size = GetTempPathW(MAX_PATH + 1, folder);
    if (size == 0 || size > MAX_PATH) return "C:\\";
    return Narrow(folder);
}

bool InitialiseWinsock() {
    static bool const started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

sockaddr_in Loopback(u16 port) {
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

bool StartProcess(const std::vector<std::string>& arguments, int& process, int& output) {
    if (arguments.empty() || !WineFunction<UnixFileName>("wine_get_unix_file_name")) return false;
    static std::atomic<int> counter {0};
    std::string const stem = TemporaryFolder() + "hv-test-process-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(counter++);
    Started started {.output_file = stem + ".out", .process_file = stem + ".pid"};
    DeleteFileW(Widen(started.output_file).c_str());
    DeleteFileW(Widen(started.process_file).c_str());

    // The folder whose end ends an orphaned server: the one given with --folder, else none.
    std::string watched;
    for (size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "--folder") watched = arguments[i + 1];
    // The shell's own messages (a job killed by a signal) would end up in the test's output.
    std::string const script =
        "exec 2>/dev/null\n\"$0\" \"$@\" > " + ShellQuoted(ServerPath(started.output_file)) + " 2>/dev/null < /dev/null & server=$!\n" +
        "echo $server > " + ShellQuoted(ServerPath(started.process_file)) + ".partial\n" +
        "mv " + ShellQuoted(ServerPath(started.process_file)) + ".partial " +
        ShellQuoted(ServerPath(started.process_file)) + "\n" +
        "(left=" + std::to_string(k_orphan_lifetime_s) + "\n" +
        " while [ $left -gt 0 ] && kill -0 $server 2>/dev/null && { [ -z " + ShellQuoted(watched) + " ] || [ -d " +
        ShellQuoted(watched) + " ]; }; do sleep 1; left=$((left - 1)); done\n" +
        " kill $server 2>/dev/null) &\n" + "wait $server\n";
    std::vector<std::string> shell_arguments {"-c", script};
    shell_arguments.insert(shell_arguments.end(), arguments.begin(), arguments.end());
    if (!RunUnixProgram("/bin/sh", shell_arguments)) return false;

    auto const deadline = Clock::now() + std::chrono::seconds(10);
    std::optional<std::string> number;
    while (!(number = ReadWhole(started.process_file)) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!number || number->empty()) return false;
    started.process = std::atoi(number->c_str());
    DeleteFileW(Widen(started.process_file).c_str());

    std::lock_guard lock(g_started_mutex);
    g_started.push_back(started);
    process = started.process;
    output = (int)g_started.size() - 1;
    return true;
}

std::optional<std::string> ReadFirstLine(int output, int timeout_ms) {
    Started const started = StartedAt(output);
    if (started.process < 0) return std::nullopt;
    auto const deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Asked before the file is read: a process found ended has written all it will, so a line it wrote just
        // before it ended is still read.
        bool const runs = UnixProcessRuns(started.process);
        auto const content = ReadWhole(started.output_file);
        if (content) {
            auto const end = content->find('\n');
            if (end != std::string::npos) return content->substr(0, end);
        }
        if (!runs || Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void StopProcess(int process, int output) {
    // A process that has ended already is no fault: kill's complaint about it stays out of the test's output.
    RunUnixProgram("/bin/sh", {"-c", "kill \"$0\" 2>/dev/null", std::to_string(process)});
    auto const deadline = Clock::now() + std::chrono::seconds(10);
    while (UnixProcessRuns(process) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Started const started = StartedAt(output);
    if (!started.output_file.empty()) DeleteFileW(Widen(started.output_file).c_str());
}

bool AcceptsConnections(u16 port) {
    if (!InitialiseWinsock()) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        SOCKET const socket_handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (socket_handle == INVALID_SOCKET) return false;
        sockaddr_in address = Loopback(port);
        bool const connected = connect(socket_handle, (sockaddr*)&address, sizeof(address)) == 0;
        closesocket(socket_handle);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

u16 UnusedPort() {
    if (!InitialiseWinsock()) return 0;
    SOCKET const socket_handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_handle == INVALID_SOCKET) return 0;
    sockaddr_in address = Loopback(0);
    int size = sizeof(address);
    u16 port = 0;
    if (bind(socket_handle, (sockaddr*)&address, sizeof(address)) == 0 &&
        getsockname(socket_handle, (sockaddr*)&address, &size) == 0)
        port = ntohs(address.sin_port);
    closesocket(socket_handle);
    return port;
}

void BypassProxiesForLoopback() {
    SetEnvironmentVariableW(L"no_proxy", L"127.0.0.1,localhost");
    SetEnvironmentVariableW(L"NO_PROXY", L"127.0.0.1,localhost");
}

// wine matches a certificate's names against its DNS entries only, never its IP-address entries.
std::string ServerHost() { return "localhost"; }

std::string ServerPath(const std::string& path) {
    auto const to_unix = WineFunction<UnixFileName>("wine_get_unix_file_name");
    if (!to_unix) return path;
    char* const unix_path = to_unix(Widen(path).c_str());
    if (!unix_path) return path;
    std::string result(unix_path);
    HeapFree(GetProcessHeap(), 0, unix_path);
    return result;
}

std::string LocalPath(const std::string& server_path) {
    auto const to_dos = WineFunction<DosFileName>("wine_get_dos_file_name");
    if (!to_dos) return server_path;
    wchar_t* const dos_path = to_dos(server_path.c_str());
    if (!dos_path) return server_path;
    std::string result = Narrow(dos_path);
    HeapFree(GetProcessHeap(), 0, dos_path);
    // The long-path marker is of no use to the runtime library's streams.
    if (result.rfind("\\\\?\\", 0) == 0) result.erase(0, 4);
    return result;
}

std::vector<s64> UntrustedCertificateErrors() { return {12157, 12175}; }

std::vector<s64> WrongNameCertificateErrors() { return {12038, 12157, 12175}; }

} // namespace HV::test::platform
