// The wizard window's layout, written as a form designer would generate it: every page and control, with
// empty event hooks that the behaviour class (InstallerWizard) overrides.
#pragma once

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/filepicker.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/vector.h>
#include <wx/wizard.h>
#include <wx/wrapsizer.h>

// One labelled folder picker on the "Install Folders" tab.
class DirectorySelector : public wxPanel {
  public:
    DirectorySelector(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                      const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
                      const wxString& name = wxEmptyString);

    wxStaticText* label;
    wxDirPickerCtrl* picker;
};

class InstallerWizardBase : public wxWizard {
  public:
    InstallerWizardBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxBitmap& bitmap,
                        const wxPoint& pos, long style);

    // Page 0, "Welcome".
    wxTextCtrl* licence_text;
    // Page 1, "Access your files".
    wxTextCtrl* email_text;
    wxTextCtrl* password_text;
    wxButton* account_submit;
    wxTextCtrl* ticket_text;
    wxButton* ticket_submit;
    // Page 2, "Getting things ready".
    wxGauge* prepare_gauge;
    // Page 3, "Ready to download and install".
    wxNotebook* notebook;
    wxPanel* component_panel;
    wxBoxSizer* component_sizer;
    wxScrolledWindow* folders_window;
    wxBoxSizer* folders_sizer;
    // Under the notebook: what the ticked components need, per volume. Its label may carry markup.
    wxStaticTextBase* totals_text;
    // Page 4, "Downloading and installing".
    wxStaticText* component_list_text;
    wxStaticText* status_text;
    wxGauge* install_gauge;
    // Page 5, "Completed".
    // Its label may carry markup.
    wxStaticTextBase* result_text;
    wxStaticText* details_label;
    wxTextCtrl* details_text;
    wxStaticText* result_title;
    // The six pages in index order; the toolkit owns them.
    wxVector<wxWizardPageSimple*> pages;

  protected:
    // Each hook only lets the event go on.
    virtual void OnWizardCancel(wxWizardEvent& event) { event.Skip(); }
    virtual void OnWizardHelp(wxWizardEvent& event) { event.Skip(); }
    virtual void OnEmailText(wxCommandEvent& event) { event.Skip(); }
    virtual void OnEmailEnter(wxCommandEvent& event) { event.Skip(); }
    virtual void OnPasswordText(wxCommandEvent& event) { event.Skip(); }
    virtual void OnPasswordEnter(wxCommandEvent& event) { event.Skip(); }
    virtual void OnAccountSubmit(wxCommandEvent& event) { event.Skip(); }
    virtual void OnTicketText(wxCommandEvent& event) { event.Skip(); }
    virtual void OnTicketEnter(wxCommandEvent& event) { event.Skip(); }
    virtual void OnTicketSubmit(wxCommandEvent& event) { event.Skip(); }

  private:
    wxWizardPageSimple* AddPage();
    void BuildWelcomePage();
    void BuildAccessPage();
    void BuildGettingReadyPage();
    void BuildReadyPage();
    void BuildInstallingPage();
    void BuildCompletedPage();
    void ConnectEvents();
};
