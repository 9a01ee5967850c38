// Following the focus in a scrolled window.
#include "installer/scroll_bars.h"

namespace {

// The child of `window` that holds `control`, or `control` itself when it is one; null when it is not inside.
wxWindow* RowOf(wxScrolledWindow& window, wxWindow* control) {
    for (wxWindow* inner = control; inner; inner = inner->GetParent())
        if (inner->GetParent() == &window) return inner;
    return nullptr;
}

// How far (in pixels, down when positive) the view must move for `shown` to lie wholly inside it.
int DistanceIntoView(wxScrolledWindow& window, wxWindow& shown) {
    int const top = window.ScreenToClient(shown.GetScreenPosition()).y;
    int const bottom = top + shown.GetSize().y;
    int const view_height = window.GetClientSize().y;
    if (top < 0) return top;
    if (bottom > view_height) return bottom - view_height;
    return 0;
}

void ScrollIntoView(wxScrolledWindow& window, wxWindow& focused) {
    wxWindow* shown = RowOf(window, &focused);
    if (!shown) return;
    if (shown->GetSize().y > window.GetClientSize().y) shown = &focused;
    int const distance = DistanceIntoView(window, *shown);
    int unit_x = 0, unit_y = 0;
    window.GetScrollPixelsPerUnit(&unit_x, &unit_y);
    if (distance == 0 || unit_y <= 0) return;
    // Whole scroll units, rounded away from zero so that none of the row stays hidden.
    int const units = distance > 0 ? (distance + unit_y - 1) / unit_y : -((-distance + unit_y - 1) / unit_y);
    window.Scroll(-1, window.GetViewStart().y + units);
}

} // namespace

void FollowFocus(wxScrolledWindow& window) {
    // The toolkit's own following gives up on a control inside a panel inside the window (each folder row is
    // one), so the focus could move to a field below the visible part and typing went where nobody could see.
    window.Bind(wxEVT_CHILD_FOCUS, [&window](wxChildFocusEvent& event) {
        event.Skip();
        if (wxWindow* const focused = wxWindow::FindFocus()) ScrollIntoView(window, *focused);
    });
}
