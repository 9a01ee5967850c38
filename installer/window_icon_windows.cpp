// The window icon on Windows: icon group 1 of the program's resources, every size it holds, so that the title bar,
// the task bar and Alt+Tab each get an image drawn for their size.
#include "installer/window_icon.h"

#include <wx/iconbndl.h>
#include <wx/msw/wrapwin.h>

void SetInstallerWindowIcon(wxTopLevelWindow& window) {
    // A program without the resource (a test program) keeps the system's default icon. Asked for a resource that
    // is not there, the toolkit would report an error to the user instead.
    if (!FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), RT_GROUP_ICON)) return;
    // "#1" is the resource name form of the numeric id 1.
    wxIconBundle const icons("#1", nullptr);
    if (icons.IsEmpty()) return;
    window.SetIcons(icons);
}
