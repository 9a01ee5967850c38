// Static texts whose label is markup, wrapped without losing the markup.
#pragma once

#include <wx/dc.h>
#include <wx/stattext.h>
#include <wx/string.h>
#include <wx/window.h>
// After the platform's static text: included first, this would hide it.
#include <wx/generic/stattextg.h>

#include <vector>

// A static text that draws the bold parts of its label's markup itself, on as many lines as the label has. The
// system's static text on Windows shows markup as plain text, and the toolkit's generic one draws one line of
// it only. A plain label is drawn as the generic static text draws it.
class MarkupStaticText final : public wxGenericStaticText {
  public:
    MarkupStaticText(wxWindow* parent, wxWindowID id, const wxString& label = wxEmptyString);

    void SetLabel(const wxString& label) override;
    // Draws the label with its top left corner at the origin of `dc`.
    void Draw(wxDC& dc) const;

  protected:
    wxSize DoGetBestClientSize() const override;
    bool DoSetLabelMarkup(const wxString& markup) override;

  private:
    // A stretch of one line drawn in one font, placed in the control.
    struct Run {
        wxString text;
        bool bold = false;
        bool starts_line = false;
        wxPoint at;
    };
    // The runs of the label's markup, placed line under line with their baselines level, and the size they take.
    wxSize PlaceRuns(std::vector<Run>& runs) const;
    void OnPaint(wxPaintEvent& event);

    // Empty while the label is plain text.
    std::vector<Run> m_runs;
};

// A new static text without a label, of the kind that draws markup on this platform: the system's own where it
// does (GTK), a MarkupStaticText where it does not (Windows). Implemented per platform
// (markup_text_posix.cpp, markup_text_windows.cpp).
wxStaticTextBase* NewMarkupStaticText(wxWindow* parent);

// `text` as markup that shows it as it is, for text that comes from outside (paths, names): the characters of
// markup itself as entities. A label set as markup knows no mnemonics, so an "&" or "_" needs nothing more.
wxString MarkupShowing(const wxString& text);

// Sets `markup` as the label and keeps it with the control, so that WrapStaticText can wrap it again later.
void SetWrappableMarkup(wxStaticTextBase* text, const wxString& markup);

// Wraps the label to lines of at most `width` pixels. A plain label uses the toolkit's wrapping. A label set
// with SetWrappableMarkup is wrapped here instead, because the toolkit wraps the label's plain text and sets
// that back, which drops the markup (bold turns plain on GTK).
void WrapStaticText(wxStaticTextBase* text, int width);

// `markup` with line feeds in place of the spaces where its text must break so that no line is wider than
// `width` pixels in `window`'s font. Text inside <b> or a bold <span> is measured in the bold form of the font,
// everything else in the font itself. A single word wider than `width` keeps a line of its own.
wxString WrapMarkup(const wxWindow& window, const wxString& markup, int width);
