// The signals that reach the installer from outside, in this very process: each becomes its request, with the
// signal's name for the log, on the listening thread, and the process goes on running.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "installer/outside_requests.h"

using namespace HV;

namespace {

struct Delivered {
    char receiver;
    OutsideRequest request;
    std::string reason;
    bool operator==(const Delivered&) const = default;
};

std::mutex g_mutex;
std::condition_variable g_arrived;
std::vector<Delivered> g_delivered;

void Deliver(char receiver, OutsideRequest request, String reason) {
    std::lock_guard<std::mutex> const lock(g_mutex);
    g_delivered.push_back({receiver, request, std::string(reason.data, reason.size)});
    g_arrived.notify_all();
}
void DeliverToA(OutsideRequest request, String reason) { Deliver('A', request, reason); }
void DeliverToB(OutsideRequest request, String reason) { Deliver('B', request, reason); }

// The next delivery, or a receiver of '-' when none came within ten seconds.
Delivered NextDelivery() {
    std::unique_lock<std::mutex> lock(g_mutex);
    if (!g_arrived.wait_for(lock, std::chrono::seconds(10), [] { return !g_delivered.empty(); }))
        return {'-', OutsideRequest::End, ""};
    Delivered const next = g_delivered.front();
    g_delivered.erase(g_delivered.begin());
    return next;
}

// A later call only changes where the requests go: the signals are not listened for twice.
TEST(OutsideRequests, EachSignalBecomesItsRequestAndTheProcessGoesOn) {
    ASSERT_FALSE(ListenForOutsideRequests(DeliverToA).HasError());
    struct Case {
        int signal;
        Delivered expected;
    };
    Case const cases[] = {
        {SIGTERM, {'A', OutsideRequest::End, "SIGTERM"}},
        {SIGINT, {'A', OutsideRequest::End, "SIGINT"}},
        {SIGHUP, {'A', OutsideRequest::End, "SIGHUP"}},
        {SIGUSR1, {'A', OutsideRequest::ComeForward, "SIGUSR1"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected.reason);
        ASSERT_EQ(kill(getpid(), c.signal), 0);
        EXPECT_EQ(NextDelivery(), c.expected);
    }

    ASSERT_FALSE(ListenForOutsideRequests(DeliverToB).HasError());
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_EQ(NextDelivery(), (Delivered {'B', OutsideRequest::End, "SIGTERM"}));
}

} // namespace
