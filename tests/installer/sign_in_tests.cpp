// Signing in and installing through the real wizard against the real download-link server: a ticket or an
// account submitted on "Access your files", the preparer's request, and either page 3 with the server's components
// or page 1 again with the "Error" dialog; then Install, the installer's run, and the finished page with its
// success or its failure dialog and Retry.
#include "tests/installer/window_test_support.h"

#include <wx/checklst.h>
#include <wx/filepicker.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hv_libs/core/hv_format.h"
#include "installer/component.h"
#include "installer/device_number.h"
#include "installer/display_texts.h"
#include "installer/download_link_endpoint.h"
#include "installer/error_list.h"
#include "installer/installer.h"
#include "installer/wizard.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_log.h"
#include "tests/support/test_server.h"

using namespace HV;
using HV::test::S;

namespace fs = std::filesystem;

namespace {

using installer_test::k_link_path;
using window_test::ExpectErrorDialog;
using window_test::MessageMatch;
using window_test::Utf8;

std::string Text(const DynamicString& text) { return std::string(text.data ? text.data : "", text.size); }
wxString Wide(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

struct Row {
    std::string label;
    bool ticked;
};

class SignInTest : public test::ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        REQUIRE_TOOLKIT();
        installer_test::SignInAt(*server);
        server->WriteConfig("{}");
        installer_test::ResetProcessState();
        static int counter = 0;
        folder = test::TestHomeFolder() + "/sign-in-" + std::to_string(counter++);
        fs::create_directories(folder);
        earlier_requests = server->Requests().size();
        unexpected_dialogs.Register();
        CreateWizard();
    }
    void TearDown() override {
        DestroyWizard();
        unexpected_dialogs.Unregister();
        installer_test::ResetProcessState();
        ServerTest::TearDown();
    }

    void CreateWizard() {
        wizard = new InstallerWizard(nullptr);
        wizard->ShowPage(wizard->GetPage(0), true);
        wizard->Show();
        wizard->ShowPage(wizard->GetPage(1), true);
        window_test::PumpEvents();
    }
    void DestroyWizard() {
        if (!wizard) return;
        installer_test::AwaitVolumeSurveysEnd();
        installer_test::AwaitPreparerThreadEnd();
        wizard->Destroy();
        wizard = nullptr;
        window_test::PumpEvents();
    }
    // A fresh window for the next case of a table, as a new run of the program would have.
    void RecreateWizard() {
        DestroyWizard();
        installer_test::ResetProcessState();
        CreateWizard();
    }

    int CurrentPage() const {
        for (int i = 0; i < 6; ++i)
            if (wizard->GetCurrentPage() == wizard->GetPage(i)) return i;
        return -1;
    }

    static void Click(wxWindow* button) {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    }

    // What the user does on page 1: types into the fields (each change reaches the window as typing does) and
    // presses a Submit. Returns the page the window shows once the preparer has ended.
    int SubmitTicket(const std::string& ticket) {
        wizard->ticket_text->SetValue(Wide(ticket));
        EXPECT_TRUE(wizard->ticket_submit->IsEnabled());
        return SubmitAndWait(wizard->ticket_submit);
    }
    int SubmitAccount(const std::string& email, const std::string& password) {
        wizard->email_text->SetValue(Wide(email));
        wizard->password_text->SetValue(Wide(password));
        EXPECT_TRUE(wizard->account_submit->IsEnabled());
        return SubmitAndWait(wizard->account_submit);
    }
    int SubmitAndWait(wxWindow* submit) {
        Click(submit);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (CurrentPage() == 2 && std::chrono::steady_clock::now() < deadline) {
            window_test::PumpEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        installer_test::AwaitPreparerThreadEnd();
        window_test::PumpEvents();
        return CurrentPage();
    }
    // A submit that ends on page 1 with the "Error" dialog saying `message`.
    void ExpectFailure(wxWindow* submit, const std::vector<std::string>& messages, bool whole = true) {
        int page = -1;
        auto const submit_and_wait = [&] { page = SubmitAndWait(submit); };
        wxTEST_DIALOG(submit_and_wait(),
                      ExpectErrorDialog(wizard, "Error", messages, whole ? MessageMatch::Whole : MessageMatch::Start));
        EXPECT_EQ(page, 1);
    }

    wxCheckListBox* ComponentList() const {
        return dynamic_cast<wxCheckListBox*>(wxWindow::FindWindowByName("listBox", wizard->component_panel));
    }
    std::vector<Row> Rows() const {
        std::vector<Row> rows;
        wxCheckListBox* list = ComponentList();
        if (!list) return rows;
        for (unsigned i = 0; i < list->GetCount(); ++i)
            rows.push_back({Utf8(list->GetString(i)), list->IsChecked(i)});
        return rows;
    }
    wxWindow* InstallButton() const { return wizard->FindWindow(wxID_FORWARD); }

    // The sign-in requests the server has received since this test began (not the looks at the archives' ends
    // that follow a sign-in).
    std::vector<test::RecordedRequest> NewSignIns() const {
        auto requests = server->Requests();
        requests.erase(requests.begin(), requests.begin() + (std::ptrdiff_t)earlier_requests);
        std::erase_if(requests, [](const test::RecordedRequest& request) { return request.ReadsPart(); });
        return requests;
    }
    std::string ServerFileSizeText(const std::string& name) const {
        return Text(SizeText(fs::file_size(server->Folder() + "/files/" + name)));
    }

    // Pumps the window's events until `done` holds or a minute has passed.
    template <typename Condition>
    bool PumpUntil(Condition done) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            window_test::PumpEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    // Presses Install on page 3 and waits for the finished page and the installer thread's end.
    void InstallAndWait() {
        Click(InstallButton());
        EXPECT_TRUE(PumpUntil([&] { return CurrentPage() == 5; })) << "still on page " << CurrentPage();
        EXPECT_TRUE(PumpUntil([] { return !test::ThreadNamedRuns("Installer Thread"); }));
    }
    void TickEveryComponent() {
        for (unsigned i = 0; i < ComponentList()->GetCount(); ++i) {
            ComponentList()->Check(i, true);
            components[i].selected = true;
        }
    }

    InstallerWizard* wizard = nullptr;
    window_test::UnexpectedDialogs unexpected_dialogs;
    std::string folder;
    size_t earlier_requests = 0;
};

bool operator==(const Row& a, const Row& b) { return a.label == b.label && a.ticked == b.ticked; }
void PrintTo(const Row& row, std::ostream* out) { *out << (row.ticked ? "[x] " : "[ ] ") << row.label; }

// The plug-in version the configuration records, for one test.
class RecordedPluginVersion {
  public:
    explicit RecordedPluginVersion(Optional<Version> version) : m_saved(Sabrel::ProcessConfigFile().sabrel_version) {
        Sabrel::ProcessConfigFile().sabrel_version = version;
    }
    ~RecordedPluginVersion() { Sabrel::ProcessConfigFile().sabrel_version = m_saved; }

  private:
    Optional<Version> m_saved;
};

TEST_F(SignInTest, TicketSendsItsCompactBodyAndShowsTheServersComponents) {
    RecordedPluginVersion const recorded(Version {2, 0, 3, {}});
    // Both plug-ins in their folders at the version recorded.
    installer_test::PlaceEveryKindBelow(folder);
    for (auto const& [kind, file] : {std::pair {ComponentKind::Vst2_64bit, "Sabrel.dll"},
                                     std::pair {ComponentKind::Vst2_32bit, "Sabrel 32.dll"}}) {
        fs::create_directories(installer_test::KindFolder(folder, kind));
        test::WriteText(installer_test::KindFolder(folder, kind) + "/" + file, "the plug-in");
    }
    ASSERT_EQ(SubmitTicket("TICKET-1234"), 3);

    auto const requests = NewSignIns();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, k_link_path);
    EXPECT_EQ(requests[0].body, "{\"ticket\":\"TICKET-1234\",\"device\":" + std::to_string(DeviceNumber()) + "}");
    EXPECT_FALSE(requests[0].basic_user.has_value());

    std::vector<Row> const expected {
        {"Upgrade: Sabrel v2.0.4 (195.31 KB)", true},
        {"Upgrade: Sabrel 32 v2.0.4 (146.48 KB)", true},
        {"Strings Library v1.0.0 (" + ServerFileSizeText("Strings Library.zip") + ")", true},
        {"Factory Presets v1.0.0 (" + ServerFileSizeText("Factory Presets.zip") + ")", true},
    };
    EXPECT_EQ(Rows(), expected);
    EXPECT_EQ(Utf8(InstallButton()->GetLabel()), "Install");
    EXPECT_TRUE(InstallButton()->IsEnabled());
    // Both archives' unpacked sizes were read from the server before their download.
    std::string const totals = Utf8(wizard->totals_label);
    EXPECT_EQ(totals.rfind("Download: ", 0), 0u) << totals;
    EXPECT_EQ(totals.find("checked after"), std::string::npos) << totals;
}

// An archive whose server sends all of it when asked for its end is named on page 3: its unpacked size is checked
// once it has been downloaded.
TEST_F(SignInTest, AnArchiveWhoseServerIgnoresRangeIsNamedOnTheReadyPage) {
    server->WriteConfig(R"({"components": [
        {"file_name": "Strings Library.zip", "type": "library", "version": "1.0.0", "query": "ignore_range=1",
         "zip": {"Strings Library/Cello.wav": 40000}},
        {"file_name": "Factory Presets.zip", "type": "presets", "version": "1.0.0",
         "zip": {"Factory Presets/Warm Pad.preset": 2000}}]})");
    ASSERT_EQ(SubmitTicket("TICKET-1234"), 3);
    std::string const totals = Utf8(wizard->totals_label);
    EXPECT_EQ(totals.substr(totals.rfind('\n') + 1), "Strings Library's unpacked size is checked after its download.")
        << totals;
}

TEST_F(SignInTest, AccountSendsTheDeviceAloneWithTheCredentials) {
    ASSERT_EQ(SubmitAccount("user@example.com", "password"), 3);
    auto const requests = NewSignIns();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "{\"device\":" + std::to_string(DeviceNumber()) + "}");
    EXPECT_EQ(requests[0].basic_user, "user@example.com");
    EXPECT_EQ(requests[0].basic_password, "password");
    EXPECT_EQ(Rows().size(), 4u);
}

TEST_F(SignInTest, FailuresReturnToTheAccessPageAndASecondSubmitWorks) {
    struct Case {
        const char* name;
        std::string config;
        std::string endpoint; // empty: the trusted listener
        bool account;
        std::string ticket_or_password;
        // The dialog's message, or its start; one of these.
        std::vector<std::string> messages;
        bool whole;
    };
    // Each number the platform's client may report for a certificate from an unknown CA.
    std::vector<std::string> untrusted;
    for (s64 number : test::platform::UntrustedCertificateErrors())
        untrusted.push_back(Utf8(Wide(Text(Format("{fc}"_s, Win32ErrorCode(number, ""))))));
    Case const cases[] = {
        {"wrong password", "{}", "", true, "wrong", {"Incorrect username or password\n"}, true},
        {"unknown ticket", "{}", "", false, "NO-SUCH-TICKET", {"Invalid download ticket\n"}, true},
        {"not JSON", R"({"link": {"body": "<html>Bad gateway</html>"}})", "", false, "TICKET-1234",
         {"Bad response from server: "}, false},
        {"untrusted certificate", "{}", server->UntrustedUrl(k_link_path), false, "TICKET-1234", untrusted, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        RecreateWizard();
        server->WriteConfig(c.config);
        SetDownloadLinkEndpoint(S(c.endpoint.empty() ? server->Url(k_link_path) : c.endpoint));
        wxWindow* submit = c.account ? (wxWindow*)wizard->account_submit : (wxWindow*)wizard->ticket_submit;
        if (c.account) {
            wizard->email_text->SetValue("user@example.com");
            wizard->password_text->SetValue(Wide(c.ticket_or_password));
        } else {
            wizard->ticket_text->SetValue(Wide(c.ticket_or_password));
        }
        ExpectFailure(submit, c.messages, c.whole);

        // What the user typed is still there, and the same Submit works once the server answers.
        if (c.account) {
            EXPECT_EQ(Utf8(wizard->email_text->GetValue()), "user@example.com");
            EXPECT_EQ(Utf8(wizard->password_text->GetValue()), c.ticket_or_password);
            wizard->password_text->SetValue("password");
        } else {
            EXPECT_EQ(Utf8(wizard->ticket_text->GetValue()), c.ticket_or_password);
            wizard->ticket_text->SetValue("TICKET-1234");
        }
        EXPECT_TRUE(submit->IsEnabled());
        server->WriteConfig("{}");
        SetDownloadLinkEndpoint(S(server->Url(k_link_path)));
        EXPECT_EQ(SubmitAndWait(submit), 3);
        EXPECT_EQ(Rows().size(), 4u);
        // The second run started with an empty error list.
        EXPECT_TRUE(CopyErrors().Empty());
    }
}

TEST_F(SignInTest, AnswersWithoutComponentsShowAnEmptyListAndNoInstall) {
    for (const char* body : {"[]", R"({"url": "https://example.com/a.zip", "file_name": "a.zip"})"}) {
        SCOPED_TRACE(body);
        RecreateWizard();
        server->WriteConfig(std::string(R"({"link": {"body": )") + testing::PrintToString(std::string(body)) + "}}");
        ASSERT_EQ(SubmitTicket("TICKET-1234"), 3);
        ASSERT_NE(ComponentList(), nullptr);
        EXPECT_TRUE(Rows().empty());
        EXPECT_EQ(Utf8(InstallButton()->GetLabel()), "Install");
        EXPECT_FALSE(InstallButton()->IsEnabled());
    }
}

// A newer server adds what installers already in users' hands do not know. An object without "file_name" and
// "url" and a component of an unknown type are skipped, with a line in the log, and the rest is offered; a
// component with an address but no file name is still refused, with the message naming the empty name.
TEST_F(SignInTest, WhatANewerServerAddsIsSkippedAndAnUnusableComponentStillRefused) {
    std::string const plugin =
        R"({"url": "https://127.0.0.1:9/Sabrel.dll", "file_name": "Sabrel.dll", "type": "vst2", "version": "2.0.4",
            "file_size": 10})";
    struct Case {
        const char* name;
        std::string element;
        // The log's line about it; empty when the list is refused.
        std::string logged;
        // The refusal's message; empty when the list is shown.
        std::string refused;
    };
    Case const cases[] = {
        {"an object with only members this installer does not know",
         R"({"notice": "Spring sale", "until": "2031-05-01"})",
         "Object 2 of the server's answer has neither \"file_name\" nor \"url\": not a component, skipped", ""},
        {"a component of a kind added later",
         R"({"url": "https://127.0.0.1:9/Sabrel.vst3", "file_name": "Sabrel.vst3", "type": "vst3", "file_size": 10})",
         "Object 2 of the server's answer, \"Sabrel.vst3\", is of a type this installer does not know: skipped", ""},
        {"a component with an address and no file name",
         R"({"url": "https://127.0.0.1:9/Strings.zip", "type": "library", "file_size": 10})", "",
         "The server offered a component with the file name \"\", which cannot be used: it is empty.\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        RecreateWizard();
        std::string const body = "[" + plugin + ", " + c.element + "]";
        server->WriteConfig(std::string(R"({"link": {"body": )") + testing::PrintToString(body) + "}}");
        (void)test::Logged().Take();
        if (!c.refused.empty()) {
            wizard->ticket_text->SetValue("TICKET-1234");
            ExpectFailure(wizard->ticket_submit, {c.refused});
            continue;
        }
        ASSERT_EQ(SubmitTicket("TICKET-1234"), 3);
        EXPECT_EQ(Rows(), (std::vector<Row> {{"Sabrel v2.0.4 (10 bytes)", true}}));
        EXPECT_EQ(wizard->selectors.size, 1u) << "a folder was offered for what is skipped";
        int found = 0;
        for (auto const& line : test::Logged().Take())
            found += line.text == c.logged;
        EXPECT_EQ(found, 1) << c.logged;
    }
}

// The versions decide where the plug-in's file is in its folder; where it is not, the plug-in is not installed,
// whatever the configuration records.
TEST_F(SignInTest, PluginVersionsDecideTheStatusAndTheTick) {
    struct Case {
        Optional<Version> recorded;
        const char* offered;
        Row expected;
        bool file_there = true;
    };
    Version const v2_0_3 {2, 0, 3, {}};
    Version const v2_0_3_beta1 {2, 0, 3, u8(1)};
    Case const cases[] = {
        {v2_0_3, "2.0.4", {"Upgrade: Sabrel v2.0.4 (1 KB)", true}},
        {v2_0_3, "2.0.3", {"Already Installed: Sabrel v2.0.3 (1 KB)", false}},
        {v2_0_3, "2.0.3-Beta1", {"Already Installed: Sabrel v2.0.3-Beta1 (1 KB)", false}},
        {v2_0_3_beta1, "2.0.3", {"Upgrade: Sabrel v2.0.3 (1 KB)", true}},
        {v2_0_3_beta1, "2.0.3-Beta2", {"Upgrade: Sabrel v2.0.3-Beta2 (1 KB)", true}},
        {{}, "2.0.4", {"Sabrel v2.0.4 (1 KB)", true}},
        {v2_0_3, "2.0.3", {"Sabrel v2.0.3 (1 KB)", true}, false},
        {v2_0_3, "2.0.4", {"Sabrel v2.0.4 (1 KB)", true}, false},
    };
    std::string const vst = folder + "/vst";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected.label);
        RecreateWizard();
        fs::remove_all(vst);
        fs::create_directories(vst);
        if (c.file_there) test::WriteText(vst + "/Sabrel.dll", "the plug-in");
        install_locations[(u32)ComponentKind::Vst2_64bit] = DynamicString(S(vst), GeneralPurposeAllocator::Instance());
        RecordedPluginVersion const recorded(c.recorded);
        server->WriteConfig(std::string(R"({"components": [{"file_name": "Sabrel.dll", "type": "vst2", "version": ")") +
                            c.offered + R"(", "size": 1024}]})");
        ASSERT_EQ(SubmitTicket("TICKET-1234"), 3);
        EXPECT_EQ(Rows(), std::vector<Row> {c.expected});
        EXPECT_EQ(InstallButton()->IsEnabled(), c.expected.ticked);
    }
}

TEST_F(SignInTest, InstalledLibrariesAndPresetsStartUnticked) {
    auto& config = Sabrel::ProcessConfigFile();
    // Names no other test uses: the process's configuration outlives the test.
    config.AddOrUpdateLibrary("KEYS"_s, S(folder + "/Keys.lib"));
    // Both layouts: the folder named without " Presets", and the one an archive named as the pack unpacks to.
    fs::create_directories(Text(config.TPresetsFolder()) + "/Bright");
    fs::create_directories(Text(config.TPresetsFolder()) + "/Glass Presets");
    server->WriteConfig(R"({"components": [
        {"file_name": "Keys Library.zip", "type": "library", "version": null, "size": 10},
        {"file_name": "Organ Library.zip", "type": "library", "version": null, "size": 10},
        {"file_name": "Bright Presets.zip", "type": "presets", "version": null, "size": 10},
        {"file_name": "Glass Presets.zip", "type": "presets", "version": null, "size": 10},
        {"file_name": "Dark Presets.zip", "type": "presets", "version": null, "size": 10}]})");
    ASSERT_EQ(SubmitTicket("TICKET-1234"), 3);
    std::vector<Row> const expected {
        {"Already Installed: Keys Library (10 bytes)", false},
        {"Organ Library (10 bytes)", true},
        {"Already Installed: Bright Presets (10 bytes)", false},
        {"Already Installed: Glass Presets (10 bytes)", false},
        {"Dark Presets (10 bytes)", true},
    };
    EXPECT_EQ(Rows(), expected);
}

// A second run after everything was installed says so above the totals, with nothing ticked and Install off. Presets
// going to another folder than the one the plug-in looks in, while that one holds presets, are said to leave those
// out of its sight; only while they go there.
TEST_F(SignInTest, ThePageSaysWhenEverythingIsInstalledAndWhenPresetsLeaveTheFolderThePluginLooksIn) {
    auto& config = Sabrel::ProcessConfigFile();
    std::string const recorded_presets = Text(config.TPresetsFolder());
    // Names no other test uses: the process's configuration outlives the test.
    config.AddOrUpdateLibrary("VIOLAS"_s, S(folder + "/Violas.lib"));
    fs::create_directories(recorded_presets + "/Choir Presets");
    server->WriteConfig(R"({"components": [
        {"file_name": "Violas Library.zip", "type": "library", "version": null, "size": 10},
        {"file_name": "Choir Presets.zip", "type": "presets", "version": null, "size": 10}]})");
    ASSERT_EQ(SubmitTicket("TICKET-1234"), 3);
    EXPECT_EQ(Rows(), (std::vector<Row> {{"Already Installed: Violas Library (10 bytes)", false},
                                         {"Already Installed: Choir Presets (10 bytes)", false}}));
    EXPECT_FALSE(InstallButton()->IsEnabled());
    std::string const everything = "Everything is installed already. Tick a component to install it again.";
    std::string totals = Utf8(wizard->totals_label);
    EXPECT_EQ(totals.substr(0, totals.find('\n')), everything) << totals;

    RecreateWizard();
    server->WriteConfig(R"({"components": [
        {"file_name": "Brass Presets.zip", "type": "presets", "version": null, "size": 10}]})");
    ASSERT_EQ(SubmitTicket("TICKET-1234"), 3);
    std::string const moved_line = "Sabrel will look for presets in the new folder only, not where yours are.";
    auto const choose_presets_folder = [&](const std::string& chosen) {
        wxDirPickerCtrl* picker = wizard->selectors[0]->picker;
        picker->SetPath(wxString::FromUTF8(test::Displayed(chosen)));
        wxFileDirPickerEvent event(wxEVT_DIRPICKER_CHANGED, picker, picker->GetId(), picker->GetPath());
        picker->GetEventHandler()->ProcessEvent(event);
        installer_test::AwaitVolumeSurveysEnd();
        window_test::PumpEvents();
        return Utf8(wizard->totals_label);
    };
    ASSERT_EQ(wizard->selectors.size, 1u);
    totals = Utf8(wizard->totals_label);
    EXPECT_EQ(totals.find("Sabrel will look"), std::string::npos) << totals;
    EXPECT_EQ(totals.find(everything), std::string::npos) << totals;
    std::string const chosen = folder + "/chosen presets";
    fs::create_directories(chosen);
    totals = choose_presets_folder(chosen);
    EXPECT_EQ(totals.substr(0, totals.find('\n')), moved_line) << totals;
    totals = choose_presets_folder(recorded_presets);
    EXPECT_EQ(totals.find("Sabrel will look"), std::string::npos) << totals;
}

TEST_F(SignInTest, ASecondRunKeepsTheFoldersOfTheFirstAndAKindSharesOnePicker) {
    auto& config = Sabrel::ProcessConfigFile();
    std::string const first_presets = Text(config.TPresetsFolder());
    server->WriteConfig(R"({"components": [
        {"file_name": "Sabrel.dll", "type": "vst2", "size": 10},
        {"file_name": "Factory Presets.zip", "type": "presets", "size": 10},
        {"file_name": "Strings Library.zip", "type": "library", "size": 10},
        {"file_name": "Brass Library.zip", "type": "library", "size": 10}]})");
    // A file stands where the libraries' folder must go, so the first run fails after placing the others.
    std::string const in_the_way = folder + "/in the way";
    test::WriteText(in_the_way, "");
    std::string const libraries = in_the_way + "/Libraries";
    install_locations[(u32)ComponentKind::Library] = DynamicString(S(libraries), GeneralPurposeAllocator::Instance());

    wizard->ticket_text->SetValue("TICKET-1234");
    ExpectFailure(wizard->ticket_submit,
                  {"Failed to create the folder \"" + test::Displayed(libraries) + "\", for the component \"Strings Library\", for reason: "},
                  false);
    ASSERT_TRUE(install_locations[(u32)ComponentKind::Presets].HasValue());
    EXPECT_EQ(Text(*install_locations[(u32)ComponentKind::Presets]), first_presets);
    ASSERT_TRUE(install_locations[(u32)ComponentKind::Vst2_64bit].HasValue());
    std::string const first_vst = Text(*install_locations[(u32)ComponentKind::Vst2_64bit]);

    // The user clears the way; meanwhile the configuration names another presets folder, which a new lookup
    // would find.
    fs::remove(in_the_way);
    config.SetPresetsFolder(S(folder + "/other presets"));
    int const page = SubmitAndWait(wizard->ticket_submit);
    config.SetPresetsFolder(S(first_presets));
    ASSERT_EQ(page, 3);
    EXPECT_EQ(Text(*install_locations[(u32)ComponentKind::Presets]), first_presets);
    EXPECT_EQ(Text(*install_locations[(u32)ComponentKind::Vst2_64bit]), first_vst);
    EXPECT_EQ(Text(*install_locations[(u32)ComponentKind::Library]), libraries);
    EXPECT_TRUE(fs::is_directory(libraries));

    // One picker per kind; both libraries view the library picker's entry.
    ASSERT_EQ(wizard->selectors.size, 3u);
    EXPECT_EQ(Utf8(wizard->selectors[2]->label->GetLabel()), "Library install location:");
    EXPECT_EQ(Utf8(wizard->selectors[2]->picker->GetPath()), test::Displayed(libraries));
    ASSERT_EQ(components.size, 4u);
    EXPECT_EQ(components[2].location, &install_locations[(u32)ComponentKind::Library]);
    EXPECT_EQ(components[3].location, components[2].location);
}

TEST_F(SignInTest, AFileNameThatIsNotPlainFailsAndNothingIsCreated) {
    for (auto const& c : installer_test::k_unusable_file_names) {
        SCOPED_TRACE(c.name);
        RecreateWizard();
        // Folders as an earlier run would have found them, none made yet.
        for (u32 kind = 0; kind < k_component_kind_count; ++kind) {
            std::string const path = folder + "/kind " + std::to_string(kind);
            install_locations[kind] = DynamicString(S(path), GeneralPurposeAllocator::Instance());
        }
        server->WriteConfig(R"({"components": [
            {"file_name": "Sabrel.dll", "type": "vst2", "size": 10},
            {"file_name": )" + testing::PrintToString(c.name) + R"(, "type": "library", "size": 10}]})");
        wizard->ticket_text->SetValue("TICKET-1234");
        ExpectFailure(wizard->ticket_submit, {installer_test::RefusalMessage(c) + "\n"});
        for (auto const& location : install_locations)
            EXPECT_FALSE(fs::exists(Text(*location))) << Text(*location);
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

TEST_F(SignInTest, TheGaugePulsesWhileTheServerKeepsTheAnswerBack) {
    auto* gauge = new window_test::PulseCountingGauge(wizard->prepare_gauge);
    wizard->prepare_gauge = gauge;
    server->WriteConfig(R"({"link": {"delay_ms": 800}})");
    ASSERT_EQ(SubmitTicket("TICKET-1234"), 3);
    // One update every 50 ms: allow for a busy machine, but not for a gauge that stood still.
    EXPECT_GE(gauge->pulses, 6);
}

// The configuration is written at the end of every run: after a failed run that installed two of three components,
// closing the window leaves it recording those two, the plug-in at its version and the library where it went.
TEST_F(SignInTest, AFailedRunThatInstalledTwoOfThreeRecordsThoseTwoWhenTheWindowIsClosed) {
    installer_test::PlaceEveryKindBelow(folder);
    installer_test::ServeLibrary(*server, false);
    // The presets fail once the plug-in and the library have arrived.
    server->WriteConfig(
        installer_test::InstallConfig(R"("faults": {"Factory Presets.zip": {"status": 403, "delay_ms": 1500}})"));
    ASSERT_EQ(SubmitTicket("TICKET-1234"), 3);
    ComponentList()->Check(1, false);
    components[1].selected = false;
    ASSERT_EQ(Text(components[1].file_name), "Sabrel 32.dll");
    wxTEST_DIALOG(InstallAndWait(), ExpectErrorDialog(wizard, "Installation Failed", "Error 1. Failed to download files: ",
                                                      MessageMatch::Start));
    ASSERT_EQ(Utf8(wizard->FindWindow(wxID_BACKWARD)->GetLabel()), "Retry");
    // Cancel on the finished page closes the window, which the toolkit then destroys; nothing may still post to it.
    installer_test::AwaitVolumeSurveysEnd();
    Click(wizard->FindWindow(wxID_CANCEL));
    window_test::PumpEvents();
    EXPECT_EQ(wxTopLevelWindows.Find(wizard), nullptr) << "the window is still there";
    wizard = nullptr;

    std::string const config_file = Text(Sabrel::ConfigFilepath().Value());
    auto const recorded = Sabrel::ConfigFileContent::Parse(AbsolutePath::Unchecked(S(config_file)));
    ASSERT_FALSE(recorded.HasError()) << config_file;
    ASSERT_TRUE(recorded.Value().sabrel_version.HasValue());
    EXPECT_EQ(Text(FormatVersion(*recorded.Value().sabrel_version, GeneralPurposeAllocator::Instance())), "2.0.4");
    auto const libraries = recorded.Value().TLibraries();
    ASSERT_EQ(libraries.size, 1u);
    EXPECT_EQ(Text(libraries[0].name), "Strings");
    DynamicString library_path(S(installer_test::KindFolder(folder, ComponentKind::Library) + "/Strings Library"));
    Path::ConvertToUnixSeparators(library_path);
    EXPECT_EQ(Text(libraries[0].path), Text(library_path));
    // The presets never arrived: the folder the plug-in looks in is still the one it was.
    EXPECT_EQ(Text(recorded.Value().TPresetsFolder()), Text(Sabrel::DefaultPresetsFolder().Value()));
}

// Each fault a user meets during the installation, through the window: the finished page shows the failure with
// its dialog and Retry, and Retry, then Install once the fault is gone, succeeds.
TEST_F(SignInTest, InstallFailuresShowTheFailedPageAndRetryThenInstallSucceeds) {
    for (auto const& fault : installer_test::InstallFaults(*server, folder)) {
        SCOPED_TRACE(fault.name);
        RecreateWizard();
        ForgetWhatThisProcessInstalled();
        fs::remove_all(folder);
        installer_test::PlaceEveryKindBelow(folder);
        installer_test::ServeLibrary(*server, false);
        server->WriteConfig(installer_test::InstallConfig());
        ASSERT_EQ(SubmitTicket("TICKET-1234"), 3);
        // Earlier cases recorded the library as installed, which unticks it.
        TickEveryComponent();
        auto const repair = fault.break_it();

        std::string details;
        auto const install_and_fail = [&] {
            Click(InstallButton());
            ASSERT_EQ(CurrentPage(), 4);
            if (fault.cancel_while_downloading) {
                ASSERT_TRUE(PumpUntil([&] { return wizard->installer.progress.load() > 0.0; }));
                Click(wizard->FindWindow(wxID_CANCEL));
                EXPECT_EQ(CurrentPage(), 4) << "the cancel was not refused";
            }
            EXPECT_TRUE(PumpUntil([&] { return CurrentPage() == 5; })) << "still on page " << CurrentPage();
            details = Utf8(wizard->details_text->GetValue());
        };
        std::string const first_error = fault.errors.size() == 1 ? fault.errors[0] : "Error 1. " + fault.errors[0];
        ExpectErrorDialog const failed_dialog(wizard, "Installation Failed", first_error, MessageMatch::Start);
        // The user confirms the cancel.
        if (fault.cancel_while_downloading) {
            wxTEST_DIALOG(install_and_fail(), window_test::AnswerStopQuestion(wizard, wxID_YES), failed_dialog);
        } else {
            wxTEST_DIALOG(install_and_fail(), failed_dialog);
        }
        EXPECT_TRUE(PumpUntil([] { return !test::ThreadNamedRuns("Installer Thread"); }));
        EXPECT_EQ(Utf8(wizard->result_title->GetLabelText()), "❌ Installation failed");
        for (size_t i = 0; i < fault.errors.size(); ++i) {
            std::string const line = fault.errors.size() == 1 ? fault.errors[i]
                                                               : "Error " + std::to_string(i + 1) + ". " + fault.errors[i];
            EXPECT_NE(details.find(line), std::string::npos) << details;
        }
        ASSERT_EQ(Utf8(wizard->FindWindow(wxID_BACKWARD)->GetLabel()), "Retry");

        Click(wizard->FindWindow(wxID_BACKWARD));
        ASSERT_EQ(CurrentPage(), 3);
        repair();
        InstallAndWait();
        EXPECT_EQ(Utf8(wizard->result_title->GetLabelText()), "✓ Installation succeeded");
        EXPECT_EQ(Utf8(wizard->details_text->GetValue()).find("Error"), std::string::npos);
        installer_test::ExpectEverythingInstalled(folder);
    }
}

} // namespace
