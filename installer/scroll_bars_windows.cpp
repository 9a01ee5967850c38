// Scroll bars on Windows, which always draws a scrolled window's bars in room of their own.
#include "installer/scroll_bars.h"

void DrawScrollBars(wxScrolledWindow&) {}
