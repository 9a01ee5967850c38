// The installer process: start-up, the per-event scratch scope and the end of the process.
#include "installer/installer_app.h"

#include <wx/log.h>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_never_destroyed.h"
#include "hv_libs/core/hv_process.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "installer/wizard.h"

using namespace HV;

namespace {

SharedHandle<DebugOutputLogger> SharedDebugOutputLogger() {
    static NeverDestroyed<SharedHandle<DebugOutputLogger>> logger {MakeShared<DebugOutputLogger>()};
    return logger.Get();
}

} // namespace

bool InstallerApp::ProcessEvent(wxEvent& event) {
    auto& scratch = ScratchAllocator();
    auto const mark = scratch.GetMark();
    HV_DEFER { scratch.ResetTo(mark); };
    return wxApp::ProcessEvent(event);
}

bool InstallerApp::OnInit() {
    AddLogger(SharedDebugOutputLogger());
    // Without a log folder the installer runs with the debugger output only; nothing is reported.
    if (auto file_logger = RotatingFileLogger::Create("Halvorn/Logs"_s); !file_logger.HasError())
        AddLogger(file_logger.ReleaseValue());

    auto* wizard = new InstallerWizard(GetTopWindow());
    // Returns only when the user cancels; Finish ends the process from inside the wizard.
    wizard->RunWizard(wizard->GetPage(0));
    wizard->Destroy();
    EndInstallerProcess();
}

int InstallerEntry(int argc, char** argv) {
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}

void EndInstallerProcess() { EndProcess(0); }
