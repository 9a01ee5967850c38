// The wizard window's behaviour.
#include "installer/wizard.h"

#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/notifmsg.h>

#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_mutex.h"
#include "hv_libs/core/hv_never_destroyed.h"
#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_threading.h"
#include "installer/component.h"
#include "installer/display_texts.h"
#include "installer/embedded_images.h"
#include "installer/installer_app.h"
#include "installer/licence_text.h"
#include "installer/markup_text.h"
#include "installer/notify_window.h"
#include "installer/outside_requests.h"
#include "installer/ready_page_notes.h"
#include "installer/toolkit_text.h"
#include "installer/web_addresses.h"
#include "installer/window_icon.h"

using namespace HV;

namespace {

enum PageNumber : int {
    k_welcome_page = 0,
    k_access_page = 1,
    k_getting_ready_page = 2,
    k_ready_page = 3,
    k_installing_page = 4,
    k_completed_page = 5,
};

// A dialog's frame, with a minimise button: the downloads may take an hour, and the window must be able to get out
// of the way meanwhile.
constexpr long k_window_style = wxDEFAULT_DIALOG_STYLE | wxMINIMIZE_BOX;

wxString WizardTitle() { return ToToolkitText(Format("Sabrel Installer v{}"_s, installer_version).Items()); }

// The last account submitted. The preparer's basic authorisation views these texts, so they live until the
// process ends (never destroyed, like everything a worker may still use then) and are overwritten in place by
// the next submit.
DynamicString& AccountUserName() {
    static NeverDestroyed<DynamicString> text {GeneralPurposeAllocator::Instance()};
    return text.Get();
}

DynamicString& AccountPassword() {
    static NeverDestroyed<DynamicString> text {GeneralPurposeAllocator::Instance()};
    return text.Get();
}

struct ButtonState {
    wxString label;
    bool enabled;
};

void ApplyButtonState(wxWindow* window, const ButtonState& state) {
    auto* button = dynamic_cast<wxControl*>(window);
    if (!button) return;
    // Plain text: an "&" in a label is shown, not taken as a mnemonic.
    button->SetLabelText(state.label);
    button->Enable(state.enabled);
}

bool AnyComponentSelected() {
    for (auto const& component : components)
        if (component.selected) return true;
    return false;
}

String InstallFolder(const Component& component) {
    if (!component.location || !*component.location) return {};
    return (*component.location)->Items();
}

// One line per installed component, naming the folder it went to.
DynamicString InstalledDetails() {
    DynamicString details;
    for (auto const& component : components)
        if (component.selected)
            AppendFormat(details, "{} installed to {}\n"_s, ComponentName(component),
                         Path::Displayed(InstallFolder(component)));
    return details;
}

// A folder as page 3's picker shows it, and what the user typed or picked there as the installer keeps it.
wxString PickerText(String folder) {
    ScratchScope scratch;
    DynamicString shown {scratch.Allocator()};
    Path::AppendDisplayForm(shown, folder);
    return ToToolkitText(shown.Items());
}

DynamicString PickedFolder(const wxString& text) {
    DynamicString folder = ToUtf8(text, GeneralPurposeAllocator::Instance());
    Path::ConvertFromDisplayForm(folder);
    return folder;
}

// Page 3's totals as markup: no size is broken across two lines, and a shortage stands out.
wxString TotalsMarkup(const wxString& text) {
    wxString markup = MarkupShowing(text);
    wxString const no_break_space = wxString::FromUTF8("\u00a0");
    for (const char* unit : {"bytes", "KB", "MB", "GB", "TB"})
        markup.Replace(wxString(" ") + unit, no_break_space + unit);
    markup.Replace("not enough space", "<b>not enough space</b>");
    return markup;
}

// Page 3's text under its notebook: the notes, then the totals.
DynamicString ReadyPageText(const Preparer& preparer, const VolumeSurvey* survey) {
    auto const& presets = install_locations[(u32)ComponentKind::Presets];
    DynamicString text = ReadyPageNotes(components.Items(), presets ? presets->Items() : String {},
                                        preparer.recorded_presets);
    if (text.size) Append(text, "\n"_s);
    Append(text, RoomTotalsText(components.Items(), survey, KeptDownloadBytes).Items());
    return text;
}

// The failed page's line: where the errors are, and what the run keeps for the next one.
wxString FailedResultText() {
    wxString text = "Please see the errors below.";
    KeptForTheNextRun const kept = DownloadsKeptForTheNextRun();
    if (kept.folder.size) text += " " + ToToolkitText(KeptDownloadsSentence(kept.bytes, kept.folder.Items()).Items());
    return text;
}

void ShowInstalledNotification() {
    // Kept until the process ends: the desktop may still show it, or act on it, after the window has gone.
    static NeverDestroyed<wxNotificationMessage> notification {
        "Halvorn installation complete", "Your products have been successfully installed.", nullptr,
        wxICON_INFORMATION};
    // Without a notification service (no desktop session) the toolkit reports the failure in an error dialog
    // of its own; the notification is only a courtesy, and the page already says the same.
    wxLogNull const no_failure_dialog;
    notification.Get().Show(wxNotificationMessage::Timeout_Auto);
}

// The event the shell thread queues when Help could not start a browser.
constexpr int k_help_failed_event_id = k_worker_update_event_id + 1;

// The window to tell when Help could not start a browser, while it lives. The shell thread may end long after
// Help was pressed (a browser that xdg-open waits for), so it queues its event under the lock and the window's
// destructor clears the entry under the same lock: no event goes to a window that has gone, whose queued events
// the toolkit deletes with it. Never destroyed, like everything a detached thread may still use.
struct HelpFailureListener {
    HV::Mutex mutex;
    InstallerWizard* wizard = nullptr;
};

HelpFailureListener& TheHelpFailureListener() {
    static NeverDestroyed<HelpFailureListener> listener;
    return listener.Get();
}

// On the shell thread.
void ReportHelpFailure(ErrorCode error) {
    LogAsOneLine(
        Format("Could not open the help pages at {} in a web browser: {}"_s, KnowledgeBaseAddress(), error).Items(),
        LogLevel::Warning);
    HelpFailureListener& listener = TheHelpFailureListener();
    listener.mutex.Lock();
    HV_DEFER { listener.mutex.Unlock(); };
    if (listener.wizard) wxQueueEvent(listener.wizard, new wxThreadEvent(wxEVT_THREAD, k_help_failed_event_id));
}

} // namespace

wxBEGIN_EVENT_TABLE(InstallerWizard, InstallerWizardBase)
    EVT_THREAD(k_worker_update_event_id, InstallerWizard::OnThreadUpdate)
    EVT_THREAD(k_help_failed_event_id, InstallerWizard::OnHelpFailed)
wxEND_EVENT_TABLE()

void NotifyWindow(InstallerWizard* wizard) {
    // The queue takes ownership and hands the event to the main thread.
    wxQueueEvent(wizard, new wxThreadEvent(wxEVT_THREAD, k_worker_update_event_id));
}

InstallerWizard::InstallerWizard(wxWindow* parent)
    : InstallerWizardBase(parent, wxID_ANY, WizardTitle(), LogoBitmap(GetClassDefaultAttributes().colBg),
                          wxDefaultPosition, k_window_style) {
    // In pixels at 96 dots per inch: Windows at 150% or 200% draws the texts larger, and the page grows with them.
    SetPageSize(FromDIP(wxSize(490, 410)));
    SetInstallerWindowIcon(*this);
}

InstallerWizard::~InstallerWizard() {
    HelpFailureListener& listener = TheHelpFailureListener();
    listener.mutex.Lock();
    HV_DEFER { listener.mutex.Unlock(); };
    if (listener.wizard == this) listener.wizard = nullptr;
}

namespace {
// The pages' names in the log, in page order.
constexpr String k_page_names[] = {"Welcome"_s,           "Access your files"_s,          "Getting things ready"_s,
                                   "Ready to download and install"_s, "Downloading and installing"_s, "Completed"_s};
} // namespace

int InstallerWizard::PageIndex(const wxWizardPage* page) const {
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i] == page) return (int)i;
    return -1;
}

bool InstallerWizard::ShowPage(wxWizardPage* page, bool goingForward) {
    // Only Finish on the last page asks for the page after it.
    if (!page) EndInstallerProcess();
    // Retry is the Back button of the last page: it leads to the component choice, not to the finished run.
    if (GetCurrentPage() == pages[k_completed_page] && page == pages[k_installing_page])
        page = pages[k_ready_page];

    bool const shown = wxWizard::ShowPage(page, goingForward);

    int const index = PageIndex(page);
    // Which page the user was on is the first thing a support request needs from the log.
    if (index >= 0) Log(Format("Page shown: {} ({})"_s, index, k_page_names[index]).Items(), LogLevel::Info);
    ButtonState next {"Next >", true};
    ButtonState back {"< Back", index != k_welcome_page};
    switch (index) {
        case k_welcome_page:
            licence_text->SetValue(ToToolkitText(LicenceTerms()));
            back.enabled = false;
            break;
        case k_access_page:
            UpdateTicketSubmit();
            UpdateAccountSubmit();
            next.enabled = false;
            break;
        case k_getting_ready_page:
            preparer.Start(*this);
            next.enabled = false;
            back.enabled = false;
            break;
        case k_ready_page:
            ConfigureSettingsGUI();
            next = {"Install", AnyComponentSelected()};
            back.enabled = false;
            break;
        case k_installing_page:
            component_list_text->SetLabel(wxEmptyString);
            install_gauge->SetValue(0);
            installer.Start(*this);
            next.enabled = false;
            back.enabled = false;
            break;
        case k_completed_page:
            next = {"Finish", true};
            if (installer.state.load(std::memory_order_acquire) == WorkerState::Succeeded)
                back = {"< Back", false};
            else
                back = {"Retry", true};
            ShowInstallationResult();
            break;
        default: break;
    }
    ApplyButtonState(FindWindow(wxID_FORWARD), next);
    ApplyButtonState(FindWindow(wxID_BACKWARD), back);
    if (index == k_completed_page) PointEnterAtTheResultsButton();
    WrapStaticTexts(page);
    // Last, so the page behind the dialog is complete.
    if (index == k_completed_page && installer.state.load(std::memory_order_acquire) == WorkerState::Failed)
        ShowErrorList("Installation Failed");
    return shown;
}

void InstallerWizard::PointEnterAtTheResultsButton() {
    // The toolkit makes Next (here Finish) the default button of every page it shows. After a failure Enter must
    // try again, not end the process and throw away what the run kept; the button also takes the focus, so that
    // Enter reaches it rather than the details, wherever the focus was before (and where it returns once the
    // failure's dialog closes).
    bool const failed = installer.state.load(std::memory_order_acquire) != WorkerState::Succeeded;
    auto* const button = dynamic_cast<wxButton*>(FindWindow(failed ? wxID_BACKWARD : wxID_FORWARD));
    if (!button) return;
    button->SetDefault();
    button->SetFocus();
}

void InstallerWizard::ShowInstallationResult() {
    wxWindow* const page = pages[k_completed_page];
    if (installer.state.load(std::memory_order_acquire) == WorkerState::Succeeded) {
        result_title->SetLabelText(wxString::FromUTF8("✓ Installation succeeded"));
        SetWrappableMarkup(result_text, "Get started by opening the Sabrel plugin in your DAW. If your DAW was open "
                                        "during this installation you may need to close and reopen it.");
        page->Layout();
        details_text->SetValue(ToToolkitText(InstalledDetails().Items()));
        ShowInstalledNotification();
        return;
    }
    result_title->SetLabelText(wxString::FromUTF8("❌ Installation failed"));
    // A plain label: no markup kept from an earlier display is wrapped back in.
    result_text->SetClientObject(nullptr);
    result_text->SetLabelText(FailedResultText());
    page->Layout();
    details_text->SetValue(ToToolkitText(FailedRunDetails(RegisteredLogFile().Items()).Items()));
}

void InstallerWizard::ShowErrorList(const wxString& caption) {
    wxMessageDialog dialog(this, ToToolkitText(ErrorListText().Items()), caption, wxOK | wxICON_ERROR);
    dialog.ShowModal();
}

void InstallerWizard::OnThreadUpdate(wxThreadEvent&) {
    // An update that arrives after its page has been left finds another page and does nothing.
    wxWizardPage* const current = GetCurrentPage();
    if (current == pages[k_installing_page]) {
        if (!CloseStopQuestionAtTheEnd() && !CloseFilesInUseQuestionWhenWithdrawn()) ShowInstallerProgress();
    } else if (current == pages[k_getting_ready_page]) {
        ShowPreparerProgress();
    } else if (current == pages[k_ready_page]) {
        ShowRoomTotals();
    }
}

void InstallerWizard::ShowPreparerProgress() {
    switch (preparer.state.load(std::memory_order_acquire)) {
        case WorkerState::Running: prepare_gauge->Pulse(); break;
        case WorkerState::Failed:
            // Back to both options, with what the user typed still there.
            ShowPage(pages[k_access_page], true);
            ShowErrorList("Error");
            break;
        case WorkerState::Succeeded: ShowPage(pages[k_ready_page], true); break;
        case WorkerState::Idle: break;
    }
}

void InstallerWizard::ShowInstallerProgress() {
    switch (installer.state.load(std::memory_order_acquire)) {
        case WorkerState::Running: {
            ScratchScope scratch;
            DynamicString status {scratch.Allocator()};
            {
                // Held only for the copy: the installer thread writes the status under the same lock.
                SpinLockGuard const guard(installer.status_lock);
                Assign(status, installer.status.Items());
            }
            status_text->SetLabelText(ToToolkitText(status.Items()));
            // A percentage only while downloading: 0 is before the first report and 100 after the last, when
            // the installer is still busy without a measure of how far it has got.
            double const progress = installer.progress.load(std::memory_order_relaxed);
            if (progress > 0.0 && progress < 100.0)
                install_gauge->SetValue((int)progress);
            else
                install_gauge->Pulse();
            AskToCloseProgramsUsingFiles();
            break;
        }
        case WorkerState::Failed:
        case WorkerState::Succeeded: ShowPage(pages[k_completed_page], true); break;
        case WorkerState::Idle: break;
    }
}

void InstallerWizard::WrapStaticTexts(wxWindow* page) {
    int const page_width = GetPageSize().x;
    wxSizer* const sizer = page->GetSizer();
    for (wxWindow* child : page->GetChildren()) {
        auto* text = dynamic_cast<wxStaticTextBase*>(child);
        if (!text) continue;
        // The text's own border is inside the page, so the lines get the page width less that border;
        // wrapped to the whole width, a full line would run past the page's edge and be cut off.
        int width = page_width;
        if (wxSizerItem* item = sizer ? sizer->GetItem(text) : nullptr) {
            if (item->GetFlag() & wxLEFT) width -= item->GetBorder();
            if (item->GetFlag() & wxRIGHT) width -= item->GetBorder();
        }
        WrapStaticText(text, width);
    }
    // Wrapping changes the texts' heights after the page was laid out for the unwrapped ones.
    page->Layout();
}

void InstallerWizard::RefreshComponentList() {
    for (u64 i = 0; i < components.size && i < component_list->GetCount(); ++i) {
        component_list->SetString((unsigned)i, ToToolkitText(ComponentLabel(components[i]).Items()));
        component_list->Check((unsigned)i, components[i].selected);
    }
}

void InstallerWizard::ConfigureSettingsGUI() {
    // Back on the page after a failed run (Retry), whose installed components are now ticked off and labelled so.
    if (settings_gui_built) {
        RefreshComponentList();
        SurveyVolumes();
        return;
    }
    settings_gui_built = true;

    wxArrayString items;
    for (auto const& component : components)
        items.Add(ToToolkitText(ComponentLabel(component).Items()));
    auto* list = new wxCheckListBox(component_panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, items, 0,
                                    wxDefaultValidator, "listBox");
    component_list = list;
    component_sizer->Add(list, 1, wxEXPAND | wxALL, 5);
    list->Bind(wxEVT_CHECKLISTBOX, [this, list](wxCommandEvent& event) { OnComponentToggled(list, event.GetInt()); });
    RefreshComponentList();
    component_sizer->Layout();

    // One folder picker per kind, in the order the kinds first appear in the list.
    bool kind_seen[k_component_kind_count] = {};
    for (auto const& component : components) {
        auto const kind = (u32)component.kind;
        if (kind >= k_component_kind_count || kind_seen[kind]) continue;
        kind_seen[kind] = true;

        auto* selector = new DirectorySelector(folders_window);
        selector->label->SetLabel(
            ToToolkitText(Format("{} install location:"_s, ComponentKindName(component.kind)).Items()));
        if (install_locations[kind]) selector->picker->SetPath(PickerText(install_locations[kind]->Items()));
        // Every component of the kind views this entry, so they all move with the picker.
        selector->picker->Bind(wxEVT_DIRPICKER_CHANGED, [this, kind](wxFileDirPickerEvent& event) {
            install_locations[kind] = PickedFolder(event.GetPath());
            // A plug-in or presets installed in the old folder may be missing from the new one, and the reverse.
            if (RestateStatuses((ComponentKind)kind)) {
                RefreshComponentList();
                if (wxWindow* install = FindWindow(wxID_FORWARD)) install->Enable(AnyComponentSelected());
            }
            SurveyVolumes();
        });
        selectors.Append(selector);
        folders_sizer->Add(selector, 0, wxEXPAND | wxALL, 5);
    }
    folders_sizer->Layout();
    folders_window->FitInside();
    notebook->SetSelection(0);
    notebook->Layout();
    SurveyVolumes();
}

void InstallerWizard::OnComponentToggled(wxCheckListBox* list, int index) {
    if (index < 0 || (u64)index >= components.size) return;
    components[(u64)index].selected = list->IsChecked((unsigned)index);
    if (wxWindow* install = FindWindow(wxID_FORWARD)) install->Enable(AnyComponentSelected());
    ShowRoomTotals();
}

void InstallerWizard::SurveyVolumes() {
    StartVolumeSurvey(volume_surveys, {NotifyWindow, this});
    ShowRoomTotals();
}

void InstallerWizard::ShowRoomTotals() {
    VolumeSurvey survey;
    bool const surveyed = CopyLatestSurvey(volume_surveys, survey);
    DynamicString const text = ReadyPageText(preparer, surveyed ? &survey : nullptr);
    wxString const label = ToToolkitText(text.Items());
    // The shown label has the line breaks of its wrapping; the text it was made from tells whether it changed.
    if (label == totals_label) return;
    totals_label = label;
    SetWrappableMarkup(totals_text, TotalsMarkup(label));
    WrapStaticTexts(pages[k_ready_page]);
}

void InstallerWizard::OnWizardCancel(wxWizardEvent& event) {
    // On page 4 the window stays: the installation stops at its next step, if the user confirms, and ends on page 5.
    // Anywhere else the wizard closes. The toolkit turns the close box (and Escape) into this Cancel too.
    if (event.GetPage() == pages[k_installing_page]) {
        event.Veto();
        AskToStopInstalling();
        return;
    }
    event.Skip();
}

void InstallerWizard::AskToStopInstalling() {
    // One question at a time, and none once the stop has been asked for or the run has ended (its last update, on
    // its way, moves the page on).
    if (stop_question || installer.cancel.load(std::memory_order_relaxed) ||
        installer.state.load(std::memory_order_acquire) != WorkerState::Running)
        return;
    // The toolkit's generic dialog, whose modal loop the run's end can close on every platform: the native ones
    // run loops of their own.
    wxGenericMessageDialog question(this, "Stop the installation? What has been downloaded is kept for the next run.",
                                    "Sabrel Installer", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    stop_question = &question;
    int const answer = question.ShowModal();
    stop_question = nullptr;
    if (answer == wxID_YES && installer.state.load(std::memory_order_acquire) == WorkerState::Running)
        installer.cancel.store(true, std::memory_order_relaxed);
    // The updates that came while the question was open: the run's end among them moves on to page 5 now.
    if (GetCurrentPage() == pages[k_installing_page]) ShowInstallerProgress();
}

bool InstallerWizard::CloseStopQuestionAtTheEnd() {
    if (!stop_question) return false;
    if (installer.state.load(std::memory_order_acquire) == WorkerState::Running) return false;
    // Once only: more updates may come before the question's loop has ended.
    if (stop_question->IsModal()) stop_question->EndModal(wxID_NO);
    return true;
}

void InstallerWizard::AskToCloseProgramsUsingFiles() {
    FilesInUseQuestion& asked = installer.files_in_use;
    // One question at a time, and none over the stop question, whose Yes withdraws this one.
    if (files_in_use_question || stop_question ||
        asked.state.load(std::memory_order_acquire) != FilesInUseAnswer::Asked)
        return;
    wxString text;
    {
        SpinLockGuard const guard(asked.text_lock);
        text = ToToolkitText(asked.text.Items());
    }
    // The toolkit's generic dialog, whose modal loop a withdrawn question can close on every platform.
    wxGenericMessageDialog question(this, text, "Sabrel Installer", wxOK | wxCANCEL | wxICON_WARNING);
    question.SetOKCancelLabels("Retry", "Cancel");
    files_in_use_question = &question;
    int const answer = question.ShowModal();
    files_in_use_question = nullptr;
    FilesInUseAnswer const given = answer == wxID_OK ? FilesInUseAnswer::Retry : FilesInUseAnswer::Cancel;
    FilesInUseAnswer expected = FilesInUseAnswer::Asked;
    // A question withdrawn meanwhile takes no answer.
    if (asked.state.compare_exchange_strong(expected, given, std::memory_order_acq_rel) &&
        given == FilesInUseAnswer::Cancel)
        installer.cancel.store(true, std::memory_order_relaxed);
    // The run ended while the question was open: its last update went to closing the question.
    if (installer.state.load(std::memory_order_acquire) != WorkerState::Running) ShowInstallerProgress();
}

bool InstallerWizard::CloseFilesInUseQuestionWhenWithdrawn() {
    if (!files_in_use_question) return false;
    if (installer.files_in_use.state.load(std::memory_order_acquire) == FilesInUseAnswer::Asked) return false;
    // Once only: more updates may come before the question's loop has ended.
    if (files_in_use_question->IsModal()) files_in_use_question->EndModal(wxID_CANCEL);
    return true;
}

void InstallerWizard::StopWithoutAsking() {
    // Ended here, the question's loop is never returned to, so AskToStopInstalling asks for nothing after it.
    if (stop_question && stop_question->IsModal()) stop_question->EndModal(wxID_NO);
    // The question about files in use is withdrawn by the stop, which answers it.
    if (files_in_use_question && files_in_use_question->IsModal()) files_in_use_question->EndModal(wxID_CANCEL);
    (void)StopInstallation(installer, k_end_wait_limit_ms);
}

void InstallerWizard::OnWizardHelp(wxWizardEvent&) {
    {
        HelpFailureListener& listener = TheHelpFailureListener();
        listener.mutex.Lock();
        HV_DEFER { listener.mutex.Unlock(); };
        listener.wizard = this;
    }
    WindowsShellExecute(KnowledgeBaseAddress(), [](ErrorCode error) { ReportHelpFailure(error); });
}

void InstallerWizard::OnHelpFailed(wxThreadEvent&) {
    DynamicString const message =
        Format("Could not open your web browser. The help pages are at {}"_s, KnowledgeBaseAddress());
    wxMessageDialog dialog(this, ToToolkitText(message.Items()), "Help", wxOK | wxICON_WARNING);
    dialog.ShowModal();
}

bool InstallerWizard::AccountComplete() const { return !email_text->IsEmpty() && !password_text->IsEmpty(); }

void InstallerWizard::UpdateAccountSubmit() { account_submit->Enable(AccountComplete()); }

void InstallerWizard::UpdateTicketSubmit() { ticket_submit->Enable(!ticket_text->IsEmpty()); }

void InstallerWizard::OnEmailText(wxCommandEvent&) { UpdateAccountSubmit(); }

void InstallerWizard::OnPasswordText(wxCommandEvent&) { UpdateAccountSubmit(); }

void InstallerWizard::OnTicketText(wxCommandEvent&) { UpdateTicketSubmit(); }

// Enter is consumed even when it does nothing, so it never reaches the dialog's default button.
void InstallerWizard::OnEmailEnter(wxCommandEvent&) {
    if (AccountComplete()) SubmitAccount();
}

void InstallerWizard::OnPasswordEnter(wxCommandEvent&) {
    if (AccountComplete()) SubmitAccount();
}

void InstallerWizard::OnTicketEnter(wxCommandEvent&) {
    if (!ticket_text->IsEmpty()) SubmitTicket();
}

void InstallerWizard::OnAccountSubmit(wxCommandEvent&) { SubmitAccount(); }

void InstallerWizard::OnTicketSubmit(wxCommandEvent&) { SubmitTicket(); }

void InstallerWizard::SubmitAccount() {
    preparer.ticket.Clear();
    AssignUtf8(AccountUserName(), email_text->GetValue());
    AssignUtf8(AccountPassword(), password_text->GetValue());
    preparer.basic_auth = BasicAuth {AccountUserName().Items(), AccountPassword().Items()};
    ShowPage(pages[k_getting_ready_page], true);
}

void InstallerWizard::SubmitTicket() {
    AssignUtf8(preparer.ticket, ticket_text->GetValue());
    preparer.basic_auth.Reset();
    ShowPage(pages[k_getting_ready_page], true);
}
