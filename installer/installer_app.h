// The installer process: the toolkit's application object, the program entry and the one way the process ends.
#pragma once

#include <wx/app.h>
#include <wx/event.h>

#include "installer/installer_version.h"

class InstallerApp : public wxApp {
  public:
    ~InstallerApp() override = default;
    // Every event handler the toolkit calls runs in a scratch scope: whatever it takes from the main thread's
    // scratch allocator is released when it returns. The toolkit calls each handler through here, whichever
    // window handles the event; events handled by a window never reach the application's ProcessEvent.
    void CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor, wxEvent& event) const override;
    // The whole life of the installer: the loggers, the wizard run modally from its first page, then the end of
    // the process. Never returns.
    bool OnInit() override;

  private:
    // Windows asks whether the session may end. It may, and the window is not closed for it (the toolkit's own
    // answer), which on page 4 would ask the user whether to stop the installation.
    void LetTheSessionEnd(wxCloseEvent& event);
    // The session ends (Windows): the installation stops and the process ends, as for any request to end.
    void EndWithTheSession(wxCloseEvent& event);
    // A request from outside the window (outside_requests.h), handed to the main thread.
    void OnOutsideRequest(wxThreadEvent& event);

    wxDECLARE_EVENT_TABLE();
};

// The process's loggers (the debugger output and, when its folder can be had, the rotating file in "Halvorn/Logs"
// below the public folder) and the log's first lines: this build's version, the system and the server's host.
// Main thread; once per process, later calls do nothing.
void StartInstallerLogging();

// The toolkit set up as for a release build: assertion handler off, informational log level. Every program entry
// does this before the toolkit's entry.
void PrepareToolkit();

// The program's entry: PrepareToolkit, then the toolkit's entry. The application object is the one registered with
// wxIMPLEMENT_APP_NO_MAIN, or one given to wxApp::SetInstance beforehand. (Windows enters through its GUI entry
// instead, which hands the toolkit the instance handle and the show command.)
int InstallerEntry(int argc, char** argv);

// Ends the installer with exit code 0, keeping what a failed or cancelled run kept in Downloads, with its journal,
// for the next run (DownloadsKeptForTheNextRun). Worker threads are detached and may still be running, so exit-time
// destructors never run: the loggers are flushed and the process ends at once.
[[noreturn]] void EndInstallerProcess();
// The same with another exit code. Last of all the folders this process made and left empty are deleted, after the
// lock that keeps a second installer away has been given back (its file would keep its folder).
[[noreturn]] void EndInstallerProcess(int exit_code);
