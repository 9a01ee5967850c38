// Scrolled windows a person can follow with the keyboard as well as the pointer: a scroll bar drawn whenever the
// content is taller than the window, and the control that gets the focus scrolled into view.
#pragma once

#include <wx/scrolwin.h>

// ---------------------------------------------------------------------------------------------------------
// Implemented once (scroll_bars.cpp)

// From now on, whenever a control inside `window` gets the focus (by Tab, a click or the program), the window
// scrolls just enough to show the row that holds it: its child that contains the control, label and all, or the
// control alone when that row is taller than the window.
void FollowFocus(wxScrolledWindow& window);

// ---------------------------------------------------------------------------------------------------------
// Implemented per platform (scroll_bars_posix.cpp, scroll_bars_windows.cpp)

// Draws `window`'s scroll bars, when its content needs them, as bars that stay on screen and take their own room.
void DrawScrollBars(wxScrolledWindow& window);
