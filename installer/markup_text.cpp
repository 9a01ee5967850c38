// Static texts whose label is markup, wrapped without losing the markup.
#include "installer/markup_text.h"

#include <wx/clntdata.h>
#include <wx/dcclient.h>

#include <algorithm>
#include <vector>

namespace {

// The text the markup shows, and for each of its characters the index in the markup it comes from and whether
// it is drawn bold.
struct VisibleText {
    wxString text;
    std::vector<size_t> origin;
    std::vector<bool> bold;
};

// Whether an opening tag makes its content bold: <b>, or a span with a bold weight.
bool OpensBold(const wxString& tag) {
    if (tag == "b" || tag.StartsWith("b ")) return true;
    if (!tag.StartsWith("span")) return false;
    return tag.Contains("weight='bold'") || tag.Contains("weight=\"bold\"") || tag.Contains("weight='heavy'") ||
           tag.Contains("weight=\"heavy\"");
}

wxString DecodeEntity(const wxString& name) {
    if (name == "amp") return "&";
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "quot") return "\"";
    if (name == "apos") return "'";
    return {};
}

VisibleText VisibleTextOf(const wxString& markup) {
    VisibleText visible;
    // One entry per open tag: whether the text inside it is bold.
    std::vector<bool> open_tags;
    auto const append = [&](const wxString& text, size_t origin) {
        bool const bold = !open_tags.empty() && open_tags.back();
        for (wxUniChar const c : text) {
            visible.text += c;
            visible.origin.push_back(origin);
            visible.bold.push_back(bold);
        }
    };
    size_t i = 0;
    while (i < markup.length()) {
        wxUniChar const c = markup[i];
        if (c == '<') {
            size_t const end = markup.find('>', i);
            if (end == wxString::npos) break;
            wxString const tag = markup.substr(i + 1, end - i - 1);
            if (tag.StartsWith("/")) {
                if (!open_tags.empty()) open_tags.pop_back();
            } else if (!tag.EndsWith("/")) {
                open_tags.push_back(OpensBold(tag) || (!open_tags.empty() && open_tags.back()));
            }
            i = end + 1;
            continue;
        }
        if (c == '&') {
            size_t const end = markup.find(';', i);
            wxString const decoded = end == wxString::npos ? wxString() : DecodeEntity(markup.substr(i + 1, end - i - 1));
            if (!decoded.empty()) {
                append(decoded, i);
                i = end + 1;
                continue;
            }
        }
        append(wxString(c), i);
        ++i;
    }
    return visible;
}

} // namespace

MarkupStaticText::MarkupStaticText(wxWindow* parent, wxWindowID id, const wxString& label)
    : wxGenericStaticText(parent, id, label) {
    // Bound after the generic text's own handler, so it comes first and lets that one draw a plain label.
    Bind(wxEVT_PAINT, &MarkupStaticText::OnPaint, this);
}

void MarkupStaticText::SetLabel(const wxString& label) {
    m_runs.clear();
    wxGenericStaticText::SetLabel(label);
}

bool MarkupStaticText::DoSetLabelMarkup(const wxString& markup) {
    // Sets the plain text as the label, through SetLabel, which forgets the runs of an earlier markup.
    if (!wxControl::DoSetLabelMarkup(markup)) return false;
    VisibleText const visible = VisibleTextOf(markup);
    bool line_starts = true;
    for (size_t i = 0; i < visible.text.length(); ++i) {
        if (visible.text[i] == '\n') {
            // An empty line still takes a line's height.
            if (line_starts) m_runs.push_back({wxString(), false, true, {}});
            line_starts = true;
            continue;
        }
        if (line_starts || visible.bold[i] != m_runs.back().bold)
            m_runs.push_back({wxString(), visible.bold[i], line_starts, {}});
        m_runs.back().text += visible.text[i];
        line_starts = false;
    }
    AutoResizeIfNecessary();
    Refresh();
    return true;
}

wxSize MarkupStaticText::PlaceRuns(std::vector<Run>& runs) const {
    wxFont const regular = GetFont();
    wxFont const bold = regular.Bold();
    // Each run's size and its part below the baseline; an empty line is as high as a line of text.
    std::vector<wxSize> extents(runs.size());
    std::vector<int> descents(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        int width = 0;
        int height = 0;
        int descent = 0;
        GetTextExtent(runs[i].text.empty() ? wxString("Ag") : runs[i].text, &width, &height, &descent, nullptr,
                      runs[i].bold ? &bold : &regular);
        extents[i] = {runs[i].text.empty() ? 0 : width, height};
        descents[i] = descent;
    }
    wxSize total;
    for (size_t first = 0; first < runs.size();) {
        size_t end = first + 1;
        while (end < runs.size() && !runs[end].starts_line)
            ++end;
        int ascent = 0;
        int descent = 0;
        for (size_t i = first; i < end; ++i) {
            ascent = std::max(ascent, extents[i].y - descents[i]);
            descent = std::max(descent, descents[i]);
        }
        int x = 0;
        for (size_t i = first; i < end; ++i) {
            runs[i].at = {x, total.y + ascent - (extents[i].y - descents[i])};
            x += extents[i].x;
        }
        total.x = std::max(total.x, x);
        total.y += ascent + descent;
        first = end;
    }
    return total;
}

wxSize MarkupStaticText::DoGetBestClientSize() const {
    if (m_runs.empty()) return wxGenericStaticText::DoGetBestClientSize();
    std::vector<Run> runs = m_runs;
    return PlaceRuns(runs);
}

void MarkupStaticText::Draw(wxDC& dc) const {
    std::vector<Run> runs = m_runs;
    PlaceRuns(runs);
    wxFont const regular = GetFont();
    wxFont const bold = regular.Bold();
    dc.SetTextForeground(GetForegroundColour());
    for (Run const& run : runs) {
        dc.SetFont(run.bold ? bold : regular);
        dc.DrawText(run.text, run.at);
    }
}

void MarkupStaticText::OnPaint(wxPaintEvent& event) {
    if (m_runs.empty()) {
        event.Skip();
        return;
    }
    wxPaintDC dc(this);
    Draw(dc);
}

wxString MarkupShowing(const wxString& text) {
    wxString markup = text;
    markup.Replace("&", "&amp;");
    markup.Replace("<", "&lt;");
    markup.Replace(">", "&gt;");
    return markup;
}

void SetWrappableMarkup(wxStaticTextBase* text, const wxString& markup) {
    text->SetClientObject(new wxStringClientData(markup));
    text->SetLabelMarkup(markup);
}

void WrapStaticText(wxStaticTextBase* text, int width) {
    if (auto const* markup = dynamic_cast<wxStringClientData*>(text->GetClientObject())) {
        text->SetLabelMarkup(WrapMarkup(*text, markup->GetData(), width));
        return;
    }
    text->Wrap(width);
}

wxString WrapMarkup(const wxWindow& window, const wxString& markup, int width) {
    VisibleText const visible = VisibleTextOf(markup);
    wxFont const regular = window.GetFont();
    wxFont const bold = regular.Bold();
    // Each run of equally bold characters measured in its own font.
    auto const line_width = [&](size_t from, size_t to) {
        int total = 0;
        while (from < to) {
            size_t run_end = from + 1;
            while (run_end < to && visible.bold[run_end] == visible.bold[from])
                ++run_end;
            int w = 0;
            int h = 0;
            window.GetTextExtent(visible.text.substr(from, run_end - from), &w, &h, nullptr, nullptr,
                                 visible.bold[from] ? &bold : &regular);
            total += w;
            from = run_end;
        }
        return total;
    };

    wxString wrapped = markup;
    size_t line_start = 0;
    // The last space of the current line, where it may break; npos when the line has none yet.
    size_t break_at = wxString::npos;
    for (size_t i = 0; i <= visible.text.length(); ++i) {
        bool const at_end = i == visible.text.length();
        wxUniChar const c = at_end ? wxUniChar(' ') : visible.text[i];
        if (c == '\n') {
            line_start = i + 1;
            break_at = wxString::npos;
            continue;
        }
        if (c != ' ') continue;
        // The word that ends here does not fit: the line breaks before it.
        if (break_at != wxString::npos && line_width(line_start, i) > width) {
            wrapped[visible.origin[break_at]] = '\n';
            line_start = break_at + 1;
        }
        break_at = at_end ? wxString::npos : i;
    }
    return wrapped;
}
