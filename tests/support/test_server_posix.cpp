// Starting and stopping the test server's process, and the connection checks, on POSIX systems.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "tests/support/test_server.h"

// Declared here so posix_spawnp hands the child this process's current environment, including any
// variables set by BypassProxiesForLoopback beforehand.
extern char** environ;

namespace HV::test::platform {

bool StartProcess(const std::vector<std::string>& arguments, int& process, int& output) {
    int pipe_ends[2];
    // Both ends are close-on-exec, so the child gets only the stdout copy made below. The parent's
    // copy of the write end is closed after spawning, so the read end sees end-of-file once the
    // child exits.
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 target does not inherit close-on-exec, so the child's stdout stays open across
    // exec.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t child = -1;
    // The first argument names the program, which posix_spawnp looks up on PATH. A nonzero result
    // is an error number, not -1.
    int const spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    if (spawned != 0) {
        close(pipe_ends[0]);
        return false;
    }
    // The caller owns the child's process id and the pipe's read end, and gives both back to
    // StopProcess.
    process = child;
    output = pipe_ends[0];
    return true;
}

// The timeout restarts for every byte, so a slow trickle can take longer in total. Reading one
// byte at a time leaves everything after the newline in the pipe. For example, "8080\n" gives
// "8080". End-of-file or an error before a newline drops the partial line.
std::optional<std::string> ReadFirstLine(int output, int timeout_ms) {
    std::string line;
    for (;;) {
        pollfd ready {output, POLLIN, 0};
        int const polled = poll(&ready, 1, timeout_ms);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return std::nullopt;
        char c = 0;
        ssize_t const read_bytes = read(output, &c, 1);
        if (read_bytes < 0 && errno == EINTR) continue;
        if (read_bytes <= 0) return std::nullopt;
        if (c == '\n') return line;
        line.push_back(c);
    }
}

void StopProcess(int process, int output) {
    kill(process, SIGTERM);
    int status = 0;
    // The child is reaped so it does not linger as a zombie.
    while (waitpid(process, &status, 0) < 0 && errno == EINTR) {}
    if (output >= 0) close(output);
}

bool AcceptsConnections(u16 port) {
    // 100 tries with 50 ms between them give the server roughly five seconds to start listening.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int const socket_handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket_handle < 0) return false;
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool const connected = connect(socket_handle, (sockaddr*)&address, sizeof(address)) == 0;
        close(socket_handle);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Binding to port 0 lets the kernel pick a free loopback port, which getsockname reports. The
// socket is closed afterwards, so the port is only known to be free at that moment. The function
// returns 0 on failure.
u16 UnusedPort() {
    int const socket_handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_handle < 0) return 0;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    u16 port = 0;
    if (bind(socket_handle, (sockaddr*)&address, sizeof(address)) == 0 &&
        getsockname(socket_handle, (sockaddr*)&address, &size) == 0)
        port = ntohs(address.sin_port);
    close(socket_handle);
    return port;
}

void BypassProxiesForLoopback() {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

std::string ServerHost() { return "127.0.0.1"; }

std::string ServerPath(const std::string& path) { return path; }

std::string LocalPath(const std::string& server_path) { return server_path; }

// libcurl's verification result tells the problems apart; they are mapped to WinHTTP's specific numbers.
std::vector<s64> UntrustedCertificateErrors() { return {12045}; }

std::vector<s64> WrongNameCertificateErrors() { return {12038}; }

} // namespace HV::test::platform
