// The window icon on Windows: icon group 1 of the program's resources, every size it holds, so that the title bar,
// the task bar and Alt+Tab each get an image drawn for their size.
#include "installer/window_icon.h"

#include <wx/iconbndl.h>

void SetInstallerWindowIcon(wxTopLevelWindow& window) {
    // "#1" is the resource name form of the numeric id 1. A program without the resource (a test program) keeps
    // the system's default icon.
    wxIconBundle const icons("#1", nullptr);
    if (icons.IsEmpty()) return;
    window.SetIcons(icons);
}
