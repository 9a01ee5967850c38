// The wizard window's layout: pages, controls, texts, fonts and sizer settings, and the hooks' connections.
#include "installer/wizard_layout.h"

#include "installer/markup_text.h"
#include "installer/scroll_bars.h"
#include "installer/toolkit_text.h"
#include "installer/web_addresses.h"

namespace {

// Multi-line, read-only, rich text.
constexpr long k_rich_read_only_style = wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2;

// The dialogs' own face rather than whatever the system picks for a family: Windows draws a sign that the face
// lacks (the finished page's "✓") from the fonts linked to that face, and a family's pick (Arial) has none.
wxFont TitleFont() {
    // An 11-point bold font built on the default GUI font's face, so each page title shares that
    // face with the rest of the window.
    return wxFont(11, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxNORMAL_FONT->GetFaceName());
}

wxFont LabelFont() {
    // The default GUI font's size and face at normal weight, built fresh so that setting it on a
    // label does not depend on the label's inherited font.
    return wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL,
                  false, wxNORMAL_FONT->GetFaceName());
}

// Wrap(-1) leaves the text unwrapped on one line. The control is returned so callers can set its
// font or size limits afterwards.
wxStaticText* AddText(wxWindow* parent, wxSizer* sizer, const wxString& text, int proportion, int flags, int border) {
    auto* control = new wxStaticText(parent, wxID_ANY, text);
    control->Wrap(-1);
    sizer->Add(control, proportion, flags, border);
    return control;
}

// A text whose label may carry markup, drawn with its bold parts on every platform.
wxStaticTextBase* AddMarkupText(wxWindow* parent, wxSizer* sizer, int proportion, int flags, int border) {
    // The control starts without a label; each caller sets one afterwards, with SetWrappableMarkup
    // or SetLabel.
    wxStaticTextBase* const control = NewMarkupStaticText(parent);
    sizer->Add(control, proportion, flags, border);
    return control;
}

wxStaticText* AddTitle(wxWindow* parent, wxSizer* sizer, const wxString& text) {
    auto* title = AddText(parent, sizer, text, 0, wxALL, 5);
    title->SetFont(TitleFont());
    return title;
}

wxStaticText* AddLabel(wxWindow* parent, wxSizer* sizer, const wxString& text) {
    // There is no bottom border, so the label sits directly above the control it names, which adds
    // its own 5-pixel border.
    auto* label = AddText(parent, sizer, text, 0, wxLEFT | wxRIGHT | wxTOP, 5);
    label->SetFont(LabelFont());
    return label;
}

wxTextCtrl* AddInput(wxWindow* parent, wxSizer* sizer, long style) {
    auto* input = new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, style);
    // The width of 300 is in DIPs and scales with the screen, giving 450 pixels at 144 dots per
    // inch. A height of -1 keeps the control's own default height.
    input->SetMinSize(parent->FromDIP(wxSize(300, -1)));
    sizer->Add(input, 0, wxALL | wxEXPAND, 5);
    return input;
}

wxGauge* AddGauge(wxWindow* parent, wxSizer* sizer) {
    // The range is 100, so a value of 50 fills half of the bar; it starts empty.
    auto* gauge = new wxGauge(parent, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL,
                              wxDefaultValidator, "gauge");
    gauge->SetValue(0);
    sizer->Add(gauge, 0, wxALL | wxEXPAND, 5);
    return gauge;
}

// The sizer must be set before Layout can place anything. Fit then makes the page at least as
// large as the sizer's minimum, so controls are not clipped.
void FinishPage(wxWizardPageSimple* page, wxSizer* sizer) {
    page->SetSizer(sizer);
    page->Layout();
    sizer->Fit(page);
}

} // namespace

DirectorySelector::DirectorySelector(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                                     const wxString& name)
    : wxPanel(parent, id, pos, size, style, name) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // The label and the picker belong to this panel, so page 3 can lay out each selector as one
    // unit.
    label = new wxStaticText(this, wxID_ANY, "VST installation folder:");
    label->Wrap(-1);
    sizer->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 7);
    picker = new wxDirPickerCtrl(this, wxID_ANY, wxEmptyString, "Select a folder", wxDefaultPosition, wxDefaultSize,
                                 wxDIRP_USE_TEXTCTRL | wxDIRP_DIR_MUST_EXIST, wxDefaultValidator, "dirpicker");
    sizer->Add(picker, 0, wxEXPAND | wxALL, 5);
    SetSizer(sizer);
    Layout();
}

InstallerWizardBase::InstallerWizardBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxBitmap& bitmap,
                                         const wxPoint& pos, long style) {
    // The Help button is decided when the window is created, so this extra style has to be set
    // before Create.
    SetExtraStyle(wxWIZARD_EX_HELPBUTTON);
    Create(parent, id, title, bitmap, pos, style);
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    // The build order fixes each page's index in pages, which GetPage and the navigation code rely
    // on: welcome 0, access 1, getting ready 2, ready 3, installing 4, completed 5.
    BuildWelcomePage();
    BuildAccessPage();
    BuildGettingReadyPage();
    BuildReadyPage();
    BuildInstallingPage();
    BuildCompletedPage();

    Centre(wxBOTH);
    // With six pages, this links five neighbouring pairs. The first page keeps no previous page
    // and the last keeps no next page, so the toolkit shows Finish on the last page.
    for (size_t i = 1; i < pages.size(); ++i) {
        pages[i]->SetPrev(pages[i - 1]);
        pages[i - 1]->SetNext(pages[i]);
    }
    // This must come last, because it binds handlers to controls that the Build methods create;
    // before them those pointers are still null.
    ConnectEvents();
}

wxWizardPageSimple* InstallerWizardBase::AddPage() {
    auto* page = new wxWizardPageSimple(this);
    // The toolkit owns the page as a child of the wizard; pages only keeps pointers to it, in
    // build order.
    pages.push_back(page);
    return page;
}

void InstallerWizardBase::BuildWelcomePage() {
    auto* page = AddPage();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    AddTitle(page, sizer, "Welcome");

    // Proportions 3 and 6 share the page's spare height between the introduction and the licence.
    // The introduction stops at 50 DIPs, and the licence takes what remains.
    wxStaticTextBase* const introduction = AddMarkupText(page, sizer, 3, wxALL, 5);
    SetWrappableMarkup(introduction, "This installer will download the necessary files and install them onto your "
                                 "computer. It will always download the latest versions. <b>An internet connection "
                                 "is required.</b>");
    introduction->SetMaxSize(page->FromDIP(wxSize(-1, 50)));

    AddLabel(page, sizer, "Licence:");
    // The licence control starts empty and is read-only, so the user can scroll and select the
    // licence text but not edit it.
    licence_text = new wxTextCtrl(page, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  k_rich_read_only_style, wxDefaultValidator, "text");
    sizer->Add(licence_text, 6, wxEXPAND | wxALL, 5);
    FinishPage(page, sizer);
}

void InstallerWizardBase::BuildAccessPage() {
    auto* page = AddPage();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    AddTitle(page, sizer, "Access your files");
    AddText(page, sizer,
            "In order for this installer to know which files you have access to, you must fill out one of the two "
            "options below.",
            4, wxALL, 5);

    // The inputs and the button are children of the static box itself, which is how the toolkit
    // expects a static box sizer's contents to be parented.
    auto* account_group = new wxStaticBoxSizer(
        new wxStaticBox(page, wxID_ANY, "Option 1: Halvorn Website Account", wxDefaultPosition, wxDefaultSize, 0,
                        "groupBox"),
        wxVERTICAL);
    wxWindow* account_box = account_group->GetStaticBox();
    AddText(account_box, account_group, "Email:", 0, wxLEFT | wxRIGHT | wxTOP, 5);
    email_text = AddInput(account_box, account_group, wxTE_PROCESS_ENTER);
    AddText(account_box, account_group, "Password:", 0, wxLEFT | wxRIGHT | wxTOP, 5);
    password_text = AddInput(account_box, account_group, wxTE_PROCESS_ENTER | wxTE_PASSWORD);
    account_submit = new wxButton(account_box, wxID_ANY, "Submit");
    account_group->Add(account_submit, 0, wxALL, 5);
    // The spare height is split 4:1:2:1:1 between the intro text, the account box, the gap, the
    // ticket box and the bottom gap. For example, 90 spare pixels become 40, 10, 20, 10 and 10.
    sizer->Add(account_group, 1, wxEXPAND, 5);

    sizer->Add(0, 0, 2, wxEXPAND, 5);

    auto* ticket_group = new wxStaticBoxSizer(wxVERTICAL, page, "Option 2: Download Ticket");
    wxWindow* ticket_box = ticket_group->GetStaticBox();
    ticket_text = AddInput(ticket_box, ticket_group, wxTE_PROCESS_ENTER);
    // A wrap sizer keeps the Submit button and the link on one row when the box is wide enough and
    // moves the link to a second row when it is not.
    auto* ticket_row = new wxWrapSizer(wxHORIZONTAL, wxWRAPSIZER_DEFAULT_FLAGS);
    ticket_submit = new wxButton(ticket_box, wxID_ANY, "Submit");
    ticket_row->Add(ticket_submit, 0, wxALL, 5);
    ticket_row->Add(0, 0, 1, wxEXPAND, 5);
    // The link opens DownloadTicketsAddress() in the browser, and wxHL_CONTEXTMENU adds a menu for
    // copying the address.
    auto* tickets_link = new wxHyperlinkCtrl(ticket_box, wxID_ANY, "View free download tickets in browser",
                                             ToToolkitText(DownloadTicketsAddress()), wxDefaultPosition,
                                             wxDefaultSize, wxNO_BORDER | wxHL_CONTEXTMENU | wxHL_ALIGN_LEFT,
                                             "hyperlink");
    ticket_row->Add(tickets_link, 0, wxTOP | wxRIGHT, 10);
    ticket_group->Add(ticket_row, 1, wxEXPAND, 5);
    sizer->Add(ticket_group, 1, wxEXPAND, 5);

    sizer->Add(0, 0, 1, wxEXPAND, 5);
    FinishPage(page, sizer);
}

void InstallerWizardBase::BuildGettingReadyPage() {
    auto* page = AddPage();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    AddTitle(page, sizer, "Getting things ready");
    AddText(page, sizer, "This shouldn't take long.", 0, wxALL, 5);
    // The stretch spacer pushes the gauge down to the bottom of the page.
    sizer->Add(0, 0, 1, wxEXPAND, 5);
    prepare_gauge = AddGauge(page, sizer);
    FinishPage(page, sizer);
}

void InstallerWizardBase::BuildReadyPage() {
    auto* page = AddPage();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    AddTitle(page, sizer, "Ready to download and install");
    auto* explanation = AddText(page, sizer,
                                "The installer has detected which components to install, and where to install them. "
                                "You may change these options if you have specific requirements.",
                                0, wxALL, 5);
    // A band of 50 pixels (at 96 dots per inch) for the explanation and all the rest for the notebook. Shared out
    // by proportion instead, a notebook whose component list needs more than its share is held at its minimum
    // while the explanation may not grow past 50 pixels, and the height left over stays empty under the notebook.
    explanation->SetMinSize(page->FromDIP(wxSize(-1, 50)));
    explanation->SetMaxSize(page->FromDIP(wxSize(-1, 50)));

    notebook = new wxNotebook(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "notebook");

    component_panel = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    // The sizer starts empty; ConfigureSettingsGUI fills this tab with the component list.
    component_sizer = new wxBoxSizer(wxVERTICAL);
    component_panel->SetSizer(component_sizer);
    component_panel->Layout();
    component_sizer->Fit(component_panel);
    notebook->AddPage(component_panel, "Component Selection", false);

    // Only vertical scrolling is allowed, and each scroll step moves the view by 5 pixels.
    folders_window = new wxScrolledWindow(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL, "panel");
    folders_window->SetScrollRate(5, 5);
    // Four folders are taller than the tab: the bar says so, and Tab brings each field into view.
    DrawScrollBars(*folders_window);
    FollowFocus(*folders_window);
    // The sizer starts empty; it is filled with the DirectorySelector panels, one per install
    // folder.
    folders_sizer = new wxBoxSizer(wxVERTICAL);
    folders_window->SetSizer(folders_sizer);
    folders_window->Layout();
    folders_sizer->Fit(folders_window);
    notebook->AddPage(folders_window, "Install Folders", false);

    // Proportion 1 gives the notebook all of the page's spare height, while the totals line below
    // keeps only the height it needs.
    sizer->Add(notebook, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
    // ShowRoomTotals writes this text after every change on page 3.
    totals_text = AddMarkupText(page, sizer, 0, wxALL, 5);
    FinishPage(page, sizer);
}

void InstallerWizardBase::BuildInstallingPage() {
    auto* page = AddPage();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    AddTitle(page, sizer, "Downloading and installing");
    AddText(page, sizer, "Downloading and installing your Halvorn products:", 0, wxALL, 5);
    component_list_text = AddText(page, sizer, "1. Component here", 0, wxALL, 5);
    sizer->Add(0, 0, 1, wxEXPAND, 5);
    // The status text and the gauge are what the installer's progress updates change while the
    // page is shown.
    status_text = AddText(page, sizer, "Preparing...", 0, wxALL, 5);
    install_gauge = AddGauge(page, sizer);
    FinishPage(page, sizer);
}

void InstallerWizardBase::BuildCompletedPage() {
    auto* page = AddPage();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // The title, result text, details label and details text are kept as members so that
    // ShowInstallationResult can rewrite them once the run ends.
    result_title = AddTitle(page, sizer, "Completed");
    result_text = AddMarkupText(page, sizer, 1, wxALL, 5);
    result_text->SetLabel("Completed successfully");
    details_label = AddLabel(page, sizer, "Details:");
    details_text = new wxTextCtrl(page, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  k_rich_read_only_style, wxDefaultValidator, "text");
    sizer->Add(details_text, 4, wxEXPAND | wxALL, 5);
    FinishPage(page, sizer);
}

void InstallerWizardBase::ConnectEvents() {
    // The handlers are virtual and overridden by InstallerWizard, so these pointers to base
    // members still call the derived handlers.
    Bind(wxEVT_WIZARD_CANCEL, &InstallerWizardBase::OnWizardCancel, this);
    Bind(wxEVT_WIZARD_HELP, &InstallerWizardBase::OnWizardHelp, this);
    email_text->Bind(wxEVT_TEXT, &InstallerWizardBase::OnEmailText, this);
    // The Enter events arrive only because AddInput gave these fields wxTE_PROCESS_ENTER.
    email_text->Bind(wxEVT_TEXT_ENTER, &InstallerWizardBase::OnEmailEnter, this);
    password_text->Bind(wxEVT_TEXT, &InstallerWizardBase::OnPasswordText, this);
    password_text->Bind(wxEVT_TEXT_ENTER, &InstallerWizardBase::OnPasswordEnter, this);
    // Each handler is bound on its own control, so an event from another control never reaches it.
    account_submit->Bind(wxEVT_BUTTON, &InstallerWizardBase::OnAccountSubmit, this);
    ticket_text->Bind(wxEVT_TEXT, &InstallerWizardBase::OnTicketText, this);
    ticket_text->Bind(wxEVT_TEXT_ENTER, &InstallerWizardBase::OnTicketEnter, this);
    ticket_submit->Bind(wxEVT_BUTTON, &InstallerWizardBase::OnTicketSubmit, this);
}
