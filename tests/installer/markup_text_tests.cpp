// Wrapping a static text whose label is markup: line feeds where the text must break, the markup kept.
#include "tests/installer/window_test_support.h"

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/tokenzr.h>
// After the platform's static text: included first, this would hide it.
#include <wx/generic/stattextg.h>

#include <memory>
#include <numeric>
#include <vector>

#include "installer/markup_text.h"

namespace {

// The text the markup shows: tags removed, the few entities the tests use decoded.
wxString ShownText(const wxString& markup) {
    wxString text;
    bool in_tag = false;
    for (wxUniChar const c : markup) {
        if (c == '<') in_tag = true;
        else if (c == '>') in_tag = false;
        else if (!in_tag) text += c;
    }
    text.Replace("&lt;", "<");
    text.Replace("&gt;", ">");
    text.Replace("&amp;", "&");
    return text;
}

// The markup with its first line break turned back into a space.
wxString FirstBreakUndone(const wxString& wrapped) {
    wxString joined = wrapped;
    size_t const first = joined.find('\n');
    if (first != wxString::npos) joined[first] = ' ';
    return joined;
}

class MarkupTextTest : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_TOOLKIT();
        frame = new wxFrame(nullptr, wxID_ANY, "markup");
        text = new wxStaticText(frame, wxID_ANY, wxEmptyString);
    }
    void TearDown() override {
        if (frame) frame->Destroy();
        window_test::PumpEvents();
    }

    // How wide the toolkit draws the markup: its widest line, bold runs in bold.
    int ShownWidth(const wxString& markup) const {
        auto* probe = new wxStaticText(frame, wxID_ANY, wxEmptyString);
        probe->SetLabelMarkup(markup);
        int const width = probe->GetBestSize().x;
        probe->Destroy();
        return width;
    }

    wxFrame* frame = nullptr;
    wxStaticText* text = nullptr;
};

TEST_F(MarkupTextTest, BreaksAtSpacesToFitAndKeepsTheMarkup) {
    wxString const markups[] = {
        "This installer will download the necessary files. <b>An internet connection is required.</b>",
        "Plain words only, quite a few of them, enough for several lines of text here.",
        "Entities &amp; tags: <i>slanted &lt;words&gt;</i> and <b>bold</b> ones, <span weight='bold'>spans</span> and a few more words after them.",
    };
    for (int const width : {120, 200, 400}) {
        for (auto const& markup : markups) {
            SCOPED_TRACE(testing::Message() << width << " " << markup.utf8_str().data());
            wxString const wrapped = WrapMarkup(*text, markup, width);
            EXPECT_LE(ShownWidth(wrapped), width);
            // Filled greedily: the first line and the next would not fit on one.
            EXPECT_GT(ShownWidth(FirstBreakUndone(wrapped)), width);
            EXPECT_GT(wrapped.Freq('\n'), 0);
            wxString unwrapped = wrapped;
            unwrapped.Replace("\n", " ");
            EXPECT_EQ(unwrapped, markup);
        }
    }
}

TEST_F(MarkupTextTest, LeavesWhatFitsAndAnOverlongWordAlone) {
    EXPECT_EQ(WrapMarkup(*text, "<b>Short</b> text", 1000), "<b>Short</b> text");
    EXPECT_EQ(WrapMarkup(*text, "Averyveryverylongword", 10), "Averyveryverylongword");
    EXPECT_EQ(WrapMarkup(*text, "Averyveryverylongword end", 10), "Averyveryverylongword\nend");
}

TEST_F(MarkupTextTest, WrappingAgainStartsFromTheOriginalMarkup) {
    wxString const markup = "Several words that wrap. <b>The bold part stays bold.</b>";
    SetWrappableMarkup(text, markup);
    WrapStaticText(text, 100);
    wxString const narrow = text->GetLabel();
    WrapStaticText(text, 1000);
    EXPECT_EQ(text->GetLabel(), ShownText(markup));
    EXPECT_GT(narrow.Freq('\n'), 1);

    // A plain label is wrapped by the toolkit.
    auto* plain = new wxStaticText(frame, wxID_ANY, "Plain words that the toolkit wraps by itself when asked to.");
    WrapStaticText(plain, 100);
    EXPECT_GT(plain->GetLabel().Freq('\n'), 0);
}

// How many pixels of each row of `bitmap` differ from white.
std::vector<int> InkPerRow(const wxBitmap& bitmap) {
    wxImage const image = bitmap.ConvertToImage();
    std::vector<int> rows((size_t)image.GetHeight(), 0);
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (image.GetRed(x, y) < 128) ++rows[(size_t)y];
    return rows;
}

// The size the toolkit's generic static text gives one line of markup, bold runs in bold.
wxSize OneLineSize(wxWindow* parent, const wxString& markup) {
    std::unique_ptr<wxGenericStaticText> probe(new wxGenericStaticText(parent, wxID_ANY, wxEmptyString));
    probe->SetLabelMarkup(markup);
    return probe->GetBestSize();
}

// A MarkupStaticText is as large as its lines, each measured with its bold runs in bold, and draws each line
// below the one before, the bold ones bold.
TEST_F(MarkupTextTest, AMarkupStaticTextMeasuresAndDrawsEveryLineWithItsBoldRuns) {
    auto* const text = new MarkupStaticText(frame, wxID_ANY);
    struct Case {
        wxString markup;
        std::vector<wxString> lines;
    };
    Case const cases[] = {
        {"One line, <b>partly bold</b> and plain", {"One line, <b>partly bold</b> and plain"}},
        {"<b>Bold across\nthe break</b> then plain", {"<b>Bold across</b>", "<b>the break</b> then plain"}},
        {"Three\n\nlines, one empty", {"Three", "Ag", "lines, one empty"}},
        {"<span weight='bold'>A</span>\n<i>wider second line</i>", {"<b>A</b>", "wider second line"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.markup.utf8_str().data());
        ASSERT_TRUE(text->SetLabelMarkup(c.markup));
        wxSize expected;
        for (wxString const& line : c.lines) {
            wxSize const size = OneLineSize(frame, line);
            expected.x = std::max(expected.x, line == "Ag" ? 0 : size.x);
            expected.y += size.y;
        }
        EXPECT_EQ(text->GetBestSize(), expected);
    }

    // The same words plain on the first line and bold on the second: the second takes more ink, and nothing is
    // drawn between the lines' rows.
    ASSERT_TRUE(text->SetLabelMarkup("Same words here\n<b>Same words here</b>"));
    wxSize const size = text->GetBestSize();
    wxBitmap bitmap(size.x, size.y);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        text->Draw(dc);
    }
    std::vector<int> const rows = InkPerRow(bitmap);
    int const line_height = OneLineSize(frame, "Same words here").y;
    int const first = std::accumulate(rows.begin(), rows.begin() + line_height, 0);
    int const second = std::accumulate(rows.begin() + line_height, rows.end(), 0);
    EXPECT_GT(first, 0);
    EXPECT_GT(second, first + first / 10);

    // A plain label afterwards is measured as plain text again.
    text->SetLabel("Plain & simple");
    auto* const plain = new wxGenericStaticText(frame, wxID_ANY, "Plain & simple");
    EXPECT_EQ(text->GetBestSize(), plain->GetBestSize());
}

// The platform's text for markup measures a bold run in bold (the system's static text on Windows would show and
// measure it plain).
TEST_F(MarkupTextTest, ThePlatformsMarkupTextShowsBoldRunsBold) {
    wxStaticTextBase* const bold = NewMarkupStaticText(frame);
    bold->SetLabelMarkup("<b>An internet connection is required.</b>");
    auto* const plain = new wxStaticText(frame, wxID_ANY, "An internet connection is required.");
    EXPECT_GT(bold->GetBestSize().x, plain->GetBestSize().x);
}

// Text from outside (a folder the user chose, a file name) shows as it is in the platform's text for markup: as wide
// as the text itself in the control's font (GTK's label adds a pixel), with no character taken for markup or doubled
// as a plain label's mnemonics would need. A character too many or too few is several pixels.
TEST_F(MarkupTextTest, TextFromOutsideShowsAsItIs) {
    for (const char* outside : {"/home/ana/Sabrel_Libraries/My_Drums", "Rock & Roll Presets", "<b>a folder</b>"}) {
        SCOPED_TRACE(outside);
        wxStaticTextBase* const marked = NewMarkupStaticText(frame);
        SetWrappableMarkup(marked, MarkupShowing(outside));
        EXPECT_NEAR(marked->GetBestSize().x, marked->GetTextExtent(outside).x, 2);
    }
}

} // namespace
