// The installer process: start-up, the per-handler scratch scope and the end of the process.
#include "installer/installer_app.h"

#include <wx/log.h>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_never_destroyed.h"
#include "hv_libs/core/hv_process.h"
#include "installer/installer.h"
#include "installer/support_log.h"
#include "installer/wizard.h"

using namespace HV;

namespace {

SharedHandle<DebugOutputLogger> SharedDebugOutputLogger() {
    static NeverDestroyed<SharedHandle<DebugOutputLogger>> logger {MakeShared<DebugOutputLogger>()};
    return logger.Get();
}

} // namespace

wxBEGIN_EVENT_TABLE(InstallerApp, wxApp)
    EVT_QUERY_END_SESSION(InstallerApp::LetTheSessionEnd)
wxEND_EVENT_TABLE()

void InstallerApp::LetTheSessionEnd(wxCloseEvent&) {}

void InstallerApp::CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor, wxEvent& event) const {
    ScratchScope const scratch;
    wxApp::CallEventHandler(handler, functor, event);
}

void StartInstallerLogging() {
    static bool started = false;
    if (started) return;
    started = true;
    AddLogger(SharedDebugOutputLogger());
    // Without a log folder the installer runs with the debugger output only; nothing is reported.
    if (auto file_logger = RotatingFileLogger::Create("Halvorn/Logs"_s); !file_logger.HasError())
        AddLogger(file_logger.ReleaseValue());
    LogInstallerStart(FromNullTerminated(installer_version));
}

bool InstallerApp::OnInit() {
    StartInstallerLogging();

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

void EndInstallerProcess() {
    // What a failed or cancelled run kept stays in Downloads with its journal, for the next run to continue.
    EndProcess(0);
}
