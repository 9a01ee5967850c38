// Static texts whose label is markup, wrapped without losing the markup.
#pragma once

#include <wx/stattext.h>
#include <wx/string.h>
#include <wx/window.h>

// Sets `markup` as the label and keeps it with the control, so that WrapStaticText can wrap it again later.
void SetWrappableMarkup(wxStaticText* text, const wxString& markup);

// Wraps the label to lines of at most `width` pixels. A plain label uses the toolkit's wrapping. A label set
// with SetWrappableMarkup is wrapped here instead, because the toolkit wraps the label's plain text and sets
// that back, which drops the markup (bold turns plain on GTK).
void WrapStaticText(wxStaticText* text, int width);

// `markup` with line feeds in place of the spaces where its text must break so that no line is wider than
// `width` pixels in `window`'s font. Text inside <b> or a bold <span> is measured in the bold form of the font,
// everything else in the font itself. A single word wider than `width` keeps a line of its own.
wxString WrapMarkup(const wxWindow& window, const wxString& markup, int width);
