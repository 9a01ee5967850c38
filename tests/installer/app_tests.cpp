// The installer process from its real entry: the ways it ends, its loggers, ending while a worker runs, and the
// desktop notification of a finished installation. Each case runs in a child process, since the process ends;
// this parent process never starts the toolkit.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/utils.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <source_location>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_process_identity.h"
#include "hv_libs/core/hv_scheduler.h"
#include "hv_libs/core/hv_threading.h"
#include "hv_libs/core/hv_web.h"
#include "installer/component.h"
#include "installer/download_journal.h"
#include "installer/download_link_endpoint.h"
#include "installer/error_list.h"
#include "installer/installer_app.h"
#include "installer/outside_requests.h"
#include "installer/wizard.h"
#include "tests/installer/installer_test_support.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_server.h"

using namespace HV;

namespace {

// Exit codes of a child that did not end the way the installer does.
constexpr int k_check_failed = 2;
constexpr int k_entry_returned = 3;
constexpr int k_timed_out = 4;
constexpr int k_finish_returned = 5;
constexpr int k_no_display = 77;

using Drive = void (*)(InstallerWizard& wizard);

// The child's standard output reaches the test's log (its error output does not on Windows, where the toolkit
// takes it): a failed check names its line there, the exit code cannot.
void Require(bool condition, int code = k_check_failed, std::source_location where = std::source_location::current()) {
    if (condition) return;
    std::printf("%s:%u: check failed in the child process\n", where.file_name(), (unsigned)where.line());
    std::fflush(stdout);
    std::_Exit(code);
}

// The real application object, with a test's actions queued to run once the wizard's modal loop is running.
class DrivenInstallerApp final : public InstallerApp {
  public:
    explicit DrivenInstallerApp(Drive drive) : m_drive(drive) {}
    bool OnInit() override {
        started = true;
        CallAfter([this] { m_drive(FindWizard()); });
        return InstallerApp::OnInit();
    }
    static inline bool started = false;

  private:
    static InstallerWizard& FindWizard() {
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* wizard = dynamic_cast<InstallerWizard*>(window)) return *wizard;
        Require(false);
        std::_Exit(k_check_failed);
    }
    Drive m_drive;
};


void Click(wxWindow* button) {
    Require(button != nullptr);
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

// A child that hangs (a modal loop nobody ends) fails instead of stalling the test run.
void StartWatchdog() {
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        std::_Exit(k_timed_out);
    }).detach();
}

// The child's known folders are below `data_home` (its public folder is PublicFolder(data_home)) on every platform:
// the Windows lookup follows no environment variable as XDG_DATA_HOME is followed on Linux.
void KnownFoldersBelow(const std::string& data_home) { SetKnownFoldersRootForTests({data_home.data(), data_home.size()}); }

std::string PublicFolder(const std::string& data_home) { return data_home + "/Public"; }

// Runs the installer through its entry in a child process whose known folders are below `data_home`.
int RunInstaller(Drive drive, const std::string& data_home) {
    struct Arguments {
        Drive drive;
        const std::string* data_home;
    } const arguments {drive, &data_home};
    return test::RunInChildProcess([&arguments] {
        StartWatchdog();
        KnownFoldersBelow(*arguments.data_home);
        wxSetEnv("NO_AT_BRIDGE", "1");
        wxApp::SetInstance(new DrivenInstallerApp(arguments.drive));
        static char name[] = "sabrel_installer";
        char* argv[] = {name, nullptr};
        int argc = 1;
        InstallerEntry(argc, argv);
        std::_Exit(DrivenInstallerApp::started ? k_entry_returned : k_no_display);
    });
}

std::string FreshFolder(const std::string& name) {
    std::string const folder = test::TestHomeFolder() + "/" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Every log file's text, in the order the folder lists them.
std::string ReadLogs(const std::string& data_home) {
    std::string text;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(PublicFolder(data_home) + "/Halvorn/Logs", error)) {
        std::ifstream file(entry.path());
        std::stringstream content;
        content << file.rdbuf();
        text += content.str();
    }
    return text;
}

#define EXPECT_INSTALLER_EXIT(expression, expected)                                                  \
    do {                                                                                           \
        int const exit_code = (expression);                                                        \
        if (exit_code == k_no_display) GTEST_FAIL() << "the toolkit could not start (no display)"; \
        EXPECT_EQ(exit_code, expected);                                                            \
    } while (0)

TEST(InstallerApp, CancelOnTheWelcomePageEndsWithExitCodeZero) {
    EXPECT_INSTALLER_EXIT(RunInstaller(
                              [](InstallerWizard& wizard) {
                                  Require(wizard.GetCurrentPage() == wizard.GetPage(0));
                                  Require(wizard.IsModal());
                                  Click(wizard.FindWindow(wxID_CANCEL));
                                  // The cancel ends the modal run; the rest happens in OnInit.
                              },
                              FreshFolder("cancel")),
                          0);
}

// The page a Cancel test shows before it clicks Cancel, and the file where the child writes the moment it clicks
// (the monotonic clock's count, the same in every process); set before the child process is made.
int g_cancel_page = 0;
std::string g_cancel_moment_file;
const test::TestServer* g_sign_in_server = nullptr;

// Waits, from the child's event loop, until the real preparer started on "Getting things ready" has sent its
// request and waits on the server's answer.
void AwaitThePreparerInItsRequest(InstallerWizard& wizard) {
    Require(installer_test::AwaitRequestCount(*g_sign_in_server, 1));
    Require(wizard.preparer.state.load() == WorkerState::Running);
    Require(test::ThreadNamedRuns("Preparer thread"));
}

// Cancel on any page but "Downloading and installing" ends the wizard and the process. On "Getting things ready"
// the real preparer is still waiting on the server, which holds its request, and keeps posting its updates to
// the window: the process ends at once all the same.
TEST(InstallerApp, CancelOnEveryPageButTheInstallingOneEndsWithExitCodeZero) {
    test::TestServer server;
    ASSERT_TRUE(server.Start());
    installer_test::SignInAt(server);
    g_sign_in_server = &server;
    for (int const page : {0, 1, 2, 3, 5}) {
        SCOPED_TRACE(testing::Message() << "page " << page);
        installer_test::HoldSignIns(server);
        size_t const requests_before = server.Requests().size();
        std::string const data_home = FreshFolder("cancel-" + std::to_string(page));
        g_cancel_page = page;
        g_cancel_moment_file = data_home + "/cancel moment";
        EXPECT_INSTALLER_EXIT(
            RunInstaller(
                [](InstallerWizard& wizard) {
                    // Page 5 after a success, which shows no modal dialog.
                    wizard.installer.state = WorkerState::Succeeded;
                    wizard.ShowPage(wizard.GetPage(g_cancel_page), true);
                    Require(wizard.GetCurrentPage() == wizard.GetPage(g_cancel_page));
                    if (g_cancel_page == 2) AwaitThePreparerInItsRequest(wizard);
                    std::ofstream(g_cancel_moment_file)
                        << std::chrono::steady_clock::now().time_since_epoch().count();
                    Click(wizard.FindWindow(wxID_CANCEL));
                    // A refused cancel would leave the window up and the modal run going until the watchdog ends
                    // the child. (Whether the run counts as modal until its loop returns differs by toolkit.)
                    Require(!wizard.IsShown());
                },
                data_home),
            0);
        auto const ended = std::chrono::steady_clock::now();
        // The child ends without waiting for anything: not for the held request, which it would wait out for
        // the client's 30 s time-out.
        std::ifstream moment_file(g_cancel_moment_file);
        std::chrono::steady_clock::rep moment = 0;
        // Not an assertion that ends the loop: on Windows a child runs the test again up to its own page, through
        // the earlier pages' checks, with their folders made afresh.
        bool const moment_read = static_cast<bool>(moment_file >> moment);
        EXPECT_TRUE(moment_read);
        auto const after_cancel = ended - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(moment));
        if (moment_read) {
            EXPECT_LT(after_cancel, std::chrono::seconds(10));
        }
        // Only the preparer of page 2 sent a request.
        EXPECT_EQ(server.Requests().size(), requests_before + (page == 2 ? 1u : 0u));
        installer_test::ReleaseSignIns(server, "{}");
    }
    g_sign_in_server = nullptr;
}

TEST(InstallerApp, FinishEndsWithExitCodeZeroWithoutLeavingTheModalRun) {
    EXPECT_INSTALLER_EXIT(RunInstaller(
                              [](InstallerWizard& wizard) {
                                  wizard.installer.state = WorkerState::Succeeded;
                                  wizard.ShowPage(wizard.GetPage(5), true);
                                  Click(wizard.FindWindow(wxID_FORWARD));
                                  std::_Exit(k_finish_returned);
                              },
                              FreshFolder("finish")),
                          0);
}

TEST(InstallerApp, WritesItsLogFileAndStartsWithoutOne) {
    struct Row {
        const char* name;
        // The known folders' root is a file, so no public folder and no log folder can be made below it.
        bool data_home_is_a_file;
    };
    for (Row const row : {Row {"writable", false}, Row {"blocked", true}}) {
        SCOPED_TRACE(row.name);
        std::string data_home = FreshFolder(row.name);
        if (row.data_home_is_a_file) {
            data_home += "/not-a-folder";
            std::ofstream(data_home) << "x";
        }
        EXPECT_INSTALLER_EXIT(RunInstaller([](InstallerWizard& wizard) { Click(wizard.FindWindow(wxID_CANCEL)); },
                                           data_home),
                              0);
        std::string const logs = ReadLogs(data_home);
        if (row.data_home_is_a_file) {
            EXPECT_EQ(logs, "");
            continue;
        }
        // The first lines a support person reads: this build, the system, and the server's host alone.
        DynamicString const endpoint = DownloadLinkEndpoint(GeneralPurposeAllocator::Instance());
        std::string const host = test::Text(AddressHost(endpoint.Items()));
        for (std::string const& line :
             {std::string("Operating System: "), std::string("| Sabrel Installer v") + installer_version + "\n",
              std::string("| Operating system: "), "| Download-link server: " + host + "\n"})
            EXPECT_NE(logs.find(line), std::string::npos) << line << " in\n" << logs;
        EXPECT_EQ(logs.find("hv_download_link_server"), std::string::npos) << logs;
    }
}

// Workers are detached and never joined: ending the process must neither run destructors under a worker that
// still uses the error list, the component list, the loggers or the scheduler, nor lose what was logged.
TEST(InstallerApp, EndingWhileAWorkerRunsIsSafeAndKeepsTheLog) {
    std::string const data_home = FreshFolder("worker");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int const exit_code = test::RunInChildProcess([&data_home] {
            StartWatchdog();
            KnownFoldersBelow(data_home);
            auto logger = RotatingFileLogger::Create("Halvorn/Logs"_s);
            Require(!logger.HasError());
            AddLogger(logger.ReleaseValue());

            Thread worker;
            worker.Start(
                [] {
                    ScheduledCallback tick;
                    tick.ScheduleOrRestartCallback(1, true, [] { AddError(DynamicString("tick"_s)); });
                    for (u64 i = 0;; ++i) {
                        AddError(Format("Failed attempt {}"_s, i));
                        Log("worker still running"_s, LogLevel::Info);
                        if (i % 64 == 0) ClearErrors();
                        if (components.size < 16) components.Emplace();
                    }
                },
                "Installer Thread"_s);
            worker.Detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            Log("the last line before the end"_s, LogLevel::Info);
            EndInstallerProcess();
        });
        EXPECT_EQ(exit_code, 0);
    }
    std::string const logs = ReadLogs(data_home);
    EXPECT_NE(logs.find("the last line before the end"), std::string::npos);
}

// Set before the child process is made: the address of a file that arrives slowly, and the child's install and
// Downloads folders.
std::string g_slow_download_url;
std::string g_install_folder;
std::string g_downloads_folder;

// A cancelled installation keeps its partial download in a folder of its own in Downloads, for a Retry to continue.
// Finish ends the process without a Retry: the folder stays with the part and the journal that lists it, for the next
// process, which finds its owner ended. The finished page said so; the user's own files stay as they were.
TEST(InstallerApp, FinishKeepsThePartialDownloadsForTheNextRun) {
    test::TestServer server;
    ASSERT_TRUE(server.Start());
    installer_test::SignInAt(server);
    g_slow_download_url = server.Url("/files/Sabrel.dll?size=3000000&fault=trickle&trickle_bytes=16384&trickle_ms=20");
    std::string const data_home = FreshFolder("finish-after-cancel");
    g_install_folder = data_home + "/install";
    std::string const downloads = data_home + "/Downloads";
    g_downloads_folder = downloads;
    std::filesystem::create_directories(downloads);
    std::ofstream(downloads + "/mine.txt") << "the user's own";

    EXPECT_INSTALLER_EXIT(
        RunInstaller(
            [](InstallerWizard& wizard) {
                install_locations[0] = DynamicString(test::S(g_install_folder), GeneralPurposeAllocator::Instance());
                Component& component = components.Emplace();
                Assign(component.url, test::S(g_slow_download_url));
                Assign(component.file_name, "Sabrel.dll"_s);
                component.location = &install_locations[0];
                wizard.ShowPage(wizard.GetPage(4), true);
                auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (wizard.installer.progress.load() == 0.0 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                wizard.installer.cancel.store(true);
                while (wizard.installer.state.load() == WorkerState::Running && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                Require(wizard.installer.state.load() == WorkerState::Failed);
                std::error_code error;
                auto const kept = std::filesystem::file_size(
                    g_downloads_folder + "/Sabrel Installer downloads/0/Sabrel.dll.download", error);
                Require(!error && kept > 0);
                KeptForTheNextRun const told = DownloadsKeptForTheNextRun();
                Require(told.bytes == kept && test::WithSlashes(test::Text(told.folder)) ==
                                                  test::WithSlashes(g_downloads_folder + "/Sabrel Installer downloads"));
                // The finished page of a success shows no modal dialog that would hold the drive.
                wizard.installer.state = WorkerState::Succeeded;
                wizard.ShowPage(wizard.GetPage(5), true);
                Click(wizard.FindWindow(wxID_FORWARD));
                std::_Exit(k_finish_returned);
            },
            data_home),
        0);

    std::set<std::string> left;
    for (auto const& item : std::filesystem::recursive_directory_iterator(downloads))
        left.insert(std::filesystem::relative(item.path(), downloads).generic_string());
    EXPECT_EQ(left, (std::set<std::string> {"mine.txt", "Sabrel Installer downloads", "Sabrel Installer downloads/0",
                                            "Sabrel Installer downloads/0/Sabrel.dll.download",
                                            "Sabrel Installer downloads/journal.json"}));
    EXPECT_EQ(test::ReadText(downloads + "/mine.txt"), "the user's own");
    auto const journal = ReadJournal(test::S(downloads + "/Sabrel Installer downloads"));
    ASSERT_TRUE(journal.HasValue());
    EXPECT_FALSE(ProcessIsRunning(journal->owner)) << "the journal names a process that still runs";
    ASSERT_EQ(journal->downloads.size, 1u);
    EXPECT_EQ(test::Text(journal->downloads[0].destination), "0/Sabrel.dll");
    EXPECT_EQ(journal->downloads[0].state, JournaledState::PartWay);
    EXPECT_FALSE(journal->downloads[0].validator.size == 0) << "the part cannot be continued without its validator";
}

// Set before the child process is made: where the child writes the moment the session ends.
std::string g_session_end_moment_file;

bool AQuestionIsOpenBesides(const InstallerWizard& wizard) {
    for (wxWindow* window : wxTopLevelWindows)
        if (window != &wizard && window->IsShown() && dynamic_cast<wxDialog*>(window)) return true;
    return false;
}

// The end of the session (on Windows the toolkit's event for WM_ENDSESSION) comes while a download runs and Cancel's
// question is open: the installation stops as Cancel stops it, nothing is asked, and the process ends with exit
// code 0 within the wait for the run. Before, the toolkit closed the window and ended through exit(), running
// destructors under the workers.
TEST(InstallerApp, TheEndOfTheSessionStopsTheInstallationWithoutAskingAndEndsTheProcess) {
    test::TestServer server;
    ASSERT_TRUE(server.Start());
    installer_test::SignInAt(server);
    g_slow_download_url = server.Url("/files/Sabrel.dll?size=3000000&fault=trickle&trickle_bytes=16384&trickle_ms=200");
    std::string const data_home = FreshFolder("session-end");
    g_install_folder = data_home + "/install";
    g_session_end_moment_file = data_home + "/session end moment";

    EXPECT_INSTALLER_EXIT(
        RunInstaller(
            [](InstallerWizard& wizard) {
                install_locations[0] = DynamicString(test::S(g_install_folder), GeneralPurposeAllocator::Instance());
                Component& component = components.Emplace();
                Assign(component.url, test::S(g_slow_download_url));
                Assign(component.file_name, "Sabrel.dll"_s);
                component.file_size = 3000000;
                component.location = &install_locations[0];
                wizard.ShowPage(wizard.GetPage(4), true);
                auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (wizard.installer.progress.load() == 0.0 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                Require(wizard.installer.state.load() == WorkerState::Running);
                // Runs in the question's own loop, once it is open.
                wxTheApp->CallAfter([&wizard] {
                    Require(AQuestionIsOpenBesides(wizard));
                    std::ofstream(g_session_end_moment_file)
                        << std::chrono::steady_clock::now().time_since_epoch().count();
                    wxCloseEvent event(wxEVT_END_SESSION, wxID_ANY);
                    event.SetEventObject(wxTheApp);
                    event.SetCanVeto(false);
                    wxTheApp->SafelyProcessEvent(event);
                    std::_Exit(k_finish_returned);
                });
                Click(wizard.FindWindow(wxID_CANCEL));
                std::_Exit(k_finish_returned);
            },
            data_home),
        0);
    auto const ended = std::chrono::steady_clock::now();

    std::ifstream moment_file(g_session_end_moment_file);
    std::chrono::steady_clock::rep moment = 0;
    ASSERT_TRUE(static_cast<bool>(moment_file >> moment));
    EXPECT_LT(ended - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(moment)),
              std::chrono::milliseconds(k_end_wait_limit_ms));
    std::string const logs = ReadLogs(data_home);
    for (char const* line : {"Asked to end by the end of the session", "The installation stops as Cancel stops it",
                             "Installation was cancelled"})
        EXPECT_NE(logs.find(line), std::string::npos) << line << " in\n" << logs;
    EXPECT_EQ(logs.find("did not stop within"), std::string::npos) << logs;
}

using installer_test::CommandOutput;

// Every value of the text member `name` in dunstctl's JSON listing of notifications.
std::vector<std::string> NotificationTexts(const std::string& listing, const std::string& name) {
    std::regex const member("\"" + name + "\"\\s*:\\s*\\{\\s*\"type\"\\s*:\\s*\"[a-z]\",\\s*\"data\"\\s*:\\s*\"?([^\"]*)\"?\\s*\\}");
    std::vector<std::string> values;
    for (std::sregex_iterator i(listing.begin(), listing.end(), member), end; i != end; ++i)
        values.push_back((*i)[1].str());
    return values;
}

// Set by this test for the copy of the program it runs under a session bus of its own.
constexpr char k_session_bus_variable[] = "HV_TEST_OWN_SESSION_BUS";

// A finished installation tells the desktop. The notification goes through the desktop's notification service,
// so this test runs itself again under a session bus of its own (dbus-run-session) with a real notification
// daemon (dunst) on the test's display, and asks that daemon what it was given.
TEST(InstallerNotification, ASuccessfulInstallationNotifiesTheDesktop) {
    if (platform::NativePathFormat() == PathFormat::Windows)
        GTEST_SKIP() << "the notification service checked here is the Linux desktop's, on the D-Bus session bus";
    testing::TestInfo const* const test = testing::UnitTest::GetInstance()->current_test_info();
    std::string const filter = std::string(test->test_suite_name()) + "." + test->name();
    if (!std::getenv(k_session_bus_variable)) {
        std::string const daemon_log = FreshFolder("notification-daemon") + "/dunst.log";
        std::string const command =
            "dbus-run-session -- sh -c 'dunst >\"$1\" 2>&1 & daemon=$!; " + std::string(k_session_bus_variable) +
            "=1 \"$2\" --gtest_filter=\"$3\"; status=$?; kill $daemon; exit $status' sh '" + daemon_log +
            "' '" + std::filesystem::read_symlink("/proc/self/exe").string() + "' '" + filter + "'";
        int const status = std::system(command.c_str());
        // The wait status is 0 only for a normal exit with code 0.
        EXPECT_EQ(status, 0) << command << " ended with " << status << "; the daemon said: " << CommandOutput("cat '" + daemon_log + "'");
        return;
    }

    // The daemon owns its name once it is ready; a notification sent before then would start a second one.
    std::string const has_owner = "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                  "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications";
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
        ready = CommandOutput(has_owner).find("boolean true") != std::string::npos;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(ready) << "no notification daemon on the session bus";

    EXPECT_INSTALLER_EXIT(RunInstaller(
                              [](InstallerWizard& wizard) {
                                  wizard.installer.state = WorkerState::Succeeded;
                                  wizard.ShowPage(wizard.GetPage(5), true);
                                  Click(wizard.FindWindow(wxID_FORWARD));
                              },
                              FreshFolder("notification")),
                          0);

    // Still on the desktop after the installer has ended, with the toolkit's automatic time-out.
    EXPECT_EQ(CommandOutput("dunstctl count displayed"), "1\n");
    // The daemon lists a notification's texts only once it has been closed.
    CommandOutput("dunstctl close-all");
    std::string const listing = CommandOutput("dunstctl history");
    using Texts = std::vector<std::string>;
    EXPECT_EQ(NotificationTexts(listing, "summary"), Texts {"Halvorn installation complete"}) << listing;
    EXPECT_EQ(NotificationTexts(listing, "body"), Texts {"Your products have been successfully installed."}) << listing;
    Texts const timeouts = NotificationTexts(listing, "timeout");
    ASSERT_EQ(timeouts.size(), 1u) << listing;
    // Zero would mean a notification that stays until the user closes it.
    EXPECT_GT(std::stoll(timeouts[0]), 0) << listing;
}

} // namespace
