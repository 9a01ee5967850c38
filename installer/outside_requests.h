// Requests that reach the installer from outside its window: the system or the user asking the process to end (a
// signal on Linux, the console's close on Windows; the end of a Windows session comes through the window), and a
// second installer asking this one to bring its window to the front. Each is handed on to the main thread, which
// acts on it: an end stops the installation as Cancel does, without asking, waits a few seconds for the run to end
// (it keeps what it downloaded for the next run, as a cancelled run does) and ends the process as closing the
// window does.
#pragma once

#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_outcome.h"
#include "hv_libs/core/hv_span.h"

struct Installer;

enum class OutsideRequest : HV::u8 {
    End = 0,
    ComeForward = 1,
};

// Receives each request with its reason for the log ("SIGTERM", "the console's close"). Called on a thread of the
// listening's own: it must hand the request to the main thread and return.
using OutsideRequestDelivery = void (*)(OutsideRequest request, HV::String reason);

// How long an end waits for the running installation to stop. Its steps look at the cancel request every 50 ms
// while downloading and unpacking, so a few seconds are plenty, and well inside the time a logging-out desktop
// gives a program before it kills it.
inline constexpr HV::u32 k_end_wait_limit_ms = 5000;

// ---------------------------------------------------------------------------------------------------------
// Implemented once, without the window (outside_requests.cpp)

// Stops a running installation as Cancel does, without asking, and waits up to `limit_ms` for the run to end.
// True when no run goes on any more; false when it was still running at the limit. Logged either way.
bool StopInstallation(Installer& installer, HV::u32 limit_ms);

// ---------------------------------------------------------------------------------------------------------
// Implemented per platform (outside_requests_posix.cpp, outside_requests_windows.cpp)

// Starts listening, once per process; later calls only change where requests go. Linux: SIGTERM, SIGINT and
// SIGHUP are End, SIGUSR1 is ComeForward; their handler only writes the signal's number to a pipe, which a thread
// of its own ("Outside requests") reads. Windows: the console's control events (Ctrl+C, Ctrl+Break, the console
// closed, log-off, shut-down) are End; the system's handler thread delivers it and then waits for the main thread
// to end the process, since returning would let the system end it first.
HV::Outcome<void> ListenForOutsideRequests(OutsideRequestDelivery deliver);
