// Shared by the installer's window tests: the toolkit started once per test program with the real application
// object, toolkit assertions turned into test failures, and an event pump. Include it from one source file per
// program.
#pragma once

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/utils.h>

#include "installer/installer_app.h"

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

} // namespace window_test

// Window tests need a display (scripts/test provides a virtual one). Without one they fail rather than skip,
// so a missing display can never pass for a tested window.
#define REQUIRE_TOOLKIT()                                                                                        \
    do {                                                                                                       \
        if (!window_test::ToolkitEnvironment::started)                                                         \
            GTEST_FAIL() << "the toolkit could not start (no display; run under xvfb-run)";                    \
    } while (0)
