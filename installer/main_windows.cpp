// The installer program's entry point on Windows: the GUI entry, whose instance handle and show command the
// toolkit keeps for its windows.
#include <windows.h>

#include <wx/app.h>

#include "installer/installer_app.h"

wxIMPLEMENT_APP_NO_MAIN(InstallerApp);

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous_instance, LPSTR, int show_command) {
    PrepareToolkit();
    return wxEntry(instance, previous_instance, nullptr, show_command);
}
