// The wizard window's behaviour: navigation between the six pages, the input on "Access your files", the
// component and folder tabs of "Ready to download and install", the workers' progress and the finished page.
#pragma once

#include "hv_libs/core/hv_dynamic_array.h"
#include "installer/installer.h"
#include "installer/preparer.h"
#include "installer/room_totals.h"
#include "installer/wizard_layout.h"

class InstallerWizard : public InstallerWizardBase {
  public:
    explicit InstallerWizard(wxWindow* parent);
    ~InstallerWizard() override;

    // Every page change goes through here, from the Back and Next buttons or from the window's own code.
    // A null page (Finish on the last page) ends the process.
    bool ShowPage(wxWizardPage* page, bool goingForward = true) override;
    // Fills the two tabs of page 3 from the component list; later calls bring the components' ticks and labels
    // up to date.
    void ConfigureSettingsGUI();
    wxWizardPageSimple* GetPage(int index) const { return pages[index]; }
    // The process was asked to end from outside: a running installation stops as Cancel stops it, without the
    // question of the window's Cancel (closed, as No, when it is open; so is the question about files in use, which
    // the stop withdraws), and is waited for a few seconds.
    void StopWithoutAsking();

    // One per install-folder selector; the toolkit owns the panels.
    HV::DynamicArray<DirectorySelector*> selectors;
    Installer installer;
    Preparer preparer;
    // The volumes page 3's totals are shown for, surveyed again when an install folder changes.
    VolumeSurveys volume_surveys;
    bool settings_gui_built = false;
    // Page 3's component list, once built; the toolkit owns it.
    wxCheckListBox* component_list = nullptr;
    // The lines of page 3's totals as last shown, before their wrapping.
    wxString totals_label;

  protected:
    // A worker's update event (NotifyWindow): the records are read here, on the main thread.
    void OnThreadUpdate(wxThreadEvent& event);
    void OnWizardCancel(wxWizardEvent& event) override;
    void OnWizardHelp(wxWizardEvent& event) override;
    // The shell thread could not start a browser for Help: the address goes to the user instead.
    void OnHelpFailed(wxThreadEvent& event);
    void OnEmailText(wxCommandEvent& event) override;
    void OnEmailEnter(wxCommandEvent& event) override;
    void OnPasswordText(wxCommandEvent& event) override;
    void OnPasswordEnter(wxCommandEvent& event) override;
    void OnAccountSubmit(wxCommandEvent& event) override;
    void OnTicketText(wxCommandEvent& event) override;
    void OnTicketEnter(wxCommandEvent& event) override;
    void OnTicketSubmit(wxCommandEvent& event) override;

  private:
    int PageIndex(const wxWizardPage* page) const;
    bool AccountComplete() const;
    void UpdateAccountSubmit();
    void UpdateTicketSubmit();
    void SubmitAccount();
    void SubmitTicket();
    void WrapStaticTexts(wxWindow* page);
    void OnComponentToggled(wxCheckListBox* list, int index);
    void RefreshComponentList();
    // Page 3's totals: surveyed again when the folders change, the text brought up to date after every change.
    void SurveyVolumes();
    void ShowRoomTotals();
    void ShowPreparerProgress();
    void ShowInstallerProgress();
    // Cancel on page 4: asks whether to stop the installation, and asks it to stop on Yes.
    void AskToStopInstalling();
    // A worker's update while that question is open: true when it was the installer's last, which closes the
    // question as No; the question's handler then moves on.
    bool CloseStopQuestionAtTheEnd();
    // While the installer asks to close the programs holding files it is to replace: the question over page 4, once,
    // and its answer for the installer (Cancel stops the run as the window's Cancel does).
    void AskToCloseProgramsUsingFiles();
    // A worker's update while that question is open: true when the installer no longer asks it (the run is stopping),
    // which closes it without an answer.
    bool CloseFilesInUseQuestionWhenWithdrawn();
    void ShowInstallationResult();
    // Enter on the finished page: Retry after a failure, Finish after a success.
    void PointEnterAtTheResultsButton();
    // A modal error dialog with the error list as its message.
    void ShowErrorList(const wxString& caption);

    // AskToStopInstalling's question while it is open; the dialog lives in that handler.
    wxDialog* stop_question = nullptr;
    // AskToCloseProgramsUsingFiles's question while it is open.
    wxDialog* files_in_use_question = nullptr;

    wxDECLARE_EVENT_TABLE();
};
