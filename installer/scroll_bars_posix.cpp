// Scroll bars on Linux (GTK 3).
#include "installer/scroll_bars.h"

#include <gtk/gtk.h>

void DrawScrollBars(wxScrolledWindow& window) {
    // GTK 3 draws a scrolled window's bars as thin indicators over the content, shown only while the pointer
    // moves over it or it scrolls: someone who never points there sees no sign that more lies below. Without
    // overlay scrolling the bar is drawn beside the content whenever the content is taller than the window.
    auto* const widget = static_cast<GtkWidget*>(window.GetHandle());
    if (widget && GTK_IS_SCROLLED_WINDOW(widget))
        gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(widget), FALSE);
}
