// Wrapping a static text whose label is markup: line feeds where the text must break, the markup kept.
#include "tests/installer/window_test_support.h"

#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/tokenzr.h>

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

} // namespace
