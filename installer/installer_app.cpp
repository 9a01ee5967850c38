// The installer process: start-up, the per-handler scratch scope and the end of the process.
#include "installer/installer_app.h"

#include <wx/log.h>
#include <wx/msgdlg.h>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_never_destroyed.h"
#include "hv_libs/core/hv_process.h"
#include "installer/created_folders.h"
#include "installer/installer.h"
#include "installer/instance_lock.h"
#include "installer/outside_requests.h"
#include "installer/support_log.h"
#include "installer/toolkit_text.h"
#include "installer/wizard.h"

using namespace HV;

namespace {

SharedHandle<DebugOutputLogger> SharedDebugOutputLogger() {
    static NeverDestroyed<SharedHandle<DebugOutputLogger>> logger {MakeShared<DebugOutputLogger>()};
    return logger.Get();
}

// The event a request from outside the window becomes for the application (the wizard's own thread events are
// k_worker_update_event_id and the one after it).
constexpr int k_outside_request_event_id = k_worker_update_event_id + 2;

// On the listening thread: the main thread acts on the request.
void QueueOutsideRequest(OutsideRequest request, String reason) {
    auto* const event = new wxThreadEvent(wxEVT_THREAD, k_outside_request_event_id);
    event->SetInt((int)request);
    event->SetString(ToToolkitText(reason));
    wxQueueEvent(wxTheApp, event);
}

InstallerWizard* TheWizard() {
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* wizard = dynamic_cast<InstallerWizard*>(window)) return wizard;
    return nullptr;
}

// The process was asked to end from outside (a signal, the end of the session): no question is asked, the
// installation stops as Cancel stops it, and the process ends as closing the window ends it.
[[noreturn]] void EndOnRequest(String reason) {
    Log(Format("Asked to end by {}"_s, reason).Items(), LogLevel::Info);
    if (InstallerWizard* const wizard = TheWizard()) wizard->StopWithoutAsking();
    EndInstallerProcess();
}

// A second installer was started: every window of this one comes to the front, the wizard first, so that a dialog
// open on it stays above it.
void ComeForward() {
    bool shown = false;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* const top = dynamic_cast<wxTopLevelWindow*>(window);
        if (!top || !top->IsShown()) continue;
        if (top->IsIconized()) top->Iconize(false);
        top->Raise();
        shown = true;
    }
    if (shown) Log("Brought the window to the front: another installer was started"_s, LogLevel::Info);
}

// Another installer of this account runs. It is asked to come forward, the user is told why nothing else happens,
// and this one ends.
[[noreturn]] void RefuseSecondInstaller() {
    bool const asked = AskRunningInstallerToComeForward();
    Log(Format("Another Sabrel Installer is running for this account{}; this one ends"_s,
               asked ? ": its window was brought to the front"_s : ""_s)
            .Items(),
        LogLevel::Warning);
    wxMessageDialog dialog(nullptr,
                           "Sabrel Installer is already running. Please finish or cancel that installation before "
                           "starting another one.",
                           "Sabrel Installer", wxOK | wxICON_INFORMATION);
    dialog.ShowModal();
    EndInstallerProcess(instance_lock_platform::k_already_running_exit_code);
}

} // namespace

wxBEGIN_EVENT_TABLE(InstallerApp, wxApp)
    EVT_QUERY_END_SESSION(InstallerApp::LetTheSessionEnd)
    EVT_END_SESSION(InstallerApp::EndWithTheSession)
    EVT_THREAD(k_outside_request_event_id, InstallerApp::OnOutsideRequest)
wxEND_EVENT_TABLE()

void InstallerApp::LetTheSessionEnd(wxCloseEvent&) {}

void InstallerApp::EndWithTheSession(wxCloseEvent&) { EndOnRequest("the end of the session"_s); }

void InstallerApp::OnOutsideRequest(wxThreadEvent& event) {
    if ((OutsideRequest)event.GetInt() == OutsideRequest::ComeForward) return ComeForward();
    DynamicString const reason = ToUtf8(event.GetString());
    EndOnRequest(reason.Items());
}

void InstallerApp::CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor, wxEvent& event) const {
    ScratchScope const scratch;
    wxApp::CallEventHandler(handler, functor, event);
}

namespace {

// The debugger output (standard error on Linux) from the start, where a refused second installer says why it ends.
void StartDebugOutputLogging() {
    static bool started = false;
    if (started) return;
    started = true;
    AddLogger(SharedDebugOutputLogger());
}

} // namespace

void StartInstallerLogging() {
    static bool started = false;
    if (started) return;
    started = true;
    StartDebugOutputLogging();
    // Without a log folder the installer runs with the debugger output only; nothing is reported.
    if (auto file_logger = RotatingFileLogger::Create("Halvorn/Logs"_s); !file_logger.HasError())
        AddLogger(file_logger.ReleaseValue());
    LogInstallerStart(FromNullTerminated(installer_version));
}

bool InstallerApp::OnInit() {
    // Before anything is made: the log's folder is the first.
    StartRecordingCreatedFolders();
    // Before the lock: a second installer signals the lock's holder, which must then be listening.
    auto const listening = ListenForOutsideRequests(QueueOutsideRequest);
    StartDebugOutputLogging();
    if (TakeInstanceLock() == InstanceLock::HeldByAnother) RefuseSecondInstaller();
    // Only the process that holds the lock writes a log file: the logs rotate, and a refused second installer would
    // take the place of the one a failed run left, which support asks for.
    StartInstallerLogging();
    if (listening.HasError())
        Log(Format("Cannot listen for requests to end: {}"_s, listening.Error()).Items(), LogLevel::Warning);

    auto* wizard = new InstallerWizard(GetTopWindow());
    // Returns only when the user cancels; Finish ends the process from inside the wizard.
    wizard->RunWizard(wizard->GetPage(0));
    wizard->Destroy();
    EndInstallerProcess();
}

void PrepareToolkit() {
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
}

int InstallerEntry(int argc, char** argv) {
    PrepareToolkit();
    return wxEntry(argc, argv);
}

void EndInstallerProcess() { EndInstallerProcess(0); }

void EndInstallerProcess(int exit_code) {
    // What a failed or cancelled run kept stays in Downloads with its journal, for the next run to continue.
    ReleaseInstanceLock();
    DeleteFoldersThisProcessLeftEmpty();
    EndProcess(exit_code);
}
