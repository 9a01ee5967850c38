// The wizard window, driven through its real controls and events: navigation, the page-1 input, the component
// and folder tabs, the workers' update events on pages 2 and 4, the finished page with its dialog, Retry, Cancel,
// the per-handler scratch scope, the layout of page 3, and screenshots of every page.
#include "tests/installer/window_test_support.h"

#include <atomic>

#include <wx/checklst.h>
#include <wx/hyperlink.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <stb/stb_image.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_threading.h"
#include "installer/component.h"
#include "installer/display_texts.h"
#include "installer/error_list.h"
#include "installer/notify_window.h"
#include "installer/outside_requests.h"
#include "installer/toolkit_text.h"
#include "installer/web_addresses.h"
#include "installer/worker_state.h"
#include "installer/wizard.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_server.h"

using namespace HV;

namespace {

using installer_test::ResetProcessState;
using window_test::ExpectErrorDialog;
using window_test::PulseCountingGauge;
using window_test::Utf8;

std::string Text(String text) { return std::string(text.data ? text.data : "", text.size); }

wxDEFINE_EVENT(k_scratch_test_event, wxCommandEvent);

struct SampleComponent {
    const char* file_name;
    ComponentKind kind;
    u64 file_size;
    Optional<Version> version;
    InstallStatus status;
    Optional<u64> unpacked_size;
};

// A list as the preparer leaves it: two plug-ins, three libraries (one already installed, so unticked; one whose
// unpacked size the server did not tell) and presets, each kind with an existing install folder. Six make the
// component list taller than the notebook's share of page 3.
SampleComponent const k_sample_components[] = {
    {"Sabrel.dll", ComponentKind::Vst2_64bit, 13107200, Version {2, 0, 4, {}}, InstallStatus::Upgrade, {}},
    {"Strings Library.zip", ComponentKind::Library, 2147483648ull, {}, InstallStatus::AlreadyInstalled, 2684354560ull},
    {"Sabrel32.dll", ComponentKind::Vst2_32bit, 11534336, Version {2, 0, 4, {}}, InstallStatus::NotInstalled, {}},
    {"Keys Library.zip", ComponentKind::Library, 1610612736ull, {}, InstallStatus::NotInstalled, 1879048192ull},
    {"Factory Presets.zip", ComponentKind::Presets, 1536, {}, InstallStatus::NotInstalled, 4096},
    {"Percussion Library.zip", ComponentKind::Library, 1073741824ull, {}, InstallStatus::NotInstalled, {}},
};

// The sample list, or a longer one that repeats it.
void LoadSampleComponents(u64 count = std::size(k_sample_components)) {
    for (u64 i = 0; i < count; ++i) {
        auto const& sample = k_sample_components[i % std::size(k_sample_components)];
        auto const kind = (u32)sample.kind;
        if (!install_locations[kind]) {
            std::string const folder = test::TestHomeFolder() + "/install/" + Text(ComponentKindName(sample.kind));
            std::filesystem::create_directories(folder);
            install_locations[kind] = DynamicString(String {folder.data(), folder.size()});
        }
        Component component;
        Assign(component.file_name, FromNullTerminated(sample.file_name));
        AssignFormat(component.url, "https://127.0.0.1:1/files/{}"_s, component.file_name);
        component.unpacked_size = sample.unpacked_size;
        component.kind = sample.kind;
        component.file_size = sample.file_size;
        component.version = sample.version;
        component.status = sample.status;
        component.selected = sample.status != InstallStatus::AlreadyInstalled;
        component.location = &install_locations[kind];
        components.Append(std::move(component));
    }
}

// Counts the workers' update events that `wizard` handles while this lives; the wizard's own handler still gets
// each one.
class HandledUpdates {
  public:
    explicit HandledUpdates(InstallerWizard* wizard) : m_wizard(wizard) {
        m_wizard->Bind(wxEVT_THREAD, &HandledUpdates::Count, this, k_worker_update_event_id);
    }
    ~HandledUpdates() { m_wizard->Unbind(wxEVT_THREAD, &HandledUpdates::Count, this, k_worker_update_event_id); }
    HandledUpdates(const HandledUpdates&) = delete;
    HandledUpdates& operator=(const HandledUpdates&) = delete;

    int count = 0;

  private:
    void Count(wxThreadEvent& event) {
        ++count;
        event.Skip();
    }
    InstallerWizard* m_wizard;
};

// Runs `work` on a thread of its own, as the preparer and the installer run, and waits for it to end.
template <typename Work>
void RunAsWorker(Work&& work) {
    Thread worker;
    worker.Start([&work] { work(); }, "Test Worker"_s);
    worker.Join();
}

class WizardTest : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_TOOLKIT();
        // The program's loggers, so that the window shows and writes what the program's would.
        StartInstallerLogging();
        ResetProcessState();
        unexpected_dialogs.Register();
        CreateWizard();
    }
    void TearDown() override {
        if (signs_in) EndTheSignIn();
        DestroyWizard();
        unexpected_dialogs.Unregister();
        ResetProcessState();
    }
    static void TearDownTestSuite() {
        delete sign_in_server;
        sign_in_server = nullptr;
    }

    // For a test whose wizard reaches "Getting things ready", where the real preparer starts: it signs in at the
    // tools/ server (started on first use), which holds the request unanswered, so that the preparer keeps
    // running on the page while the test drives it.
    void SignInAtAServerThatHolds() {
        if (!sign_in_server) {
            sign_in_server = new test::TestServer;
            sign_in_server->Start();
        }
        ASSERT_NE(sign_in_server->Port(), 0) << "The test server is not running";
        installer_test::SignInAt(*sign_in_server);
        installer_test::HoldSignIns(*sign_in_server);
        signs_in = true;
    }
    // Ends the held sign-in as a server failure once the window has left "Getting things ready" (where the
    // failure would show its dialog), and forgets the failure's error.
    void EndTheSignIn() {
        if (wizard && CurrentPage() == 2) ShowPage(1);
        FinishTheSignIn(R"({"link": {"status": 503}})");
        window_test::PumpEvents();
        ClearErrors();
    }
    // Has the server answer the held sign-in as its configuration `answer` says, waits for the preparer thread to
    // end, and holds the next sign-in again.
    static void FinishTheSignIn(const std::string& answer) {
        installer_test::ReleaseSignIns(*sign_in_server, answer);
        installer_test::AwaitPreparerThreadEnd();
        installer_test::HoldSignIns(*sign_in_server);
    }
    // Whether the real preparer is waiting on the server's answer: its request has arrived and is held.
    static bool PreparerWaitsOnTheServer(size_t requests_before) {
        return installer_test::AwaitRequestCount(*sign_in_server, requests_before + 1) &&
               test::ThreadNamedRuns("Preparer thread");
    }

    void CreateWizard() {
        wizard = new InstallerWizard(nullptr);
        wizard->ShowPage(wizard->GetPage(0), true);
        wizard->Show();
        window_test::PumpEvents();
    }
    void DestroyWizard() {
        if (!wizard) return;
        installer_test::AwaitVolumeSurveysEnd();
        wizard->Destroy();
        wizard = nullptr;
        window_test::PumpEvents();
    }

    int CurrentPage() const {
        for (int i = 0; i < 6; ++i)
            if (wizard->GetCurrentPage() == wizard->GetPage(i)) return i;
        return -1;
    }
    // Shows page `index` as the window's own code does; the toolkit refuses to show the current page again.
    void ShowPage(int index) {
        if (CurrentPage() == index) wizard->ShowPage(wizard->GetPage(index == 0 ? 1 : 0), true);
        wizard->ShowPage(wizard->GetPage(index), true);
        window_test::PumpEvents();
    }

    // Shows page 4 as the window's own code does, without a run of the real installer: the record says Running,
    // which keeps the page from starting one, and the test plays the installer's part.
    void ShowPageWithTheTestAsInstaller() {
        wizard->installer.state = WorkerState::Running;
        ShowPage(4);
    }

    // The virtual display has no window manager to hand out the keyboard: it goes to the window under the pointer,
    // and only that window's controls get focus events. The pointer goes to the window's title text.
    void GiveTheWindowTheKeyboard() {
        wizard->Raise();
        window_test::PumpEvents();
        wxWindow* const title = wizard->GetCurrentPage()->GetChildren().front();
        EXPECT_TRUE(wxUIActionSimulator().MouseMove(title->GetScreenPosition() + wxPoint(5, 5)));
        window_test::PumpEvents();
    }

    wxButton* Button(wxWindowID id) const { return dynamic_cast<wxButton*>(wizard->FindWindow(id)); }
    static void Click(wxWindow* button) {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
        window_test::PumpEvents();
    }
    static void PressEnter(wxTextCtrl* control) {
        wxCommandEvent event(wxEVT_TEXT_ENTER, control->GetId());
        event.SetEventObject(control);
        event.SetString(control->GetValue());
        control->GetEventHandler()->ProcessEvent(event);
        window_test::PumpEvents();
    }
    wxCheckListBox* ComponentList() const {
        return dynamic_cast<wxCheckListBox*>(wxWindow::FindWindowByName("listBox", wizard->component_panel));
    }
    // The user ticks or unticks item `index`.
    void Toggle(int index, bool ticked) {
        wxCheckListBox* list = ComponentList();
        list->Check((unsigned)index, ticked);
        wxCommandEvent event(wxEVT_CHECKLISTBOX, list->GetId());
        event.SetEventObject(list);
        event.SetInt(index);
        list->GetEventHandler()->ProcessEvent(event);
        window_test::PumpEvents();
    }

    // Sets a worker's state on a worker thread and posts the update event from there, as the worker does after
    // each change, then lets the window handle it.
    void PostUpdate(std::atomic<WorkerState>& state, WorkerState value) {
        RunAsWorker([&] {
            state.store(value, std::memory_order_relaxed);
            NotifyWindow(wizard);
        });
        window_test::PumpEvents();
    }
    ExpectErrorDialog ErrorDialog(std::string caption, std::string message) const {
        return ExpectErrorDialog(wizard, std::move(caption), std::move(message));
    }

    // Handles the window's events until page `page` shows, for at most a minute.
    bool AwaitPage(int page) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (CurrentPage() != page && std::chrono::steady_clock::now() < deadline) {
            window_test::PumpEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return CurrentPage() == page;
    }
    // Signs in with a ticket at `server` as the user does, with the real preparer, then places every kind's install
    // folder below the test's folder `name` (made as the preparer makes the folders it proposes) and ticks exactly
    // the items `ticked` on page 3. Returns that folder.
    // `sign_in` submits page 1 instead of the ticket, when given.
    std::string SignInAndTick(const test::TestServer& server, const std::string& name, std::vector<unsigned> ticked,
                              const std::function<void()>& sign_in = {}) {
        installer_test::SignInAt(server);
        ShowPage(1);
        if (sign_in) {
            sign_in();
        } else {
            wizard->ticket_text->SetValue("TICKET-1234");
            Click(wizard->ticket_submit);
        }
        EXPECT_TRUE(AwaitPage(3)) << ::testing::PrintToString(installer_test::Errors());
        installer_test::AwaitPreparerThreadEnd();
        std::string const folder = test::TestHomeFolder() + "/" + name;
        installer_test::PlaceEveryKindBelow(folder);
        for (u32 kind = 0; kind < k_component_kind_count; ++kind)
            std::filesystem::create_directories(installer_test::KindFolder(folder, (ComponentKind)kind));
        for (unsigned i = 0; i < ComponentList()->GetCount(); ++i)
            Toggle((int)i, std::find(ticked.begin(), ticked.end(), i) != ticked.end());
        return folder;
    }
    // Serves at `server` the catalogue whose third item is the library, the library's archive with the fault that
    // `fault_for` makes from the archive's size, then signs in and ticks only the library, as SignInAndTick.
    struct LibraryRun {
        std::string folder;
        u64 size;
    };
    LibraryRun ServeLibraryWithFaultAndTick(const test::TestServer& server, const std::string& name,
                                            const std::function<std::string(u64 size)>& fault_for) {
        installer_test::ServeLibrary(server, false);
        u64 const size = std::filesystem::file_size(server.Folder() + "/files/Strings Library.zip");
        server.WriteConfig(installer_test::InstallConfig(R"("faults": {"Strings Library.zip": )" + fault_for(size) + "}"));
        return {SignInAndTick(server, name, {2}), size};
    }
    // The totals page 3 shows once `ready` accepts them, after the window has handled the volume surveys' updates
    // for at most a minute.
    std::string AwaitTotals(const std::function<bool(const std::string&)>& ready) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string text;
        for (;;) {
            window_test::PumpEvents();
            text = Utf8(wizard->totals_label);
            if (ready(text) || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The label shows those lines, wrapped to the page.
        auto const flat = [](const std::string& lines) {
            std::string one_line;
            for (size_t i = 0; i < lines.size(); ++i) {
                // A size's number and unit are held together by a no-break space.
                bool const no_break_space = lines.compare(i, 2, "\u00a0") == 0;
                one_line += no_break_space || lines[i] == '\n' ? ' ' : lines[i];
                if (no_break_space) ++i;
            }
            return one_line;
        };
        EXPECT_EQ(flat(Utf8(wizard->totals_text->GetLabelText())), flat(text));
        return text;
    }
    // Page 3 with the libraries' folder chosen on a volume too small for them, where one can be mounted: the page
    // says so before Install. The folder goes back to where it was, and the volume away, once the picture is taken.
    template <typename Capture>
    void CaptureTheLibrariesOnASmallVolume(const Capture& capture) {
        std::string const small = test::TestHomeFolder() + "/small libraries";
        std::filesystem::create_directories(small);
        test::SmallVolume const volume(small, 64 << 20);
        if (!volume.mounted) return;
        wxDirPickerCtrl* const picker = wizard->selectors[1]->picker;
        wxString const before = picker->GetPath();
        auto const choose = [&](const wxString& folder) {
            picker->SetPath(folder);
            wxFileDirPickerEvent event(wxEVT_DIRPICKER_CHANGED, picker, picker->GetId(), picker->GetPath());
            picker->GetEventHandler()->ProcessEvent(event);
        };
        choose(wxString::FromUTF8(small));
        AwaitTotals([](const std::string& text) { return text.find("not enough space") != std::string::npos; });
        capture("3_ready_not_enough_space");
        choose(before);
        installer_test::AwaitVolumeSurveysEnd();
    }
    // The installer thread posts its last update after its final state: the test ends once the thread has.
    static void AwaitInstallerThreadEnd() {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (test::ThreadNamedRuns("Installer Thread") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        window_test::PumpEvents();
    }

    // The log file the program's loggers write, and its text so far with "\n" line ends (the file is written in
    // text mode, so Windows ends its lines with "\r\n").
    static std::string LogFile() { return Text(RegisteredLogFile().Items()); }
    static std::string LogText() {
        FlushLoggers();
        std::string text = test::ReadFileContent(LogFile()).value_or("");
        std::erase(text, '\r');
        return text;
    }
    // What the finished page shows after a failure with the error list `errors`.
    static std::string FailedDetails(const std::string& errors) {
        return errors + "\nIf you contact Halvorn's support, please send the installer's log:\n" + LogFile() + "\n";
    }

    InstallerWizard* wizard = nullptr;
    window_test::UnexpectedDialogs unexpected_dialogs;
    bool signs_in = false;
    static inline test::TestServer* sign_in_server = nullptr;
};

TEST_F(WizardTest, TitleHelpButtonPageChainAndTicketLink) {
    EXPECT_EQ(Utf8(wizard->GetTitle()), "Sabrel Installer v1.0.0-Beta2");
    EXPECT_NE(Button(wxID_HELP), nullptr);
    ASSERT_EQ(wizard->pages.size(), 6u);
    EXPECT_EQ(wizard->GetPage(0)->GetPrev(), nullptr);
    EXPECT_EQ(wizard->GetPage(5)->GetNext(), nullptr);
    for (int i = 0; i + 1 < 6; ++i) {
        EXPECT_EQ(wizard->GetPage(i)->GetNext(), wizard->GetPage(i + 1));
        EXPECT_EQ(wizard->GetPage(i + 1)->GetPrev(), wizard->GetPage(i));
    }
    auto* link = dynamic_cast<wxHyperlinkCtrl*>(wxWindow::FindWindowByName("hyperlink", wizard->GetPage(1)));
    ASSERT_NE(link, nullptr);
    std::string const address = Utf8(link->GetURL());
    EXPECT_TRUE(address.starts_with("https://")) << address;
    EXPECT_TRUE(address.ends_with("/knowledge-base/sabrel/download-tickets/")) << address;
    EXPECT_TRUE(Utf8(wizard->licence_text->GetValue()).starts_with("Terms for using our products\n"));
}

// Help opens the knowledge base in the browser through xdg-open. Where none can be started (xdg-open missing, or
// finding no program for the address), the user is given the address instead; where it opens, nothing shows.
class HelpTest : public WizardTest {
  protected:
    void SetUp() override {
        WizardTest::SetUp();
        // Windows' side, ShellExecuteW failing, is tested with the threading unit: wine hands a web address to a
        // browser of its own, which cannot be made to fail on demand.
        if (platform::NativePathFormat() == PathFormat::Windows)
            GTEST_SKIP() << "the browser is started by xdg-open on Linux only";
        bin = test::TestHomeFolder() + "/help-bin";
        std::filesystem::remove_all(bin);
        std::filesystem::create_directories(bin);
        char const* const path = std::getenv("PATH");
        saved_path = path ? path : "";
    }
    // The shell thread reads PATH when it starts the program, so it ends before PATH is put back.
    void TearDown() override {
        AwaitShellThreadEnd();
        if (saved_path) test::SetEnvironment("PATH", saved_path);
        WizardTest::TearDown();
    }
    // A stand-in xdg-open, alone in PATH, that runs `body`; none at all for an empty body.
    void UseXdgOpen(const std::string& body) const {
        std::filesystem::remove(bin + "/xdg-open");
        if (!body.empty()) {
            std::ofstream(bin + "/xdg-open") << "#!/bin/sh\n" << body << "\n";
            std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
        }
        test::SetEnvironment("PATH", bin);
    }
    static void AwaitShellThreadEnd() {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (test::ThreadNamedRuns("WindowsShellExecute") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_FALSE(test::ThreadNamedRuns("WindowsShellExecute"));
    }
    // Help pressed and the shell thread's report, if any, handled.
    void PressHelp() {
        Click(Button(wxID_HELP));
        AwaitShellThreadEnd();
        window_test::PumpEvents();
    }

    std::string bin;
    std::optional<std::string> saved_path;
};

TEST_F(HelpTest, WithoutABrowserTheAddressIsShown) {
    struct Row {
        const char* name;
        std::string xdg_open;
        bool dialog;
    };
    Row const rows[] = {
        {"xdg-open missing", "", true},
        {"no program for the address", "exit 3", true},
        {"the browser failed to start", "exit 4", true},
        {"the browser opens", "exit 0", false},
    };
    std::string const address = Text(KnowledgeBaseAddress());
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        UseXdgOpen(row.xdg_open);
        if (row.dialog) {
            wxTEST_DIALOG(PressHelp(), ErrorDialog("Help", "Could not open your web browser. The help pages are at " +
                                                               address)
                                           .Showing(wxOK | wxICON_WARNING));
        } else {
            PressHelp();
        }
        EXPECT_EQ(CurrentPage(), 0);
    }
    EXPECT_NE(LogText().find("| Warning Could not open the help pages at " + address + " in a web browser: "),
              std::string::npos);
}

// The browser may take its time to fail (xdg-open waits for it): by then the window may have gone, and the report
// must not reach it.
TEST_F(HelpTest, AFailureAfterTheWindowHasGoneShowsNothing) {
    std::string const release = bin + "/release";
    UseXdgOpen("while [ ! -e '" + release + "' ]; do sleep 0.01; done\nexit 3");
    Click(Button(wxID_HELP));
    ASSERT_TRUE(test::ThreadNamedRuns("WindowsShellExecute"));
    DestroyWizard();
    std::ofstream(release).close();
    AwaitShellThreadEnd();
    window_test::PumpEvents();
    CreateWizard();
    window_test::PumpEvents();
}

// The window can be minimised during a long download: the toolkit asks the window manager for the function and
// its button in the window's Motif hints (read with xprop, as a window manager reads them: the virtual display has
// none to ask), and the window is nobody's transient nor kept out of the taskbar, so that it can be brought back.
TEST_F(WizardTest, TheWindowAsksTheWindowManagerForAMinimiseButton) {
    if (platform::NativePathFormat() == PathFormat::Windows)
        GTEST_SKIP() << "the hints checked here are GTK's; program_windows_tests reads the Windows frame's style";
    // A title of its own, so that xprop finds this window among any others on the display.
    std::string const title = "Sabrel Installer window hints " + std::to_string(wxGetProcessId());
    wizard->SetTitle(wxString::FromUTF8(title));
    window_test::PumpEvents();
    std::string const output = installer_test::CommandOutput("xprop -name '" + title +
                                                             "' _MOTIF_WM_HINTS WM_TRANSIENT_FOR _NET_WM_STATE 2>&1");
    std::smatch hints;
    ASSERT_TRUE(std::regex_search(output, hints, std::regex(R"(_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (\w+), (\w+), (\w+))")))
        << output;
    unsigned long const flags = std::stoul(hints[1], nullptr, 0);
    unsigned long const functions = std::stoul(hints[2], nullptr, 0);
    unsigned long const decorations = std::stoul(hints[3], nullptr, 0);
    // The Motif window manager's bits: which fields are set, then each field's function and decoration bits (where
    // "all" means every one but those listed).
    constexpr unsigned long k_functions_set = 1, k_decorations_set = 2;
    constexpr unsigned long k_all = 1, k_function_minimise = 8, k_decoration_minimise = 32;
    auto const offers = [](unsigned long bits, unsigned long bit) { return ((bits & k_all) != 0) != ((bits & bit) != 0); };
    ASSERT_TRUE(flags & k_functions_set) << output;
    EXPECT_TRUE(offers(functions, k_function_minimise)) << output;
    if (flags & k_decorations_set) {
        EXPECT_TRUE(offers(decorations, k_decoration_minimise)) << output;
    }
    EXPECT_NE(output.find("WM_TRANSIENT_FOR:  not found"), std::string::npos) << output;
    EXPECT_EQ(output.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << output;
}

TEST_F(WizardTest, NavigationButtonsOnEachPage) {
    struct Row {
        int page;
        WorkerState installer_state;
        const char* next_label;
        bool next_enabled;
        const char* back_label;
        bool back_enabled;
    };
    Row const rows[] = {
        {0, WorkerState::Idle, "Next >", true, "< Back", false},
        {1, WorkerState::Idle, "Next >", false, "< Back", true},
        {2, WorkerState::Idle, "Next >", false, "< Back", false},
        // Without components there is nothing to install.
        {3, WorkerState::Idle, "Install", false, "< Back", false},
        // Running: the test, not a real installer, plays the installer on page 4.
        {4, WorkerState::Running, "Next >", false, "< Back", false},
        {5, WorkerState::Succeeded, "Finish", true, "< Back", false},
        {5, WorkerState::Failed, "Finish", true, "Retry", true},
    };
    SignInAtAServerThatHolds();
    for (auto const& row : rows) {
        wizard->installer.state = row.installer_state;
        if (row.installer_state == WorkerState::Failed) {
            // The empty error list makes an empty message.
            wxTEST_DIALOG(ShowPage(row.page), ErrorDialog("Installation Failed", ""));
        } else {
            ShowPage(row.page);
        }
        SCOPED_TRACE(testing::Message() << "page " << row.page);
        ASSERT_EQ(CurrentPage(), row.page);
        EXPECT_EQ(Utf8(Button(wxID_FORWARD)->GetLabelText()), row.next_label);
        EXPECT_EQ(Button(wxID_FORWARD)->IsEnabled(), row.next_enabled);
        EXPECT_EQ(Utf8(Button(wxID_BACKWARD)->GetLabelText()), row.back_label);
        EXPECT_EQ(Button(wxID_BACKWARD)->IsEnabled(), row.back_enabled);
        if (row.page == 2) EndTheSignIn();
    }
}

TEST_F(WizardTest, ShowingTheInstallingPageResetsItsProgress) {
    wizard->install_gauge->SetValue(40);
    ShowPageWithTheTestAsInstaller();
    EXPECT_EQ(Utf8(wizard->component_list_text->GetLabel()), "");
    EXPECT_EQ(wizard->install_gauge->GetValue(), 0);
    EXPECT_EQ(Utf8(wizard->status_text->GetLabel()), "Preparing...");
}

// What the preparer's update events do on "Getting things ready", each posted from a worker thread after the
// state is set, as the preparer posts them. The real preparer meanwhile waits on the server and sends its own
// updates every 50 ms, which the record's state decides as well.
TEST_F(WizardTest, PreparerUpdatesOnTheGettingReadyPage) {
    struct Row {
        const char* name;
        WorkerState state;
        std::vector<const char*> errors;
        int page_after;
        // Per update handled.
        int pulses;
        // The "Error" dialog's message; none when null.
        const char* dialog;
    };
    Row const rows[] = {
        {"not started", WorkerState::Idle, {}, 2, 0, nullptr},
        {"running", WorkerState::Running, {}, 2, 1, nullptr},
        {"one failure", WorkerState::Failed, {"Invalid download ticket"}, 1, 0, "Invalid download ticket\n"},
        {"two failures", WorkerState::Failed, {"Incorrect username or password", "Bad response from server: x"},
         1, 0, "Error 1. Incorrect username or password\nError 2. Bad response from server: x\n"},
        {"succeeded", WorkerState::Succeeded, {}, 3, 0, nullptr},
    };
    SignInAtAServerThatHolds();
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        ClearErrors();
        wizard->preparer.state = WorkerState::Idle;
        ShowPage(1);
        wizard->email_text->SetValue("user@example.com");
        wizard->password_text->SetValue("secret");
        wizard->ticket_text->SetValue("T-1234");
        ShowPage(2);
        auto* const gauge = new PulseCountingGauge(wizard->prepare_gauge);
        wizard->prepare_gauge = gauge;
        HandledUpdates handled(wizard);

        auto const fail_and_post = [&] {
            RunAsWorker([&] {
                for (const char* error : row.errors)
                    AddError(DynamicString(FromNullTerminated(error)));
                // The list comes before the state that says it is there.
                if (row.state == WorkerState::Succeeded) LoadSampleComponents();
                wizard->preparer.state.store(row.state, std::memory_order_relaxed);
                NotifyWindow(wizard);
            });
            window_test::PumpEvents();
        };
        if (row.dialog) {
            wxTEST_DIALOG(fail_and_post(), ErrorDialog("Error", row.dialog));
        } else {
            fail_and_post();
        }
        EXPECT_EQ(CurrentPage(), row.page_after);
        EXPECT_GE(handled.count, 1);
        EXPECT_EQ(gauge->pulses, row.pulses * handled.count);
        // Back on page 1 after a failure, what the user typed is still there for a second submit.
        EXPECT_EQ(Utf8(wizard->email_text->GetValue()), "user@example.com");
        EXPECT_EQ(Utf8(wizard->password_text->GetValue()), "secret");
        EXPECT_EQ(Utf8(wizard->ticket_text->GetValue()), "T-1234");
        if (row.page_after == 1) {
            EXPECT_TRUE(wizard->ticket_submit->IsEnabled());
            EXPECT_TRUE(wizard->account_submit->IsEnabled());
        }
        if (row.page_after == 3) {
            ASSERT_NE(ComponentList(), nullptr);
            EXPECT_EQ(components.size, std::size(k_sample_components));
            EXPECT_EQ(ComponentList()->GetCount(), (unsigned)components.size);
            EXPECT_EQ(Utf8(Button(wxID_FORWARD)->GetLabelText()), "Install");
        }
        EndTheSignIn();
    }
}

// While the preparer waits on the server, every one of its 50 ms updates moves the gauge on by one pulse.
TEST_F(WizardTest, TheGettingReadyGaugePulsesOncePerUpdate) {
    SignInAtAServerThatHolds();
    size_t const requests_before = sign_in_server->Requests().size();
    ShowPage(2);
    ASSERT_TRUE(PreparerWaitsOnTheServer(requests_before));
    auto* const gauge = new PulseCountingGauge(wizard->prepare_gauge);
    wizard->prepare_gauge = gauge;
    HandledUpdates handled(wizard);
    EXPECT_EQ(wizard->preparer.state.load(), WorkerState::Running);
    // More updates, from another thread, besides the preparer's own.
    constexpr int k_updates = 40;
    RunAsWorker([&] {
        for (int i = 0; i < k_updates; ++i)
            NotifyWindow(wizard);
    });
    window_test::PumpEvents();
    EXPECT_GE(handled.count, k_updates);
    EXPECT_EQ(gauge->pulses, handled.count);
    EXPECT_EQ(CurrentPage(), 2);
}

// What the installer's update events do on "Downloading and installing": the status line as plain text, the
// gauge at the percentage only strictly between 0 and 100, and the finished page once the installer has ended.
TEST_F(WizardTest, InstallerUpdatesOnTheInstallingPage) {
    struct Row {
        const char* name;
        WorkerState state;
        const char* status;
        double progress;
        int page_after;
        // -1: the gauge keeps the value it had.
        int gauge_value;
        int pulses;
    };
    constexpr int k_gauge_before = 12;
    Row const rows[] = {
        {"not started", WorkerState::Idle, "Preparing...", 50.0, 4, -1, 0},
        {"before the first download report", WorkerState::Running, "Preparing...", 0.0, 4, -1, 1},
        {"downloading", WorkerState::Running, "Downloading files... 25MB/200MB (3.4MB/s)", 12.99, 4, 12, 0},
        {"almost downloaded", WorkerState::Running, "Downloading files... 199MB/200MB (3.4MB/s)", 99.9, 4, 99, 0},
        {"just started downloading", WorkerState::Running, "Downloading files... 0MB/200MB (0.0MB/s)", 0.01, 4, 0, 0},
        // 100 is past the downloads, while the files are unpacked and moved: a pulse, never a full gauge.
        {"after the downloads", WorkerState::Running, "Installing files...", 100.0, 4, -1, 1},
        // An ampersand is shown, not taken as the mark of a keyboard shortcut.
        {"ampersand", WorkerState::Running, "Configuring settings & presets...", 100.0, 4, -1, 1},
        {"succeeded", WorkerState::Succeeded, "Configuring settings...", 100.0, 5, -1, 0},
    };
    LoadSampleComponents();
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        ShowPageWithTheTestAsInstaller();
        auto* const gauge = new PulseCountingGauge(wizard->install_gauge);
        wizard->install_gauge = gauge;
        gauge->SetValue(k_gauge_before);

        RunAsWorker([&] {
            {
                SpinLockGuard const guard(wizard->installer.status_lock);
                Assign(wizard->installer.status, FromNullTerminated(row.status));
            }
            wizard->installer.progress.store(row.progress, std::memory_order_relaxed);
            wizard->installer.state.store(row.state, std::memory_order_relaxed);
            NotifyWindow(wizard);
        });
        window_test::PumpEvents();

        EXPECT_EQ(CurrentPage(), row.page_after);
        EXPECT_EQ(gauge->pulses, row.pulses);
        EXPECT_EQ(gauge->set_value, row.gauge_value < 0 ? k_gauge_before : row.gauge_value);
        if (row.page_after == 4 && row.state == WorkerState::Running) {
            EXPECT_EQ(Utf8(wizard->status_text->GetLabelText()), row.status);
        }
    }
}

TEST_F(WizardTest, AFailedInstallationShowsTheFinishedPageAndItsDialog) {
    ShowPageWithTheTestAsInstaller();
    auto const fail = [&] {
        RunAsWorker([&] {
            AddError(DynamicString("Failed to download Strings Library"_s));
            AddError(DynamicString("Failed to install Sabrel"_s));
            wizard->installer.state.store(WorkerState::Failed, std::memory_order_relaxed);
            NotifyWindow(wizard);
        });
        window_test::PumpEvents();
    };
    wxTEST_DIALOG(fail(), ErrorDialog("Installation Failed",
                                      "Error 1. Failed to download Strings Library\nError 2. Failed to install Sabrel\n"));
    EXPECT_EQ(CurrentPage(), 5);
}

// Late updates find a page that is not theirs: a worker's last events can arrive after its page has been left,
// and a record may still hold a final state from an earlier run.
TEST_F(WizardTest, UpdatesOnOtherPagesDoNothing) {
    LoadSampleComponents();
    AddError(DynamicString("Invalid download ticket"_s));
    for (int const page : {0, 1, 3, 5}) {
        SCOPED_TRACE(testing::Message() << "page " << page);
        wizard->installer.state = WorkerState::Succeeded;
        ShowPage(page);
        wizard->install_gauge->SetValue(30);
        for (WorkerState const state : {WorkerState::Running, WorkerState::Failed, WorkerState::Succeeded}) {
            wizard->installer.state = state;
            PostUpdate(wizard->preparer.state, state);
            EXPECT_EQ(CurrentPage(), page);
        }
        EXPECT_EQ(wizard->install_gauge->GetValue(), 30);
    }
}

TEST_F(WizardTest, TheSucceededPageNamesEachInstalledComponentAndItsFolder) {
    LoadSampleComponents();
    ShowPage(3);
    // Unticked: not installed by this run, so not listed.
    Toggle(2, false);
    ShowPageWithTheTestAsInstaller();
    PostUpdate(wizard->installer.state, WorkerState::Succeeded);
    ASSERT_EQ(CurrentPage(), 5);

    EXPECT_EQ(Utf8(wizard->result_title->GetLabelText()), "✓ Installation succeeded");
    std::string result = Utf8(wizard->result_text->GetLabelText());
    // Wrapped to the page: the line breaks stand where spaces were.
    std::replace(result.begin(), result.end(), '\n', ' ');
    EXPECT_EQ(result, "Get started by opening the Sabrel plugin in your DAW. If your DAW was open during this "
                      "installation you may need to close and reopen it.");
    std::string expected_details;
    for (u64 const i : {0, 3, 4, 5})
        expected_details += Text(ComponentName(components[i]).Items()) + " installed to " +
                            test::Displayed(Text((*components[i].location)->Items())) + "\n";
    EXPECT_EQ(Utf8(wizard->details_text->GetValue()), expected_details);
    EXPECT_EQ(Utf8(Button(wxID_FORWARD)->GetLabelText()), "Finish");
    EXPECT_FALSE(Button(wxID_BACKWARD)->IsEnabled());
}

TEST_F(WizardTest, TheFailedPageListsTheErrorsAndOffersRetry) {
    struct Row {
        std::vector<const char*> errors;
        const char* text;
    };
    Row const rows[] = {
        {{"Installation was cancelled"}, "Installation was cancelled\n"},
        {{"Failed to download Sabrel", "Not enough disk space to install Strings Library"},
         "Error 1. Failed to download Sabrel\nError 2. Not enough disk space to install Strings Library\n"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.text);
        ClearErrors();
        for (const char* error : row.errors)
            AddError(DynamicString(FromNullTerminated(error)));
        wizard->installer.state = WorkerState::Failed;
        wxTEST_DIALOG(ShowPage(5), ErrorDialog("Installation Failed", row.text));
        EXPECT_EQ(Utf8(wizard->result_title->GetLabelText()), "❌ Installation failed");
        EXPECT_EQ(Utf8(wizard->result_text->GetLabelText()), "Please see the errors below.");
        EXPECT_EQ(Utf8(wizard->details_text->GetValue()), FailedDetails(row.text));
        EXPECT_EQ(Utf8(Button(wxID_BACKWARD)->GetLabelText()), "Retry");
        EXPECT_TRUE(Button(wxID_BACKWARD)->IsEnabled());
        EXPECT_EQ(Utf8(Button(wxID_FORWARD)->GetLabelText()), "Finish");
        EXPECT_TRUE(Button(wxID_FORWARD)->IsEnabled());
    }
}

// Cancel during the download, confirmed: the window stays, the installer sees the request and fails with its
// message, and the failure display follows with that message unnumbered.
TEST_F(WizardTest, CancelWhileDownloadingEndsInTheFailedPage) {
    ShowPageWithTheTestAsInstaller();
    // The worker reports its failure only once the test has seen that the cancel left page 4 in place: clicking
    // may handle queued events, and a failure reported at once would already have moved the page on.
    std::atomic<bool> may_report {false};
    Thread installer;
    installer.Start(
        [target = wizard, &may_report] {
            for (double progress = 1.0; !target->installer.cancel.load(std::memory_order_relaxed);
                 progress = progress < 99.0 ? progress + 1.0 : 1.0) {
                target->installer.progress.store(progress, std::memory_order_relaxed);
                NotifyWindow(target);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            while (!may_report.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            AddError(DynamicString("Installation was cancelled"_s));
            target->installer.state.store(WorkerState::Failed, std::memory_order_relaxed);
            NotifyWindow(target);
        },
        "Installer Thread"_s);
    window_test::PumpEvents();

    auto const cancel = [&] {
        Click(Button(wxID_CANCEL));
        EXPECT_EQ(CurrentPage(), 4) << "the cancel was not refused";
        EXPECT_TRUE(wizard->installer.cancel.load());
        may_report = true;
        installer.Join();
        window_test::PumpEvents();
    };
    wxTEST_DIALOG(cancel(), window_test::AnswerStopQuestion(wizard, wxID_YES),
                  ErrorDialog("Installation Failed", "Installation was cancelled\n"));
    EXPECT_TRUE(wizard->IsShown());
    EXPECT_EQ(CurrentPage(), 5);
    EXPECT_EQ(Utf8(wizard->details_text->GetValue()), FailedDetails("Installation was cancelled\n"));
}

// Cancel on page 4, by the Cancel button or by the window's close box (which the toolkit turns into the same
// Cancel), asks whether to stop. No goes on: the window stays, nothing is asked of the installer, and its updates
// move the page on as before. Yes asks the installer to stop. Once it has, a further Cancel asks nothing.
TEST_F(WizardTest, CancelOnTheInstallingPageAsksFirst) {
    struct Row {
        const char* name;
        std::function<void(InstallerWizard*)> cancel;
    };
    Row const rows[] = {
        {"the Cancel button", [](InstallerWizard* window) { Click(window->FindWindow(wxID_CANCEL)); }},
        {"the close box",
         [](InstallerWizard* window) {
             window->Close();
             window_test::PumpEvents();
         }},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        ShowPageWithTheTestAsInstaller();
        wizard->installer.cancel = false;

        wxTEST_DIALOG(row.cancel(wizard), window_test::AnswerStopQuestion(wizard, wxID_NO));
        ASSERT_TRUE(wizard->IsShown());
        EXPECT_EQ(CurrentPage(), 4);
        EXPECT_FALSE(wizard->installer.cancel.load());
        RunAsWorker([&] {
            {
                SpinLockGuard const guard(wizard->installer.status_lock);
                Assign(wizard->installer.status, "Installing files..."_s);
            }
            NotifyWindow(wizard);
        });
        window_test::PumpEvents();
        EXPECT_EQ(Utf8(wizard->status_text->GetLabelText()), "Installing files...");

        wxTEST_DIALOG(row.cancel(wizard), window_test::AnswerStopQuestion(wizard, wxID_YES));
        EXPECT_TRUE(wizard->installer.cancel.load());
        EXPECT_EQ(CurrentPage(), 4);
        // Asked once: the installer is stopping.
        row.cancel(wizard);
        EXPECT_TRUE(wizard->IsShown());
        EXPECT_EQ(CurrentPage(), 4);
    }
}

// The question stays open while the installer works on, and closes by itself, as No, when the installer ends
// meanwhile: the window then goes on to page 5 with the run's result, and never asks the installer to stop. A
// second Cancel while the question is open asks nothing more. The question is shown for real here, with its own
// modal loop, and the test plays the installer's part from inside that loop.
TEST_F(WizardTest, TheStopQuestionClosesByItselfWhenTheRunEnds) {
    LoadSampleComponents();
    ShowPageWithTheTestAsInstaller();

    // Lets the stop question show, once, and runs `while_open` inside its loop; any other dialog fails the test.
    class ShowTheQuestion final : public wxModalDialogHook {
      public:
        ShowTheQuestion(wxWindow* wizard, std::function<void()> while_open)
            : m_wizard(wizard), m_while_open(std::move(while_open)) {}
        int Enter(wxDialog* dialog) override {
            auto* question = dynamic_cast<wxGenericMessageDialog*>(dialog);
            if (!question) {
                ADD_FAILURE() << "unexpected dialog \"" << Utf8(dialog->GetTitle()) << "\"";
                return wxID_OK;
            }
            // The generic dialog's ShowModal calls the hooks, then the dialog's own ShowModal calls them again.
            if (question == open) return wxID_NONE;
            window_test::ExpectStopQuestion(question, m_wizard);
            if (++questions > 1) return wxID_NO;
            open = question;
            question->CallAfter(m_while_open);
            return wxID_NONE;
        }
        void Exit(wxDialog* dialog) override {
            if (dialog == open) open = nullptr;
        }
        int questions = 0;
        wxDialog* open = nullptr;

      private:
        wxWindow* m_wizard;
        std::function<void()> m_while_open;
    };
    std::string status_behind_the_question;
    ShowTheQuestion hook(wizard, [&] {
        // A second Cancel while the question is open.
        Click(Button(wxID_CANCEL));
        // The installer works on: the page behind the question follows, and the question stays.
        RunAsWorker([&] {
            {
                SpinLockGuard const guard(wizard->installer.status_lock);
                Assign(wizard->installer.status, "Configuring settings..."_s);
            }
            NotifyWindow(wizard);
        });
        window_test::PumpEvents();
        status_behind_the_question = Utf8(wizard->status_text->GetLabelText());
        EXPECT_NE(hook.open, nullptr) << "the question closed before the run ended";
        // The run ends.
        PostUpdate(wizard->installer.state, WorkerState::Succeeded);
    });
    // A question that never closes is closed after a while, so that the test ends.
    wxTimer watchdog;
    watchdog.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!hook.open) return;
        ADD_FAILURE() << "the question stayed open after the run had ended";
        hook.open->EndModal(wxID_CANCEL);
    });
    watchdog.StartOnce(20000);

    unexpected_dialogs.Unregister();
    hook.Register();
    Click(Button(wxID_CANCEL));
    hook.Unregister();
    unexpected_dialogs.Register();
    watchdog.Stop();

    EXPECT_EQ(hook.questions, 1);
    EXPECT_EQ(status_behind_the_question, "Configuring settings...");
    EXPECT_FALSE(wizard->installer.cancel.load());
    EXPECT_EQ(CurrentPage(), 5);
    EXPECT_EQ(Utf8(wizard->result_title->GetLabelText()), "✓ Installation succeeded");
}

// Windows asks the program whether the session may end: it may, and nothing asks the user anything, however far
// the installation has got.
TEST_F(WizardTest, TheEndOfTheSessionAsksNothing) {
    ShowPageWithTheTestAsInstaller();
    wxCloseEvent query(wxEVT_QUERY_END_SESSION);
    query.SetEventObject(wxTheApp);
    query.SetCanVeto(true);
    wxTheApp->ProcessEvent(query);
    window_test::PumpEvents();
    EXPECT_FALSE(query.GetVeto());
    EXPECT_TRUE(wizard->IsShown());
    EXPECT_EQ(CurrentPage(), 4);
}

// An update every 50 ms for a minute, as a long download sends: the handler's copies of the status line all go
// back, so the main thread's scratch use and the pages it holds end where they began.
TEST_F(WizardTest, AMinuteOfInstallerUpdatesLeavesTheScratchAllocatorAsItWas) {
    ShowPageWithTheTestAsInstaller();
    HandledUpdates handled(wizard);
    // One round first, so that what stays for the thread's life is already there: the region the scratch
    // allocator takes on its first use, and whatever the toolkit keeps.
    Assign(wizard->installer.status, "Preparing..."_s);
    PostUpdate(wizard->installer.state, WorkerState::Running);
    u64 const used_before = ScratchAllocator().Used();
    u64 const pages_before = PageAllocator::Instance().LiveBlockCount();
    handled.count = 0;

    constexpr int k_updates = 60 * 1000 / 50;
    constexpr int k_batch = 100;
    // Long enough that a copy of the status in scratch memory that was never given back would soon fill it.
    std::string const padding(200, '.');
    for (int batch = 0; batch < k_updates / k_batch; ++batch) {
        RunAsWorker([&] {
            for (int i = 0; i < k_batch; ++i) {
                int const n = batch * k_batch + i;
                {
                    SpinLockGuard const guard(wizard->installer.status_lock);
                    Assign(wizard->installer.status,
                           Format("Downloading files... {}MB/2048MB ({.1}MB/s) {}"_s, n, 3.5 + n % 7,
                                  String {padding.data(), padding.size()}));
                }
                wizard->installer.progress.store(1.0 + n % 98, std::memory_order_relaxed);
                NotifyWindow(wizard);
            }
        });
        window_test::PumpEvents();
    }

    EXPECT_EQ(handled.count, k_updates);
    EXPECT_EQ(ScratchAllocator().Used(), used_before);
    EXPECT_EQ(PageAllocator::Instance().LiveBlockCount(), pages_before);
    int const last = k_updates - 1;
    EXPECT_EQ(wizard->install_gauge->GetValue(), 1 + last % 98);
    EXPECT_TRUE(Utf8(wizard->status_text->GetLabelText()).starts_with("Downloading files... 1199MB/2048MB"));
}

TEST_F(WizardTest, AccountSubmitNeedsEmailAndPasswordAndTicketSubmitNeedsATicket) {
    struct Row {
        const char* email;
        const char* password;
        const char* ticket;
        bool account_enabled;
        bool ticket_enabled;
    };
    Row const rows[] = {
        {"", "", "", false, false},
        {"user@example.com", "", "", false, false},
        {"", "secret", "", false, false},
        {"user@example.com", "secret", "", true, false},
        {"", "", "T-1234", false, true},
        // Texts are taken as typed, without trimming.
        {" ", " ", " ", true, true},
    };
    ShowPage(1);
    for (auto const& row : rows) {
        SCOPED_TRACE(testing::Message() << "'" << row.email << "' '" << row.password << "' '" << row.ticket << "'");
        // SetValue reports the change as typing does.
        wizard->email_text->SetValue(wxString::FromUTF8(row.email));
        wizard->password_text->SetValue(wxString::FromUTF8(row.password));
        wizard->ticket_text->SetValue(wxString::FromUTF8(row.ticket));
        window_test::PumpEvents();
        EXPECT_EQ(wizard->account_submit->IsEnabled(), row.account_enabled);
        EXPECT_EQ(wizard->ticket_submit->IsEnabled(), row.ticket_enabled);
    }

    // Coming back to the page, the buttons follow texts that changed without change events.
    wizard->email_text->ChangeValue("user@example.com");
    wizard->password_text->ChangeValue("");
    wizard->ticket_text->ChangeValue("T-1234");
    ShowPage(1);
    EXPECT_FALSE(wizard->account_submit->IsEnabled());
    EXPECT_TRUE(wizard->ticket_submit->IsEnabled());
}

TEST_F(WizardTest, EnterSubmitsOnlyACompleteOption) {
    enum class Field { Email, Password, Ticket };
    struct Row {
        Field field;
        const char* email;
        const char* password;
        const char* ticket;
        int page_after;
    };
    Row const rows[] = {
        {Field::Ticket, "", "", "", 1},
        {Field::Email, "user@example.com", "", "", 1},
        {Field::Password, "", "secret", "", 1},
        {Field::Email, "user@example.com", "secret", "", 2},
        {Field::Password, "user@example.com", "secret", "", 2},
        {Field::Ticket, "", "", "T-1234", 2},
    };
    SignInAtAServerThatHolds();
    for (auto const& row : rows) {
        ShowPage(1);
        wizard->email_text->SetValue(wxString::FromUTF8(row.email));
        wizard->password_text->SetValue(wxString::FromUTF8(row.password));
        wizard->ticket_text->SetValue(wxString::FromUTF8(row.ticket));
        wxTextCtrl* field = row.field == Field::Email      ? wizard->email_text
                            : row.field == Field::Password ? wizard->password_text
                                                           : wizard->ticket_text;
        PressEnter(field);
        EXPECT_EQ(CurrentPage(), row.page_after)
            << "'" << row.email << "' '" << row.password << "' '" << row.ticket << "'";
        if (CurrentPage() == 2) EndTheSignIn();
    }
}

TEST_F(WizardTest, TicketAndAccountSubmitsReplaceEachOther) {
    SignInAtAServerThatHolds();
    ShowPage(1);
    wizard->email_text->SetValue(wxString::FromUTF8("jörg@example.com"));
    wizard->password_text->SetValue(wxString::FromUTF8("sécret"));
    wizard->ticket_text->SetValue("T-1234");
    Click(wizard->account_submit);
    EXPECT_EQ(CurrentPage(), 2);
    EXPECT_EQ(wizard->preparer.ticket.size, 0u);
    ASSERT_TRUE(wizard->preparer.basic_auth.HasValue());
    EXPECT_EQ(Text(wizard->preparer.basic_auth->user_name), "jörg@example.com");
    EXPECT_EQ(Text(wizard->preparer.basic_auth->password), "sécret");

    ShowPage(1);
    EndTheSignIn();
    Click(wizard->ticket_submit);
    EXPECT_EQ(CurrentPage(), 2);
    EXPECT_EQ(Text(wizard->preparer.ticket.Items()), "T-1234");
    EXPECT_FALSE(wizard->preparer.basic_auth.HasValue());

    ShowPage(1);
    EndTheSignIn();
    wizard->email_text->SetValue("other@example.com");
    Click(wizard->account_submit);
    EXPECT_EQ(wizard->preparer.ticket.size, 0u);
    ASSERT_TRUE(wizard->preparer.basic_auth.HasValue());
    EXPECT_EQ(Text(wizard->preparer.basic_auth->user_name), "other@example.com");
}

TEST_F(WizardTest, ComponentTabListsEveryComponentAndTicksTheSelectedOnes) {
    LoadSampleComponents();
    ShowPage(3);
    wxCheckListBox* list = ComponentList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), (unsigned)components.size);
    for (unsigned i = 0; i < list->GetCount(); ++i) {
        EXPECT_EQ(Utf8(list->GetString(i)), Text(ComponentLabel(components[i]).Items()));
        EXPECT_EQ(list->IsChecked(i), components[i].selected) << i;
    }
    EXPECT_FALSE(list->IsChecked(1)) << "an installed library starts unticked";
    EXPECT_TRUE(Button(wxID_FORWARD)->IsEnabled());

    for (unsigned i = 0; i < list->GetCount(); ++i)
        Toggle((int)i, false);
    for (auto const& component : components)
        EXPECT_FALSE(component.selected);
    EXPECT_FALSE(Button(wxID_FORWARD)->IsEnabled());
    EXPECT_EQ(Utf8(Button(wxID_FORWARD)->GetLabelText()), "Install");

    Toggle(3, true);
    EXPECT_TRUE(components[3].selected);
    EXPECT_TRUE(Button(wxID_FORWARD)->IsEnabled());
}

TEST_F(WizardTest, FolderTabHasOnePickerPerKindAndEachMovesItsKind) {
    LoadSampleComponents();
    ShowPage(3);
    struct Expected {
        ComponentKind kind;
        const char* label;
    };
    // In the order the kinds first appear in the list.
    Expected const expected[] = {
        {ComponentKind::Vst2_64bit, "VST2 64-bit install location:"},
        {ComponentKind::Library, "Library install location:"},
        {ComponentKind::Vst2_32bit, "VST2 32-bit install location:"},
        {ComponentKind::Presets, "Presets install location:"},
    };
    ASSERT_EQ(wizard->selectors.size, std::size(expected));
    for (u64 i = 0; i < wizard->selectors.size; ++i) {
        EXPECT_EQ(Utf8(wizard->selectors[i]->label->GetLabel()), expected[i].label);
        EXPECT_EQ(Utf8(wizard->selectors[i]->picker->GetPath()),
                  test::Displayed(Text(install_locations[(u32)expected[i].kind]->Items())));
    }

    std::string const moved = test::TestHomeFolder() + "/elsewhere/Libraries";
    std::filesystem::create_directories(moved);
    std::string const vst_before = Text(install_locations[(u32)ComponentKind::Vst2_64bit]->Items());
    wxDirPickerCtrl* picker = wizard->selectors[1]->picker;
    // Typed as the picker shows folders; kept as the installer keeps them.
    picker->SetPath(wxString::FromUTF8(test::Displayed(moved)));
    wxFileDirPickerEvent event(wxEVT_DIRPICKER_CHANGED, picker, picker->GetId(), picker->GetPath());
    picker->GetEventHandler()->ProcessEvent(event);

    DynamicString kept(String {moved.data(), moved.size()});
    Path::ConvertFromDisplayForm(kept);
    EXPECT_EQ(Text(install_locations[(u32)ComponentKind::Library]->Items()), Text(kept.Items()));
    for (auto const& component : components) {
        if (component.kind == ComponentKind::Library) {
            EXPECT_EQ(Text((*component.location)->Items()), Text(kept.Items()));
        }
    }
    EXPECT_EQ(Text(install_locations[(u32)ComponentKind::Vst2_64bit]->Items()), vst_before);
}

// The notebook takes all the height the title, the explanation and the totals under it leave, however long the
// component list: a list taller than the notebook's share of the page must not leave an empty band under it.
TEST_F(WizardTest, ReadyPageNotebookAndTotalsReachTheBottomOfThePage) {
    for (u64 const count : {0, 5, 6, 8, 14}) {
        SCOPED_TRACE(testing::Message() << count << " components");
        DestroyWizard();
        ResetProcessState();
        CreateWizard();
        LoadSampleComponents(count);
        ShowPage(3);
        AwaitTotals([](const std::string& text) { return text.find("\nOn ") != std::string::npos || text == "Download: 0 bytes"; });

        wxWindow* const page = wizard->GetPage(3);
        wxSizerItem* const notebook_item = page->GetSizer()->GetItem(wizard->notebook);
        wxSizerItem* const totals_item = page->GetSizer()->GetItem(wizard->totals_text);
        ASSERT_NE(notebook_item, nullptr);
        ASSERT_NE(totals_item, nullptr);
        ASSERT_TRUE(totals_item->GetFlag() & wxBOTTOM);
        ASSERT_TRUE(totals_item->GetFlag() & wxTOP);
        wxRect const notebook = wizard->notebook->GetRect();
        wxRect const totals = wizard->totals_text->GetRect();
        EXPECT_EQ(page->GetClientSize().y - (totals.y + totals.height), totals_item->GetBorder());
        EXPECT_EQ(totals.y - (notebook.y + notebook.height), totals_item->GetBorder());
        // Every line of the totals is inside the page, and the notebook keeps most of it.
        EXPECT_GE(totals.height, wizard->totals_text->GetBestSize().y);
        EXPECT_LE(totals.GetRight(), page->GetClientSize().x);
        EXPECT_GT(notebook.height, page->GetClientSize().y / 2);
        // The explanation keeps the fixed band of the design above the notebook.
        auto* const explanation = dynamic_cast<wxStaticText*>(page->GetSizer()->GetItem(1)->GetWindow());
        ASSERT_NE(explanation, nullptr);
        EXPECT_EQ(explanation->GetSize().y, page->FromDIP(50));
    }
}

// The totals under the notebook follow every tick and every folder chosen: the download, the need on each volume
// against its free space, and the library whose unpacked size only its download will tell.
TEST_F(WizardTest, ReadyPageTotalsFollowTheTicksAndTheFolders) {
    LoadSampleComponents();
    ShowPage(3);
    std::string const volume = Text(VolumeFolder(test::S(test::TestHomeFolder())).Value().Items());
    std::string const places = " (Downloads, VST2 64-bit, VST2 32-bit, Library, Presets): ";
    std::string const unknown = "Percussion Library's unpacked size is checked after its download.";
    struct Row {
        const char* action;
        std::function<void()> act;
        std::string download;
        // The volume's line up to its free space; empty when the line is not awaited.
        std::string need;
        std::string last;
    };
    std::vector<Row> const rows = {
        {"shown", [] {}, "Download: 2.52 GB", "On " + volume + places + "at least 4.27 GB needed, ", unknown},
        {"the library that doubles the peak unticked", [&] { Toggle(3, false); }, "Download: 1.02 GB",
         "On " + volume + " (Downloads, VST2 64-bit, VST2 32-bit, Presets, Library): at least 1.02 GB needed, ", unknown},
        {"the library of unknown size unticked", [&] { Toggle(5, false); }, "Download: 23.50 MB",
         "On " + volume + " (Downloads, VST2 64-bit, VST2 32-bit, Presets): 23.51 MB needed, ", ""},
        {"nothing ticked", [&] { for (int i : {0, 2, 4}) Toggle(i, false); }, "Download: 0 bytes", "", ""},
        {"the installed library ticked again", [&] { Toggle(1, true); }, "Download: 2 GB",
         "On " + volume + " (Downloads, Library): 4.50 GB needed, ", ""},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.action);
        row.act();
        std::string const text = AwaitTotals([&](const std::string& shown) {
            return row.need.empty() || shown.find("\n" + row.need) != std::string::npos;
        });
        std::vector<std::string> lines;
        for (size_t start = 0, end; start <= text.size(); start = end + 1) {
            end = std::min(text.find('\n', start), text.size());
            lines.push_back(text.substr(start, end - start));
        }
        ASSERT_GE(lines.size(), 1u) << text;
        EXPECT_EQ(lines[0], row.download);
        EXPECT_EQ(lines.size(), 1u + !row.need.empty() + !row.last.empty()) << text;
        if (!row.need.empty() && lines.size() > 1) {
            EXPECT_EQ(lines[1].substr(0, row.need.size()), row.need);
            EXPECT_EQ(lines[1].substr(lines[1].size() - 5), " free") << lines[1];
        }
        if (!row.last.empty()) {
            EXPECT_EQ(lines.back(), row.last);
        }
    }

    // The libraries' folder chosen on a small volume of its own: the library's unpacked size is copied there.
    std::string const small = test::TestHomeFolder() + "/small libraries";
    std::filesystem::create_directories(small);
    test::SmallVolume const small_volume(small, 1 << 20);
    if (!small_volume.mounted) GTEST_SKIP() << small_volume.why_not;
    wxDirPickerCtrl* const picker = wizard->selectors[1]->picker;
    picker->SetPath(wxString::FromUTF8(small));
    wxFileDirPickerEvent event(wxEVT_DIRPICKER_CHANGED, picker, picker->GetId(), picker->GetPath());
    picker->GetEventHandler()->ProcessEvent(event);
    std::string const mounted = test::WithSlashes(std::filesystem::canonical(small).string());
    std::string const text = AwaitTotals([&](const std::string& shown) { return shown.find(mounted) != std::string::npos; });
    EXPECT_NE(text.find("\nOn " + volume + " (Downloads): 4.50 GB needed, "), std::string::npos) << text;
    EXPECT_NE(text.find("\nOn " + mounted + " (Library): 2.50 GB needed, 1 MB free: not enough space"), std::string::npos)
        << text;
    // Nothing looks at the volume any more when it goes.
    installer_test::AwaitVolumeSurveysEnd();
}

TEST_F(WizardTest, RetryOnTheCompletedPageReturnsToTheComponentChoiceAsLeft) {
    LoadSampleComponents();
    ShowPage(3);
    Toggle(0, false);
    ShowPageWithTheTestAsInstaller();
    wizard->installer.state = WorkerState::Failed;
    AddError(DynamicString("Installation was cancelled"_s));
    wxTEST_DIALOG(ShowPage(5), ErrorDialog("Installation Failed", "Installation was cancelled\n"));
    ASSERT_EQ(Utf8(Button(wxID_BACKWARD)->GetLabelText()), "Retry");

    Click(Button(wxID_BACKWARD));
    EXPECT_EQ(CurrentPage(), 3);
    EXPECT_FALSE(ComponentList()->IsChecked(0));
    EXPECT_TRUE(ComponentList()->IsChecked(3));
    EXPECT_EQ(ComponentList()->GetCount(), (unsigned)components.size);
    EXPECT_EQ(wizard->selectors.size, 4u);
    EXPECT_EQ(Utf8(Button(wxID_FORWARD)->GetLabelText()), "Install");
    EXPECT_FALSE(Button(wxID_BACKWARD)->IsEnabled());
}

// Enter on the finished page: Finish after a success; after a failure Retry, which a real Return key press on the
// page then presses, back to the component choice. Each time the button also holds the focus, wherever it was.
TEST_F(WizardTest, EnterOnTheFinishedPageFinishesASuccessAndRetriesAFailure) {
    struct Row {
        WorkerState state;
        wxWindowID enter_button;
    };
    Row const rows[] = {{WorkerState::Succeeded, wxID_FORWARD}, {WorkerState::Failed, wxID_BACKWARD}};
    LoadSampleComponents();
    for (auto const& row : rows) {
        SCOPED_TRACE(row.state == WorkerState::Failed ? "failed" : "succeeded");
        ShowPageWithTheTestAsInstaller();
        wizard->installer.state = row.state;
        if (row.state == WorkerState::Failed) {
            AddError(DynamicString("Failed to download Strings Library"_s));
            wxTEST_DIALOG(ShowPage(5), ErrorDialog("Installation Failed", "Failed to download Strings Library\n"));
        } else {
            ShowPage(5);
        }
        ASSERT_EQ(CurrentPage(), 5);
        // Asserted: Return on a page where Finish took it would end the test program, and with exit code 0.
        ASSERT_EQ(wizard->GetDefaultItem(), Button(row.enter_button));
        ASSERT_EQ(wxWindow::FindFocus(), Button(row.enter_button));
    }

    // wine: a key sent on a virtual display without a window manager does not reach the window; the default button
    // and the focus checked above are what Windows acts on.
    if (platform::NativePathFormat() == PathFormat::Windows) return;
    GiveTheWindowTheKeyboard();
    ASSERT_TRUE(wxUIActionSimulator().Char(WXK_RETURN));
    EXPECT_TRUE(AwaitPage(3)) << "Return on the failed page did not retry";
}

// The whole road through the real window, preparer and installer against the test server: one of three components
// fails with a status the downloader does not try again, after the other two have arrived. Retry shows page 3 with
// those two unticked and "already installed", and Install then downloads only the one that failed.
TEST_F(WizardTest, RetryDownloadsOnlyTheComponentThatFailedAndShowsTheOthersInstalled) {
    test::TestServer server;
    ASSERT_TRUE(server.Start());
    std::string const catalogue = R"("components": [
        {"file_name": "Sabrel.dll", "type": "vst2", "version": "2.0.4", "size": 200000},
        {"file_name": "Sabrel 32.dll", "type": "vst2 32-bit", "version": "2.0.4", "size": 150000},
        {"file_name": "Factory Presets.zip", "type": "presets", "version": "1.0.0",
         "zip": {"Factory Presets/Warm Pad.preset": 2000}}])";
    server.WriteConfig("{" + catalogue + R"(, "faults": {"Factory Presets.zip": {"status": 403, "delay_ms": 1500}}})");
    auto const requests_for = [&server](const std::string& file_name) {
        return server.AnsweredRequestsFor(file_name).size();
    };

    std::string const folder = SignInAndTick(server, "retry-through-the-window", {0, 1, 2});
    ASSERT_EQ(ComponentList()->GetCount(), 3u);

    Click(Button(wxID_FORWARD));
    bool failed_page = false;
    wxTEST_DIALOG(failed_page = AwaitPage(5),
                  window_test::ExpectErrorDialog(wizard, "Installation Failed",
                                                 "Error 1. Failed to download files: HTTP status 403.",
                                                 window_test::MessageMatch::Start));
    ASSERT_TRUE(failed_page);
    ASSERT_EQ(wizard->installer.state.load(), WorkerState::Failed);
    size_t const plugin_requests = requests_for("Sabrel.dll"), plugin_32_requests = requests_for("Sabrel%2032.dll");
    size_t const presets_requests = requests_for("Factory%20Presets.zip");
    EXPECT_EQ(plugin_requests, 1u);
    EXPECT_EQ(presets_requests, 1u);

    Click(Button(wxID_BACKWARD));
    ASSERT_EQ(CurrentPage(), 3);
    wxCheckListBox* const list = ComponentList();
    for (unsigned i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::string const label = Utf8(list->GetString(i));
        EXPECT_EQ(label.rfind("Already Installed: ", 0) == 0, i < 2) << label;
        EXPECT_EQ(list->IsChecked(i), i == 2);
    }
    EXPECT_TRUE(Button(wxID_FORWARD)->IsEnabled());

    server.WriteConfig("{" + catalogue + "}");
    Click(Button(wxID_FORWARD));
    ASSERT_TRUE(AwaitPage(5)) << ::testing::PrintToString(installer_test::Errors());
    EXPECT_EQ(wizard->installer.state.load(), WorkerState::Succeeded) << ::testing::PrintToString(installer_test::Errors());
    EXPECT_EQ(requests_for("Sabrel.dll"), plugin_requests);
    EXPECT_EQ(requests_for("Sabrel%2032.dll"), plugin_32_requests);
    EXPECT_EQ(requests_for("Factory%20Presets.zip"), presets_requests + 1);
    EXPECT_TRUE(std::filesystem::exists(installer_test::KindFolder(folder, ComponentKind::Presets) +
                                        "/Factory Presets/Warm Pad.preset"));
    AwaitInstallerThreadEnd();
}

// After a failed installation through the window, the log file tells a support person what happened: this build,
// the failing download's tries and the error with its component; and the finished page names that file. Nothing
// that signs the user in (ticket, e-mail, password) nor the query of the server's addresses, which may carry a
// token, is ever in the file.
TEST_F(WizardTest, AFailedInstallationIsToldInTheLogFileWithoutCredentialsOrTokens) {
    struct Row {
        const char* name;
        bool account;
    };
    constexpr char k_email[] = "support.reader@example.com";
    constexpr char k_password[] = "S\xC3\xA9" "cret-Pass-42";
    constexpr char k_ticket[] = "TICKET-1234";
    ASSERT_NE(LogFile(), "") << "the program's loggers write no file";
    for (Row const row : {Row {"ticket", false}, Row {"account", true}}) {
        SCOPED_TRACE(row.name);
        test::TestServer server;
        ASSERT_TRUE(server.Start());
        installer_test::ServeLibrary(server, false);
        // The library's address carries a token; its download is refused for good after one answer worth trying
        // again.
        server.WriteConfig(std::string(R"({"accounts": {")") + k_email + R"(": ")" + k_password + R"("},
            "components": [
                {"file_name": "Sabrel.dll", "type": "vst2", "version": "2.0.4", "size": 200000},
                {"file_name": "Strings Library.zip", "type": "library", "version": "1.0.0",
                 "url": "{base}/files/Strings%20Library.zip?token=SECRET"}],
            "faults": {"Strings Library.zip": [{"status": 503, "count": 1}, {"status": 403}]}})");
        Log(Format("Window test: {}"_s, FromNullTerminated(row.name)).Items(), LogLevel::Info);
        (void)SignInAndTick(server, std::string("logged-failure-") + row.name, {1}, [&] {
            if (!row.account) {
                wizard->ticket_text->SetValue(k_ticket);
                Click(wizard->ticket_submit);
                return;
            }
            wizard->email_text->SetValue(k_email);
            wizard->password_text->SetValue(wxString::FromUTF8(k_password));
            Click(wizard->account_submit);
        });

        Click(Button(wxID_FORWARD));
        bool failed_page = false;
        wxTEST_DIALOG(failed_page = AwaitPage(5),
                      ExpectErrorDialog(wizard, "Installation Failed",
                                        "Error 1. Failed to download files: HTTP status 403.",
                                        window_test::MessageMatch::Start));
        ASSERT_TRUE(failed_page);
        AwaitInstallerThreadEnd();

        std::string const details = Utf8(wizard->details_text->GetValue());
        std::string const names_the_log =
            "\nIf you contact Halvorn's support, please send the installer's log:\n" + LogFile() + "\n";
        EXPECT_TRUE(details.starts_with("Error 1. Failed to download files: HTTP status 403.")) << details;
        EXPECT_TRUE(details.ends_with(names_the_log)) << details;

        std::string const log = LogText();
        EXPECT_NE(log.find(std::string("| Sabrel Installer v") + installer_version + "\n"), std::string::npos) << log;
        std::string const run = log.substr(std::min(log.find(std::string("Window test: ") + row.name), log.size()));
        for (std::string const& expected : {
                 std::string("| Warning Download of Strings Library failed on try 1 of 5: HTTP status 503. Error code: "),
                 std::string(" Trying again in 500 ms from byte 0.\n"),
                 std::string("| Error Download of Strings Library failed on try 2 of 5: HTTP status 403. Error code: "),
                 std::string("| Error (Strings Library): Failed to download files: HTTP status 403. Error code: "),
                 std::string("| Error (Strings Library): Failed to read the zip file "),
                 std::string("| Warning Installation failed after "),
             })
            EXPECT_NE(run.find(expected), std::string::npos) << expected << " in\n" << run;
        // The end of the run comes after its last error.
        EXPECT_GT(run.find("| Warning Installation failed after "), run.find("Failed to read the zip file "));
        for (std::string const& secret : {std::string(k_ticket), std::string(k_email), std::string(k_password),
                                          std::string("SECRET"), std::string("token="), std::string("Authorization")})
            EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;

        DestroyWizard();
        ResetProcessState();
        CreateWizard();
    }
}

// A connection that drops half-way through a library goes unnoticed: the download continues where it stopped, with
// one ranged request, and the window ends in success without an error.
TEST_F(WizardTest, AConnectionDropHalfWayThroughALibraryEndsInSuccessWithoutAnError) {
    test::TestServer server;
    ASSERT_TRUE(server.Start());
    auto const [folder, size] = ServeLibraryWithFaultAndTick(server, "dropped-connection", [](u64 size) {
        return R"({"fault": "truncate", "count": 1, "reset_at": )" + std::to_string(size / 2) + "}";
    });

    Click(Button(wxID_FORWARD));
    ASSERT_TRUE(AwaitPage(5));
    EXPECT_EQ(wizard->installer.state.load(), WorkerState::Succeeded);
    EXPECT_EQ(installer_test::Errors(), std::vector<std::string> {});
    installer_test::ExpectLibraryInstalled(installer_test::KindFolder(folder, ComponentKind::Library));
    auto const requests = server.AnsweredRequestsFor("Strings%20Library.zip");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].answer->sent, size / 2);
    installer_test::ExpectTheRestFrom(requests[1], size / 2, size);
    AwaitInstallerThreadEnd();
}

// Cancel on page 4 at about 60% of a library, then Retry and Install: the second run asks only for the rest, from
// the byte the first one kept, and the library is installed whole.
TEST_F(WizardTest, RetryAfterACancelAtSixtyPercentDownloadsOnlyTheRest) {
    test::TestServer server;
    ASSERT_TRUE(server.Start());
    // Slow enough for the cancel to land part-way: 512 bytes every 20 ms, for the first answer only.
    auto const [folder, size] = ServeLibraryWithFaultAndTick(server, "cancel-and-retry", [](u64) -> std::string {
        return R"({"fault": "trickle", "trickle_bytes": 512, "trickle_ms": 20, "count": 1})";
    });

    Click(Button(wxID_FORWARD));
    ASSERT_EQ(CurrentPage(), 4);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (wizard->installer.progress.load() < 60.0 && std::chrono::steady_clock::now() < deadline) {
        window_test::PumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(wizard->installer.progress.load(), 60.0);
    bool failed_page = false;
    wxTEST_DIALOG((Click(Button(wxID_CANCEL)), failed_page = AwaitPage(5)), window_test::AnswerStopQuestion(wizard, wxID_YES),
                  ExpectErrorDialog(wizard, "Installation Failed", "Installation was cancelled",
                                    window_test::MessageMatch::Start));
    ASSERT_TRUE(failed_page);
    ASSERT_EQ(wizard->installer.state.load(), WorkerState::Failed);
    // The page says what stays for the next run, how big and where, should the user end here.
    std::string const run_folder = test::TestHomeFolder() + "/Downloads/Sabrel Installer downloads";
    std::error_code error;
    u64 const part = std::filesystem::file_size(run_folder + "/2/Strings Library.zip.download", error);
    ASSERT_FALSE(error) << error.message();
    std::string result = Utf8(wizard->result_text->GetLabelText());
    std::replace(result.begin(), result.end(), '\n', ' ');
    EXPECT_EQ(result, "Please see the errors below. " + Text(SizeText(part)) + " of downloads are kept in " +
                          test::Displayed(run_folder) + " for the next run, which continues or deletes them.");

    Click(Button(wxID_BACKWARD));
    ASSERT_EQ(CurrentPage(), 3);
    EXPECT_TRUE(ComponentList()->IsChecked(2)) << "nothing was installed, so the library is still ticked";
    Click(Button(wxID_FORWARD));
    ASSERT_TRUE(AwaitPage(5)) << ::testing::PrintToString(installer_test::Errors());
    EXPECT_EQ(wizard->installer.state.load(), WorkerState::Succeeded) << ::testing::PrintToString(installer_test::Errors());
    installer_test::ExpectLibraryInstalled(installer_test::KindFolder(folder, ComponentKind::Library));

    auto const requests = server.AnsweredRequestsFor("Strings%20Library.zip");
    ASSERT_EQ(requests.size(), 2u);
    std::string const range = requests[1].Header("Range").value_or("");
    ASSERT_EQ(range.rfind("bytes=", 0), 0u) << "the Retry fetched the whole file again";
    u64 const kept = std::stoull(range.substr(6));
    EXPECT_GE(kept, size * 6 / 10);
    EXPECT_LT(kept, size);
    installer_test::ExpectTheRestFrom(requests[1], kept, size);
    AwaitInstallerThreadEnd();
}

TEST_F(WizardTest, CancelIsRefusedOnlyWhileInstalling) {
    struct Row {
        int page;
        bool window_stays;
    };
    Row const rows[] = {{4, true}, {0, false}, {1, false}, {2, false}, {3, false}, {5, false}};
    SignInAtAServerThatHolds();
    for (auto const& row : rows) {
        SCOPED_TRACE(testing::Message() << "page " << row.page);
        if (row.page == 4)
            ShowPageWithTheTestAsInstaller();
        else
            ShowPage(row.page);
        // A modeless wizard that lets the cancel pass closes itself, which destroys it at the next idle time.
        wxWeakRef<InstallerWizard> const window(wizard);
        wxButton* const cancel = Button(wxID_CANCEL);
        wxCommandEvent click(wxEVT_BUTTON, cancel->GetId());
        click.SetEventObject(cancel);
        // On page 4 the user confirms the question.
        if (row.page == 4) {
            wxTEST_DIALOG(cancel->GetEventHandler()->ProcessEvent(click), window_test::AnswerStopQuestion(wizard, wxID_YES));
        } else {
            cancel->GetEventHandler()->ProcessEvent(click);
        }
        // The preparer started on page 2 must end before its window goes. It succeeds without components, which
        // no longer matters to a closed window and shows no dialog.
        if (row.page == 2) FinishTheSignIn(R"({"link": {"body": "[]"}})");
        window_test::PumpEvents();
        bool const stayed = window && window->IsShown();
        EXPECT_EQ(stayed, row.window_stays);
        if (stayed) {
            EXPECT_TRUE(window->installer.cancel.load());
        }
        wizard = window.get();
        DestroyWizard();
        CreateWizard();
    }
}

// Whoever handles an event, the application or a window, and however it arrives (sent, queued, from the toolkit
// for a control, posted by a worker thread), what the handler took from the scratch allocator is given back.
TEST_F(WizardTest, TheScratchUsedCountIsBackAfterEachHandledEvent) {
    u64 used_during_event = 0;
    auto const take_scratch = [&](wxEvent& event) {
        auto& scratch = ScratchAllocator();
        (void)scratch.Allocate(200, 8);
        // Larger than the scratch region: taken from the fallback, given back with the rest.
        (void)scratch.Allocate(64 * 1024, 16);
        used_during_event = scratch.Used();
        // The window's own handlers still get the event.
        event.Skip();
    };
    wxTheApp->Bind(k_scratch_test_event, take_scratch);
    wizard->email_text->Bind(wxEVT_TEXT, take_scratch);
    wizard->Bind(wxEVT_THREAD, take_scratch, k_worker_update_event_id);
    ShowPage(1);

    enum class Route { ToTheApplication, QueuedForTheApplication, UpFromAWindow, TextChangeOnPage1, FromAWorker };
    struct Row {
        Route route;
        const char* name;
    };
    Row const rows[] = {
        {Route::ToTheApplication, "sent to the application"},
        {Route::QueuedForTheApplication, "queued for the application"},
        {Route::UpFromAWindow, "up from a window to the application"},
        {Route::TextChangeOnPage1, "a text change in the e-mail field"},
        {Route::FromAWorker, "a worker thread's update event"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        u64 const before = ScratchAllocator().Used();
        used_during_event = 0;
        wxCommandEvent event(k_scratch_test_event);
        switch (row.route) {
            case Route::ToTheApplication: wxTheApp->ProcessEvent(event); break;
            case Route::QueuedForTheApplication:
                wxQueueEvent(wxTheApp, event.Clone());
                wxTheApp->ProcessPendingEvents();
                break;
            case Route::UpFromAWindow:
                // Nothing in the window handles it, so it travels up to the application.
                event.SetEventObject(wizard->email_text);
                wizard->email_text->GetEventHandler()->ProcessEvent(event);
                break;
            case Route::TextChangeOnPage1:
                // Reported by the control as typing is; the page's own handler takes it after the test's.
                wizard->password_text->ChangeValue("secret");
                wizard->email_text->SetValue("user@example.com");
                EXPECT_TRUE(wizard->account_submit->IsEnabled()) << "the page's own handler did not run";
                break;
            case Route::FromAWorker: {
                Thread worker;
                worker.Start(
                    [target = wizard] {
                        wxQueueEvent(target, new wxThreadEvent(wxEVT_THREAD, k_worker_update_event_id));
                    },
                    "Test Worker"_s);
                worker.Join();
                window_test::PumpEvents();
                break;
            }
        }
        EXPECT_GT(used_during_event, before);
        EXPECT_EQ(ScratchAllocator().Used(), before);
    }
    wizard->Unbind(wxEVT_THREAD, take_scratch, k_worker_update_event_id);
    wizard->email_text->Unbind(wxEVT_TEXT, take_scratch);
    wxTheApp->Unbind(k_scratch_test_event, take_scratch);
}

// What a screenshot shows inside one rectangle: how many colours, and how many pixels differ from the most
// common colour (the background).
struct PictureContent {
    u64 colours = 0;
    u64 pixels_off_background = 0;
};

struct Picture {
    int width = 0;
    int height = 0;
    // RGB, row by row; empty when the file could not be read as a PNG.
    std::vector<u8> pixels;

    PictureContent ContentIn(const wxRect& rect) const {
        std::unordered_map<u32, u64> counts;
        for (int y = std::max(rect.y, 0); y < std::min(rect.y + rect.height, height); ++y) {
            for (int x = std::max(rect.x, 0); x < std::min(rect.x + rect.width, width); ++x) {
                u8 const* pixel = &pixels[((u64)y * (u64)width + (u64)x) * 3];
                ++counts[(u32)pixel[0] << 16 | (u32)pixel[1] << 8 | pixel[2]];
            }
        }
        u64 total = 0;
        u64 most_common = 0;
        for (auto const& [colour, count] : counts) {
            total += count;
            most_common = std::max(most_common, count);
        }
        return {counts.size(), total - most_common};
    }
};

Picture ReadPng(const std::string& path) {
    Picture picture;
    int channels_in_file = 0;
    stbi_uc* const rgb = stbi_load(path.c_str(), &picture.width, &picture.height, &channels_in_file, 3);
    if (!rgb) return {};
    picture.pixels.assign(rgb, rgb + (u64)picture.width * (u64)picture.height * 3);
    stbi_image_free(rgb);
    return picture;
}

// Paints `window` and every window inside it now, parents before their children, as the system would once it
// got round to it.
void PaintNow(wxWindow* window) {
    window->Update();
    for (wxWindow* child : window->GetChildren())
        PaintNow(child);
}

// The screen's picture of `rect` (in screen pixels) with `window` raised and painted, saved as the PNG `path`.
// A window system may put what the program painted on the screen some time later (wine copies each window's
// picture to the X display on a timer), so the picture is taken again until two in a row are the same. A grab that
// fails (the screen changing under it) gives no picture and is taken again too.
Picture ScreenPicture(wxTopLevelWindow* window, const wxRect& rect, const std::string& path) {
    window->Raise();
    window->Refresh();
    PaintNow(window);
    window_test::PumpEvents();
    auto const grab = [&] {
        std::filesystem::remove(path);
        std::string const command = "import -window root -crop " + std::to_string(rect.width) + "x" +
                                    std::to_string(rect.height) + "+" + std::to_string(rect.x) + "+" +
                                    std::to_string(rect.y) + " +repage '" + path + "'";
        return installer_test::RunUnixCommand(command) ? ReadPng(path) : Picture {};
    };
    Picture picture = grab();
    for (int attempt = 0; attempt < 20; ++attempt) {
        wxMilliSleep(100);
        window_test::PumpEvents();
        Picture again = grab();
        bool const settled = !again.pixels.empty() && again.pixels == picture.pixels;
        picture = std::move(again);
        if (settled) break;
    }
    return picture;
}

// Writes a picture of every page to the build folder, for people to look at; page 3 once with each tab, with the
// fourth folder focused, and with too little room for the libraries. Each picture must be the whole window with the
// page drawn in it.
TEST_F(WizardTest, ScreenshotOfEachPage) {
    SignInAtAServerThatHolds();
    std::filesystem::create_directories(HV_SCREENSHOT_DIR);
    auto const capture = [&](const std::string& name) {
        wxRect const rect = wizard->GetScreenRect();
        std::string const path = std::string(HV_SCREENSHOT_DIR) + "/wizard_page_" + name + ".png";
        Picture const picture = ScreenPicture(wizard, rect, path);

        ASSERT_FALSE(picture.pixels.empty()) << path << ": " << stbi_failure_reason();
        EXPECT_EQ(picture.width, rect.width) << path;
        EXPECT_EQ(picture.height, rect.height) << path;
        // The page's own rectangle holds at least its title, a text and a control, antialiased: many colours
        // and a share of the area (the sparsest page, "Getting things ready", fills about 2%). An undrawn page
        // is one flat colour.
        wxRect page_rect = wizard->GetCurrentPage()->GetScreenRect();
        page_rect.Offset(-rect.x, -rect.y);
        PictureContent const content = picture.ContentIn(page_rect);
        EXPECT_GE(content.colours, 16u) << path;
        EXPECT_GE(content.pixels_off_background, (u64)page_rect.width * (u64)page_rect.height / 100) << path;
    };
    const char* const names[] = {"0_welcome", "1_access", "2_getting_ready", "3_ready", "4_installing"};
    auto const shows_a_volume = [](const std::string& text) { return text.find("\nOn ") != std::string::npos; };
    for (int page = 0; page < 5; ++page) {
        if (page == 4)
            ShowPageWithTheTestAsInstaller();
        else
            ShowPage(page);
        if (page == 3) AwaitTotals(shows_a_volume);
        capture(names[page]);
        // The preparer started on page 2 has emptied the list: the sample list stands for what it delivers.
        if (page == 2) {
            EndTheSignIn();
            LoadSampleComponents();
        }
        if (page == 3) {
            wizard->notebook->SetSelection(1);
            capture("3_ready_folders");
            // The last folder, below the tab's first view, as the user sees it once Tab has brought it there.
            GiveTheWindowTheKeyboard();
            wizard->selectors[3]->picker->GetTextCtrl()->SetFocus();
            window_test::PumpEvents();
            capture("3_ready_folders_fourth_focused");
            wizard->notebook->SetSelection(0);
            CaptureTheLibrariesOnASmallVolume(capture);
        }
    }

    // The finished page both ways. Each title starts with a sign that a font on the machine must have, or it is
    // drawn as a box with the character's number in it (scripts/setup installs one with both).
    for (const char* sign : {"2713", "274c"}) {
        std::string const fonts = installer_test::CommandOutput(std::string("fc-list ':charset=") + sign + "'");
        EXPECT_NE(fonts, "") << "no font has the character U+" << sign;
    }
    wxWindow* const finished_page = wizard->GetPage(5);
    auto const check_texts_fit = [&] {
        for (wxStaticTextBase* text : {static_cast<wxStaticTextBase*>(wizard->result_title), wizard->result_text}) {
            wxRect const shown = text->GetRect();
            EXPECT_LE(shown.GetRight(), finished_page->GetClientSize().x) << Utf8(text->GetLabel());
            EXPECT_GE(shown.width, text->GetBestSize().x) << Utf8(text->GetLabel());
            EXPECT_GE(shown.height, text->GetBestSize().y) << Utf8(text->GetLabel());
        }
    };
    wizard->installer.state = WorkerState::Succeeded;
    ShowPage(5);
    check_texts_fit();
    capture("5_completed_succeeded");

    AddError(DynamicString("Failed to download Strings Library: The connection with the server was reset"_s));
    AddError(DynamicString("Not enough disk space to unpack Keys Library: 1.50 GB are needed and 812.00 MB are free"_s));
    wizard->installer.state = WorkerState::Failed;
    wxTEST_DIALOG(ShowPage(5), ErrorDialog("Installation Failed", Utf8(ToToolkitText(ErrorListText().Items()))));
    check_texts_fit();
    capture("5_completed_failed");
}

} // namespace

namespace {

// Page 3's folder tab with one to four kinds: each field and Browse button that gets the focus lies wholly inside
// the tab's visible part, going down and back up, and a tab whose folders are taller than it draws its scroll bar
// (a strip of more than one colour beside the content), while one whose folders fit has no room for one.
TEST_F(WizardTest, EachFolderControlIsScrolledIntoViewWhenFocused) {
    struct Row {
        u64 kinds;
        // The first this many sample components hold that many kinds.
        u64 components;
    };
    Row const rows[] = {{1, 1}, {2, 2}, {3, 3}, {4, 5}};
    std::filesystem::create_directories(HV_SCREENSHOT_DIR);
    for (auto const& row : rows) {
        SCOPED_TRACE(testing::Message() << row.kinds << " kinds");
        DestroyWizard();
        ResetProcessState();
        CreateWizard();
        LoadSampleComponents(row.components);
        ShowPage(3);
        wizard->notebook->SetSelection(1);
        GiveTheWindowTheKeyboard();
        ASSERT_EQ(wizard->selectors.size, row.kinds);

        wxScrolledWindow* const tab = wizard->folders_window;
        wxRect const view(tab->ClientToScreen(wxPoint(0, 0)), tab->GetClientSize());
        std::vector<wxWindow*> controls;
        for (u64 i = 0; i < row.kinds; ++i) {
            controls.push_back(wizard->selectors[i]->picker->GetTextCtrl());
            controls.push_back(wizard->selectors[i]->picker->GetPickerCtrl());
        }
        std::vector<wxWindow*> down_and_up = controls;
        down_and_up.insert(down_and_up.end(), controls.rbegin(), controls.rend());
        for (wxWindow* const control : down_and_up) {
            control->SetFocus();
            window_test::PumpEvents();
            ASSERT_EQ(wxWindow::FindFocus(), control);
            wxRect const shown = control->GetScreenRect();
            EXPECT_TRUE(view.Contains(shown))
                << "control at " << shown.y << ".." << shown.GetBottom() << ", view " << view.y << ".." << view.GetBottom();
        }

        bool const taller = tab->GetVirtualSize().y > view.height;
        // One folder always fits the tab. More may or may not, by the platform's fonts and controls and the room the
        // page's totals leave the notebook (four are taller with GTK's); whichever it is, the scroll bar follows.
        if (row.kinds == 1) {
            EXPECT_FALSE(taller);
        }
        wxRect const whole = tab->GetScreenRect();
        wxRect const strip(view.GetRight() + 1, whole.y, whole.GetRight() - view.GetRight(), whole.height);
        if (!taller) {
            EXPECT_EQ(strip.width, 0) << "room for a scroll bar that nothing needs";
            continue;
        }
        ASSERT_GT(strip.width, 4) << "no room beside the content for a scroll bar";
        std::string const path = std::string(HV_SCREENSHOT_DIR) + "/folder_tab_scroll_bar.png";
        Picture const picture = ScreenPicture(wizard, strip, path);
        ASSERT_FALSE(picture.pixels.empty()) << path;
        PictureContent const content = picture.ContentIn(wxRect(0, 0, picture.width, picture.height));
        EXPECT_GE(content.colours, 2u) << path << ": the scroll bar is not drawn";
        EXPECT_GE(content.pixels_off_background, (u64)strip.height / 10) << path << ": the scroll bar is not drawn";
    }
}

} // namespace

namespace {

// The installer's question about files in use, as a worker asks it: the text first, then the state, then the update.
void AskAboutFilesInUseAsTheInstaller(InstallerWizard* wizard, const std::string& text) {
    RunAsWorker([&] {
        FilesInUseQuestion& question = wizard->installer.files_in_use;
        {
            SpinLockGuard const guard(question.text_lock);
            Assign(question.text, String {text.data(), text.size()});
        }
        question.state.store(FilesInUseAnswer::Asked, std::memory_order_release);
        NotifyWindow(wizard);
    });
    window_test::PumpEvents();
}

constexpr char k_files_in_use_text[] =
    "Sabrel cannot be installed while its files are in use:\nC:\\Program Files\\Common Files\\VST2\\Sabrel.dll\n"
    "C:\\Program Files\\Common Files\\VST2\\Sabrel Presets.dll\n\nClose this program and press Retry: REAPER "
    "(process 4120).";

// Whether `dialog` is the question about files in use: the installer's text, the window's caption, Retry (the
// default) and Cancel, the warning icon, over the wizard `parent`.
void ExpectFilesInUseQuestion(wxGenericMessageDialog* dialog, wxWindow* parent) {
    EXPECT_EQ(Utf8(dialog->GetMessage()), k_files_in_use_text);
    EXPECT_EQ(Utf8(dialog->GetCaption()), "Sabrel Installer");
    long const buttons_and_icon = wxOK | wxCANCEL | wxYES_NO | wxHELP | wxCANCEL_DEFAULT | wxICON_MASK;
    EXPECT_EQ(dialog->GetMessageDialogStyle() & buttons_and_icon, wxOK | wxCANCEL | wxICON_WARNING);
    EXPECT_EQ(Utf8(dialog->GetOKLabel()), "Retry");
    EXPECT_EQ(Utf8(dialog->GetCancelLabel()), "Cancel");
    EXPECT_EQ(dialog->GetParent(), parent);
}

// The question about files in use, expected and answered `answer` (wxID_OK for Retry, wxID_CANCEL) as the user would.
class AnswerFilesInUseQuestion final : public wxExpectModalBase<wxGenericMessageDialog, AnswerFilesInUseQuestion> {
  public:
    AnswerFilesInUseQuestion(wxWindow* parent, int answer) : m_parent(parent), m_answer(answer) {}

  protected:
    int OnInvoked(wxGenericMessageDialog* dialog) const override {
        ExpectFilesInUseQuestion(dialog, m_parent);
        return m_answer;
    }
    wxString GetDefaultDescription() const override {
        return m_answer == wxID_OK ? "the question about files in use, answered Retry"
                                   : "the question about files in use, answered Cancel";
    }

  private:
    wxWindow* m_parent;
    int m_answer;
};

// The installer asks, on page 4, to close the programs holding files it is to replace: the window shows its text
// and hands back the answer once. Retry leaves the run to go on; Cancel (the button, Escape, the close box) also asks
// the run to stop, as a confirmed Cancel of the window does. An update after the answer asks nothing more.
TEST_F(WizardTest, TheQuestionAboutFilesInUseIsShownAndAnswered) {
    struct Row {
        const char* name;
        int button;
        FilesInUseAnswer answer;
        bool cancel;
    };
    Row const rows[] = {
        {"Retry", wxID_OK, FilesInUseAnswer::Retry, false},
        {"Cancel", wxID_CANCEL, FilesInUseAnswer::Cancel, true},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        ShowPageWithTheTestAsInstaller();
        wizard->installer.cancel = false;
        wxTEST_DIALOG(AskAboutFilesInUseAsTheInstaller(wizard, k_files_in_use_text),
                      AnswerFilesInUseQuestion(wizard, row.button));
        EXPECT_EQ(wizard->installer.files_in_use.state.load(), row.answer);
        EXPECT_EQ(wizard->installer.cancel.load(), row.cancel);
        EXPECT_EQ(CurrentPage(), 4);
        // Not asked again while the installer has not taken the answer.
        PostUpdate(wizard->installer.state, WorkerState::Running);
        EXPECT_EQ(wizard->installer.files_in_use.state.load(), row.answer);
        wizard->installer.files_in_use.state = FilesInUseAnswer::None;
    }
}

// The questions shown for real, each in its own modal loop, with what the test does inside each loop.
class ShowQuestions final : public wxModalDialogHook {
  public:
    // Called inside the question's loop; it ends the loop itself, or lets the window end it.
    std::function<void(wxGenericMessageDialog*)> while_stop_question_open;
    std::function<void(wxGenericMessageDialog*)> while_files_question_open;
    // What was shown, in order: "stop", "files in use", or an error dialog's caption (closed with OK at once).
    std::vector<std::string> shown;
    std::vector<wxDialog*> open;

    int Enter(wxDialog* dialog) override {
        // The generic dialog's ShowModal calls the hooks, then the dialog's own ShowModal calls them again.
        if (std::find(open.begin(), open.end(), dialog) != open.end()) return wxID_NONE;
        auto* question = dynamic_cast<wxGenericMessageDialog*>(dialog);
        if (!question) {
            auto* message = dynamic_cast<wxMessageDialogBase*>(dialog);
            shown.push_back(message ? Utf8(message->GetCaption()) : Utf8(dialog->GetTitle()));
            return wxID_OK;
        }
        bool const stop = Utf8(question->GetMessage()) == window_test::k_stop_question;
        shown.push_back(stop ? "stop" : "files in use");
        open.push_back(dialog);
        auto const& action = stop ? while_stop_question_open : while_files_question_open;
        question->CallAfter([action, question] { action(question); });
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override { open.erase(std::remove(open.begin(), open.end(), dialog), open.end()); }
};

// A question the installer withdraws while it is open (the run was cancelled without it: a signal, the end of the
// session) closes by itself and takes no answer; the run's end that follows shows page 5. And one that comes while
// the stop question is open waits until that is answered No, then shows. The first case's question is pictured.
TEST_F(WizardTest, TheQuestionAboutFilesInUseClosesWhenWithdrawnAndWaitsForTheStopQuestion) {
    ShowQuestions hook;
    // A question that never closes is closed after a while, so that the test ends.
    wxTimer watchdog;
    watchdog.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxDialog* dialog : hook.open) {
            ADD_FAILURE() << "a question stayed open";
            dialog->EndModal(wxID_CANCEL);
        }
    });
    auto const with_questions_shown = [&](const std::function<void()>& action) {
        watchdog.StartOnce(20000);
        unexpected_dialogs.Unregister();
        hook.Register();
        action();
        hook.Unregister();
        unexpected_dialogs.Register();
        watchdog.Stop();
    };

    {
        SCOPED_TRACE("withdrawn");
        ShowPageWithTheTestAsInstaller();
        hook.while_files_question_open = [&](wxGenericMessageDialog* question) {
            ExpectFilesInUseQuestion(question, wizard);
            std::filesystem::create_directories(HV_SCREENSHOT_DIR);
            std::string const path = std::string(HV_SCREENSHOT_DIR) + "/files_in_use_question.png";
            Picture const picture = ScreenPicture(question, question->GetScreenRect(), path);
            EXPECT_FALSE(picture.pixels.empty()) << path;
            RunAsWorker([&] {
                wizard->installer.files_in_use.state.store(FilesInUseAnswer::None);
                AddError(DynamicString("Installation was cancelled"_s));
                wizard->installer.state.store(WorkerState::Failed);
                NotifyWindow(wizard);
            });
            window_test::PumpEvents();
        };
        with_questions_shown([&] { AskAboutFilesInUseAsTheInstaller(wizard, k_files_in_use_text); });
        EXPECT_EQ(hook.shown, (std::vector<std::string> {"files in use", "Installation Failed"}));
        EXPECT_EQ(wizard->installer.files_in_use.state.load(), FilesInUseAnswer::None);
        EXPECT_FALSE(wizard->installer.cancel.load());
        EXPECT_EQ(CurrentPage(), 5);
    }
    {
        SCOPED_TRACE("during the stop question");
        ClearErrors();
        hook.shown.clear();
        // From page 5 the way to page 4 leads to page 3 (Retry).
        ShowPage(0);
        ShowPageWithTheTestAsInstaller();
        ASSERT_EQ(CurrentPage(), 4);
        wizard->installer.cancel = false;
        hook.while_stop_question_open = [&](wxGenericMessageDialog* question) {
            AskAboutFilesInUseAsTheInstaller(wizard, k_files_in_use_text);
            EXPECT_EQ(hook.shown, std::vector<std::string> {"stop"}) << "shown over the stop question";
            question->EndModal(wxID_NO);
        };
        hook.while_files_question_open = [&](wxGenericMessageDialog* question) {
            ExpectFilesInUseQuestion(question, wizard);
            question->EndModal(wxID_OK);
        };
        with_questions_shown([&] { Click(Button(wxID_CANCEL)); });
        EXPECT_EQ(hook.shown, (std::vector<std::string> {"stop", "files in use"}));
        EXPECT_EQ(wizard->installer.files_in_use.state.load(), FilesInUseAnswer::Retry);
        EXPECT_FALSE(wizard->installer.cancel.load());
        EXPECT_EQ(CurrentPage(), 4);
        wizard->installer.files_in_use.state = FilesInUseAnswer::None;
    }
}

// An end asked from outside (a signal, the end of the session) while either question is open, or none: the open one
// closes without an answer, the run is asked to stop as Cancel asks it and is waited for, and its end shows page 5.
// A test worker plays the run: it stops once the cancel request comes, as the run's steps do.
TEST_F(WizardTest, AnEndFromOutsideClosesAnOpenQuestionUnansweredAndStopsTheRun) {
    struct Case {
        const char* name;
        std::function<void()> open;
        std::vector<std::string> shown;
    };
    std::vector<Case> const cases = {
        {"no question", [] {}, {"Installation Failed"}},
        {"the stop question", [this] { Click(Button(wxID_CANCEL)); }, {"stop", "Installation Failed"}},
        {"the question about files in use", [this] { AskAboutFilesInUseAsTheInstaller(wizard, k_files_in_use_text); },
         {"files in use", "Installation Failed"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ClearErrors();
        ShowPage(0);
        wizard->installer.cancel = false;
        ShowPageWithTheTestAsInstaller();
        ASSERT_EQ(CurrentPage(), 4);
        std::thread run([this] {
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!wizard->installer.cancel.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            FilesInUseAnswer asked = FilesInUseAnswer::Asked;
            wizard->installer.files_in_use.state.compare_exchange_strong(asked, FilesInUseAnswer::None);
            AddError(DynamicString("Installation was cancelled"_s));
            wizard->installer.state.store(WorkerState::Failed);
            NotifyWindow(wizard);
        });
        ShowQuestions hook;
        std::chrono::steady_clock::duration waited {};
        bool closed = false;
        auto const end_from_outside = [&](wxGenericMessageDialog* question) {
            auto const started = std::chrono::steady_clock::now();
            wizard->StopWithoutAsking();
            waited = std::chrono::steady_clock::now() - started;
            // Hidden at once; whether it still counts as modal until its loop has returned differs by toolkit.
            closed = question == nullptr || !question->IsShown();
            window_test::PumpEvents();
        };
        hook.while_stop_question_open = end_from_outside;
        hook.while_files_question_open = end_from_outside;
        unexpected_dialogs.Unregister();
        hook.Register();
        c.open();
        if (hook.shown.empty()) end_from_outside(nullptr);
        window_test::PumpEvents();
        hook.Unregister();
        unexpected_dialogs.Register();
        run.join();

        EXPECT_TRUE(closed);
        EXPECT_TRUE(wizard->installer.cancel.load());
        EXPECT_EQ(wizard->installer.state.load(), WorkerState::Failed);
        EXPECT_LT(waited, std::chrono::milliseconds(k_end_wait_limit_ms));
        EXPECT_EQ(wizard->installer.files_in_use.state.load(), FilesInUseAnswer::None) << "the question took an answer";
        EXPECT_EQ(hook.shown, c.shown);
        EXPECT_EQ(CurrentPage(), 5);
    }
}

} // namespace
