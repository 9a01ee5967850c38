// Shared by the installer's window tests: the toolkit started once per test program with the real application
// object, toolkit assertions turned into test failures, an event pump, the expected "Error" dialogs answered and
// unexpected ones failed, and a gauge that counts its pulses. Include it from one source file per program.
#pragma once

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/gauge.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/testing.h>
#include <wx/utils.h>

#include <algorithm>
#include <string>
#include <vector>

#include "installer/installer_app.h"
#include "tests/installer/installer_test_support.h"

// GTK and the libraries under it (GLib, fontconfig, Pango, cairo) keep caches for the whole process and never
// free them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libfontconfig.so\n"
           "leak:libpango\n"
           "leak:libcairo.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libatk\n";
}

namespace window_test {

inline void FailOnToolkitAssertion(const wxString& file, int line, const wxString& function, const wxString& condition,
                                   const wxString& message) {
    ADD_FAILURE() << "toolkit assertion " << condition.utf8_str().data() << " in " << function.utf8_str().data()
                  << " (" << file.utf8_str().data() << ":" << line << "): " << message.utf8_str().data();
}

// Starts the toolkit with an InstallerApp before the first test and shuts it down after the last.
class ToolkitEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        // The accessibility bridge would look for a session bus that a virtual display does not have.
        wxSetEnv("NO_AT_BRIDGE", "1");
        wxApp::SetInstance(new InstallerApp);
        wxSetAssertHandler(&FailOnToolkitAssertion);
        static char name[] = "installer_window_tests";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        started = wxEntryStart(argc, argv);
    }
    void TearDown() override {
        if (started) wxEntryCleanup();
    }
    static inline bool started = false;
};

inline testing::Environment* const registered_environment =
    testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

// Handles what is queued, pending and idle, as the toolkit's own loop would between two user actions.
inline void PumpEvents() {
    for (int i = 0; i < 3; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        wxTheApp->ProcessIdle();
    }
}

inline std::string Utf8(const wxString& text) { return std::string(text.utf8_str().data()); }

// How an expected dialog's message must match: whole, or only its start where it ends in an error's source
// line.
enum class MessageMatch { Whole, Start };

// The modal error dialog a test expects: its caption and message, an OK button with the error icon, over
// `parent`. Answered with OK, as the user would close it. Given several messages, the dialog's must match one of
// them (where the platform may word a failure in more than one way).
class ExpectErrorDialog final : public wxExpectModalBase<wxMessageDialog, ExpectErrorDialog> {
  public:
    ExpectErrorDialog(wxWindow* parent, std::string caption, std::string message,
                      MessageMatch match = MessageMatch::Whole)
        : ExpectErrorDialog(parent, std::move(caption), std::vector<std::string> {std::move(message)}, match) {}
    ExpectErrorDialog(wxWindow* parent, std::string caption, std::vector<std::string> messages, MessageMatch match)
        : m_parent(parent), m_caption(std::move(caption)), m_messages(std::move(messages)), m_match(match) {}

    // The same dialog with other buttons and icon, for a notice that is not an error.
    ExpectErrorDialog Showing(long buttons_and_icon) const {
        ExpectErrorDialog changed = *this;
        changed.m_buttons_and_icon = buttons_and_icon;
        return changed;
    }

  protected:
    int OnInvoked(wxMessageDialog* dialog) const override {
        EXPECT_EQ(Utf8(dialog->GetCaption()), m_caption);
        std::string const message = Utf8(dialog->GetMessage());
        bool const matches = std::any_of(m_messages.begin(), m_messages.end(), [&](const std::string& expected) {
            return m_match == MessageMatch::Whole ? message == expected
                                                  : !expected.empty() && message.rfind(expected, 0) == 0;
        });
        EXPECT_TRUE(matches) << message << "\nexpected " << GetDefaultDescription();
        long const buttons_and_icon = wxOK | wxCANCEL | wxYES_NO | wxHELP | wxICON_MASK;
        EXPECT_EQ(dialog->GetMessageDialogStyle() & buttons_and_icon, m_buttons_and_icon);
        EXPECT_EQ(dialog->GetParent(), m_parent);
        return wxID_OK;
    }
    wxString GetDefaultDescription() const override {
        std::string messages;
        for (auto const& message : m_messages)
            messages += (messages.empty() ? "\"" : " or \"") + message + "\"";
        return wxString::FromUTF8("the \"" + m_caption + "\" dialog saying " + messages);
    }

  private:
    wxWindow* m_parent;
    std::string m_caption;
    std::vector<std::string> m_messages;
    MessageMatch m_match;
    long m_buttons_and_icon = wxOK | wxICON_ERROR;
};

// The question Cancel asks on page 4 while the installer runs.
inline constexpr char k_stop_question[] = "Stop the installation? What has been downloaded is kept for the next run.";

// Whether `dialog` is that question: its text, its caption, Yes and No with No the default, the question icon and
// the wizard `parent` over which it is shown. Records a test failure for each that differs.
inline void ExpectStopQuestion(wxMessageDialogBase* dialog, wxWindow* parent) {
    EXPECT_EQ(Utf8(dialog->GetMessage()), k_stop_question);
    EXPECT_EQ(Utf8(dialog->GetCaption()), "Sabrel Installer");
    long const buttons_and_icon = wxOK | wxCANCEL | wxYES_NO | wxHELP | wxNO_DEFAULT | wxICON_MASK;
    EXPECT_EQ(dialog->GetMessageDialogStyle() & buttons_and_icon, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    EXPECT_EQ(dialog->GetParent(), parent);
}

// The stop question, expected and answered `answer` (wxID_YES or wxID_NO) as the user would.
class AnswerStopQuestion final : public wxExpectModalBase<wxGenericMessageDialog, AnswerStopQuestion> {
  public:
    AnswerStopQuestion(wxWindow* parent, int answer) : m_parent(parent), m_answer(answer) {}

  protected:
    int OnInvoked(wxGenericMessageDialog* dialog) const override {
        ExpectStopQuestion(dialog, m_parent);
        return m_answer;
    }
    wxString GetDefaultDescription() const override {
        return m_answer == wxID_YES ? "the stop question, answered Yes" : "the stop question, answered No";
    }

  private:
    wxWindow* m_parent;
    int m_answer;
};

// A dialog that no test expects fails the test and is closed at once, so that a test never waits on it. Tests
// that expect one use wxTEST_DIALOG, whose hook is asked first.
class UnexpectedDialogs final : public wxModalDialogHook {
  protected:
    int Enter(wxDialog* dialog) override {
        auto* message = dynamic_cast<wxMessageDialogBase*>(dialog);
        ADD_FAILURE() << "unexpected dialog \"" << Utf8(message ? message->GetCaption() : dialog->GetTitle())
                      << "\": " << (message ? Utf8(message->GetMessage()) : std::string());
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

// Stands in for one of the wizard's gauges and counts its pulses, which the toolkit does not report.
class PulseCountingGauge final : public wxGauge {
  public:
    explicit PulseCountingGauge(wxGauge* replaced) : wxGauge(replaced->GetParent(), wxID_ANY, replaced->GetRange()) {
        replaced->GetContainingSizer()->Replace(replaced, this);
        replaced->Hide();
        GetParent()->Layout();
    }
    void Pulse() override {
        ++pulses;
        m_pulsing = true;
        wxGauge::Pulse();
        m_pulsing = false;
    }
    // Where a toolkit only imitates the moving bar (Windows without the version 6 common controls, as in a test
    // program), a pulse sets the value too: what the wizard set is the last value given outside a pulse.
    void SetValue(int value) override {
        if (!m_pulsing) set_value = value;
        wxGauge::SetValue(value);
    }
    int pulses = 0;
    int set_value = -1;

  private:
    bool m_pulsing = false;
};

} // namespace window_test

// Window tests need a display (scripts/test provides a virtual one). Without one they fail rather than skip,
// so a missing display can never pass for a tested window.
#define REQUIRE_TOOLKIT()                                                                                        \
    do {                                                                                                       \
        if (!window_test::ToolkitEnvironment::started)                                                         \
            GTEST_FAIL() << "the toolkit could not start (no display; run under xvfb-run)";                    \
    } while (0)
