// Requests from outside the window on Windows: the console's control events. (The end of a session reaches a
// program with windows as a window message, which the application object handles.)
#include <windows.h>

#include <atomic>

#include "installer/outside_requests.h"

using namespace HV;

namespace {

std::atomic<OutsideRequestDelivery> g_deliver {nullptr};

String ControlEventName(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT: return "Ctrl+C"_s;
        case CTRL_BREAK_EVENT: return "Ctrl+Break"_s;
        case CTRL_CLOSE_EVENT: return "the console's close"_s;
        case CTRL_LOGOFF_EVENT: return "the log-off"_s;
        case CTRL_SHUTDOWN_EVENT: return "the shut-down"_s;
        default: return {};
    }
}

// On a thread the system starts for the event. Returning would let the system end the process at once for every
// event but Ctrl+C and Ctrl+Break, so it waits for the main thread to end it, a little longer than the main thread
// waits for the installation; the system gives up on the process after a few seconds anyway.
BOOL WINAPI HandleControlEvent(DWORD event) {
    String const name = ControlEventName(event);
    OutsideRequestDelivery const deliver = g_deliver.load(std::memory_order_acquire);
    if (!name.size || !deliver) return FALSE;
    deliver(OutsideRequest::End, name);
    Sleep(k_end_wait_limit_ms + 5000);
    return FALSE;
}

} // namespace

Outcome<void> ListenForOutsideRequests(OutsideRequestDelivery deliver) {
    bool const first = g_deliver.exchange(deliver, std::memory_order_acq_rel) == nullptr;
    // A program with windows has a console only when it was given one; the handler costs nothing without.
    if (first) SetConsoleCtrlHandler(HandleControlEvent, TRUE);
    return {};
}
