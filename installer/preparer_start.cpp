// The preparer bound to the window: every change of its record becomes an update event for the wizard.
#include "installer/notify_window.h"
#include "installer/preparer.h"

void Preparer::Start(InstallerWizard& wizard) { StartPreparer(*this, {NotifyWindow, &wizard}); }

void PreparerFail(Preparer& preparer, InstallerWizard& wizard, HV::String message) {
    PreparerFail(preparer, PreparerListener {NotifyWindow, &wizard}, message);
}
