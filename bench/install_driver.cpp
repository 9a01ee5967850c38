// A whole installation without a window, as the installer runs it, for bench/install_bench.sh to time beside
// curl, bsdtar and mv. Usage:
//     install_driver <scratch folder> <download-link endpoint> <extra CA file> <ticket> <library folder>
// HOME and the XDG folders point into the scratch folder, so Downloads and the plug-in's configuration live
// there. The driver signs in with the ticket, makes the library folder the libraries' install folder, installs
// every component the ticket gives, and prints the installation's wall time (from the start of the installer
// to its final state) and how much the process's peak resident memory grew during it. Exits with 1 on a
// failure.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/process_memory.h"
#include "hv_libs/core/hv_time.h"
#include "hv_libs/core/hv_web.h"
#include "installer/component.h"
#include "installer/download_link_endpoint.h"
#include "installer/error_list.h"
#include "installer/installer.h"
#include "installer/preparer.h"

using namespace HV;
using HV::bench::ResetPeakResidentMemory;
using HV::bench::StatusKiB;

namespace {

Installer installer;
Preparer preparer;
std::atomic<bool> installer_ended {false};
std::atomic<bool> preparer_ended {false};

bool HasEnded(WorkerState state) { return state == WorkerState::Succeeded || state == WorkerState::Failed; }

// Called after every change of a worker's record; the final state is set before the last call, so the waits
// below wake exactly when a worker has ended.
void Notify(InstallerWizard*) {
    if (HasEnded(preparer.state.load()) && !preparer_ended.exchange(true)) preparer_ended.notify_all();
    if (HasEnded(installer.state.load()) && !installer_ended.exchange(true)) installer_ended.notify_all();
}

// The preparer thread posts its last update after setting its final state; the installer may start only
// once that thread has ended.
bool ThreadNamedRuns(const char* name) {
    std::error_code error;
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) return true;
    }
    return false;
}

void PrintErrors() {
    for (auto const& message : CopyErrors())
        std::fprintf(stderr, "error: %.*s\n", (int)message.size, message.data);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <scratch folder> <endpoint> <extra CA file> <ticket> <library folder>\n",
                     argv[0]);
        return 2;
    }
    std::string const scratch = argv[1];
    setenv("HOME", scratch.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (scratch + "/.cache").c_str(), 1);
    SetDownloadLinkEndpoint(FromNullTerminated(argv[2]));
    SetExtraCaFile(FromNullTerminated(argv[3]));

    Assign(preparer.ticket, FromNullTerminated(argv[4]));
    StartPreparer(preparer, {Notify, nullptr});
    preparer_ended.wait(false);
    if (preparer.state.load() != WorkerState::Succeeded) {
        std::fprintf(stderr, "the sign-in failed\n");
        PrintErrors();
        return 1;
    }
    while (ThreadNamedRuns("Preparer thread"))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    install_locations[(u32)ComponentKind::Library] =
        DynamicString(FromNullTerminated(argv[5]), GeneralPurposeAllocator::Instance());
    for (auto& component : components)
        component.selected = true;

    if (!ResetPeakResidentMemory()) {
        std::fprintf(stderr, "cannot reset the peak resident memory through /proc/self/clear_refs\n");
        return 1;
    }
    long const rss_before = StatusKiB("VmRSS");
    s64 const start = MonotonicMicroseconds();
    StartInstaller(installer, {Notify, nullptr});
    installer_ended.wait(false);
    s64 const elapsed = MonotonicMicroseconds() - start;
    long const peak = StatusKiB("VmHWM");

    bool const ok = installer.state.load() == WorkerState::Succeeded;
    if (!ok) PrintErrors();
    std::printf("installed in %.3f s; resident memory before %ld KiB, peak during %ld KiB, growth %ld KiB\n",
                (double)elapsed / 1e6, rss_before, peak, peak - rss_before);
    // The installer thread may still be returning from its last update; the process ends without waiting.
    std::fflush(stdout);
    std::_Exit(ok ? 0 : 1);
}
