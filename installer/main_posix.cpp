// The installer program's entry point.
#include "installer/installer_app.h"

wxIMPLEMENT_APP_NO_MAIN(InstallerApp);

int main(int argc, char** argv) { return InstallerEntry(argc, argv); }
