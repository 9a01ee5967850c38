// Requests from outside the window on Linux: signals, turned into bytes on a pipe by their handler and into
// requests by a thread that reads the pipe.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "hv_libs/core/hv_error_code.h"
#include "hv_libs/core/hv_threading.h"
#include "installer/outside_requests.h"

using namespace HV;

namespace {

struct SignalRequest {
    int signal;
    OutsideRequest request;
    String name;
};

// SIGTERM is what a logging-out desktop and `kill` send, SIGINT a terminal's Ctrl+C, SIGHUP a closed terminal;
// SIGUSR1 comes from a second installer (instance_lock_posix.cpp).
constexpr SignalRequest k_signal_requests[] = {
    {SIGTERM, OutsideRequest::End, "SIGTERM"_s},
    {SIGINT, OutsideRequest::End, "SIGINT"_s},
    {SIGHUP, OutsideRequest::End, "SIGHUP"_s},
    {SIGUSR1, OutsideRequest::ComeForward, "SIGUSR1"_s},
};

int g_pipe_write_end = -1;
std::atomic<OutsideRequestDelivery> g_deliver {nullptr};

// Runs in whatever thread the signal interrupts, so it does nothing but one write, which is async-signal-safe. A
// full pipe loses the byte, which costs nothing: enough requests are waiting already.
extern "C" void WriteSignalToPipe(int signal) {
    int const saved_errno = errno;
    unsigned char const byte = (unsigned char)signal;
    ssize_t const written = write(g_pipe_write_end, &byte, 1);
    (void)written;
    errno = saved_errno;
}

void DeliverRequests(int read_end) {
    while (true) {
        unsigned char byte = 0;
        ssize_t const got = read(read_end, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        for (SignalRequest const& entry : k_signal_requests)
            if (entry.signal == byte)
                if (OutsideRequestDelivery const deliver = g_deliver.load(std::memory_order_acquire))
                    deliver(entry.request, entry.name);
    }
}

} // namespace

Outcome<void> ListenForOutsideRequests(OutsideRequestDelivery deliver) {
    g_deliver.store(deliver, std::memory_order_release);
    if (g_pipe_write_end >= 0) return {};
    // Until the handler is in place, and for good if it cannot be, a second installer's request to come forward is
    // ignored: its default action would end this process in the middle of an installation.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGUSR1, &ignore, nullptr);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("pipe2"));
    // The handler must never block: a full pipe makes its write fail instead.
    if (fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
        int const error = errno;
        close(ends[0]);
        close(ends[1]);
        return ErrnoErrorCode(error, HV_ERROR_CONTEXT("fcntl"));
    }
    g_pipe_write_end = ends[1];
    int const read_end = ends[0];
    Thread listener;
    listener.Start([read_end] { DeliverRequests(read_end); }, "Outside requests"_s);
    listener.Detach();

    struct sigaction action {};
    action.sa_handler = WriteSignalToPipe;
    sigemptyset(&action.sa_mask);
    // Calls the signal interrupts are started again, so that no thread sees a stray EINTR for a request.
    action.sa_flags = SA_RESTART;
    for (SignalRequest const& entry : k_signal_requests)
        if (sigaction(entry.signal, &action, nullptr) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("sigaction"));
    return {};
}
