// How a worker tells the window that its record changed, without seeing the window.
#pragma once
class InstallerWizard;
// Queues a bare update event to the wizard; callable from any thread, never blocks.
void NotifyWindow(InstallerWizard* wizard);
