// The installer bound to the window: every change of its record becomes an update event for the wizard.
#include "installer/installer.h"
#include "installer/notify_window.h"

void Installer::Start(InstallerWizard& wizard) { StartInstaller(*this, {NotifyWindow, &wizard}); }

void InstallerFail(Installer& installer, InstallerWizard& wizard, HV::String message) {
    InstallerFail(installer, WorkerListener {NotifyWindow, &wizard}, message);
}
