// The window icon of the installer's wizard.
#pragma once

#include <wx/toplevel.h>

// Implemented per platform (window_icon_posix.cpp, window_icon_windows.cpp): Windows takes the icon from the
// program's resources, other systems from the PNG compiled into the program.
void SetInstallerWindowIcon(wxTopLevelWindow& window);
