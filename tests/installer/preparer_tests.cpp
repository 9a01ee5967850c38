// The preparer thread against the real download-link server, without a window: the request it sends, the
// component list and install folders it leaves, its failures, and its updates while it waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_vst_folders.h"
#include "installer/component.h"
#include "installer/device_number.h"
#include "installer/download_link_endpoint.h"
#include "installer/error_list.h"
#include "installer/preparer.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"
#include "tests/installer/installer_test_support.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_server.h"

using namespace HV;
using HV::test::S;
using HV::test::Text;

namespace fs = std::filesystem;

namespace {

using installer_test::CountUpdate;
using installer_test::Errors;
using installer_test::k_link_path;
using installer_test::updates;

std::string Location(ComponentKind kind) {
    auto const& entry = install_locations[(u32)kind];
    return entry ? Text(*entry) : std::string("<none>");
}

class PreparerTest : public test::ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        installer_test::SignInAt(*server);
        server->WriteConfig("{}");
        installer_test::ResetProcessState();
        updates.store(0);
        static int counter = 0;
        folder = test::TestHomeFolder() + "/preparer-" + std::to_string(counter++);
        fs::create_directories(folder);
        earlier_requests = server->Requests().size();
    }

    // The requests the server has received since this test began (the server is shared by the suite).
    std::vector<test::RecordedRequest> NewRequests() const {
        auto requests = server->Requests();
        requests.erase(requests.begin(), requests.begin() + (std::ptrdiff_t)earlier_requests);
        return requests;
    }

    // Starts the preparer as the window does, and waits for its final state.
    WorkerState Run(const std::string& ticket, Optional<BasicAuth> account = {}) {
        Assign(preparer.ticket, S(ticket));
        preparer.basic_auth = account;
        StartPreparer(preparer, {CountUpdate, nullptr});
        return AwaitEnd();
    }

    WorkerState AwaitEnd() {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (preparer.state.load() == WorkerState::Running && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return preparer.state.load();
    }

    // Each kind's install folder set to a folder that does not exist yet, below this test's folder.
    // Once the state is final the thread no longer uses the record, so each test may keep its own.
    Preparer preparer;
    std::string folder;
    size_t earlier_requests = 0;
};

TEST_F(PreparerTest, TicketSendsItsCompactBodyAndFillsTheListFromTheAnswer) {
    ASSERT_EQ(Run("TICKET-1234"), WorkerState::Succeeded) << ::testing::PrintToString(Errors());

    auto const requests = NewRequests();
    // The sign-in, then a look at the end of each archive.
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_TRUE(requests[i].ReadsPart()) << requests[i].path;
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, k_link_path);
    EXPECT_EQ(requests[0].body, "{\"ticket\":\"TICKET-1234\",\"device\":" + std::to_string(DeviceNumber()) + "}");
    EXPECT_FALSE(requests[0].basic_user.has_value());
    EXPECT_EQ(requests[0].head.find("Authorization"), std::string::npos);

    ASSERT_EQ(components.size, 4u);
    struct Expected {
        const char* file_name;
        ComponentKind kind;
        Optional<Version> version;
    };
    Expected const expected[] = {
        {"Sabrel.dll", ComponentKind::Vst2_64bit, Version {2, 0, 4, {}}},
        {"Sabrel 32.dll", ComponentKind::Vst2_32bit, Version {2, 0, 4, {}}},
        {"Strings Library.zip", ComponentKind::Library, Version {1, 0, 0, {}}},
        {"Factory Presets.zip", ComponentKind::Presets, Version {1, 0, 0, {}}},
    };
    for (u64 i = 0; i < components.size; ++i) {
        Component const& component = components[i];
        SCOPED_TRACE(expected[i].file_name);
        EXPECT_EQ(Text(component.file_name), expected[i].file_name);
        EXPECT_EQ(component.kind, expected[i].kind);
        ASSERT_TRUE(component.version.HasValue());
        EXPECT_EQ(*component.version, *expected[i].version);
        EXPECT_EQ(Text(component.url).rfind(server->Url("/files/"), 0), 0u) << Text(component.url);
        EXPECT_GT(component.file_size, 0u);
    }
    EXPECT_EQ(components[0].file_size, 200000u);
    // The archives' unpacked sizes, as the server's catalogue makes them; the plug-ins are no archives.
    EXPECT_FALSE(components[0].unpacked_size.HasValue());
    EXPECT_FALSE(components[1].unpacked_size.HasValue());
    EXPECT_EQ(components[2].unpacked_size.ValueOr(0), 100000u);
    EXPECT_EQ(components[3].unpacked_size.ValueOr(0), 5000u);
    EXPECT_TRUE(Errors().empty());
    EXPECT_GE(updates.load(), 1);
}

TEST_F(PreparerTest, AccountSendsTheDeviceAloneWithBasicCredentials) {
    ASSERT_EQ(Run("", BasicAuth {"user@example.com"_s, "password"_s}), WorkerState::Succeeded)
        << ::testing::PrintToString(Errors());
    auto const requests = NewRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body, "{\"device\":" + std::to_string(DeviceNumber()) + "}");
    EXPECT_EQ(requests[0].basic_user, "user@example.com");
    EXPECT_EQ(requests[0].basic_password, "password");
    EXPECT_EQ(components.size, 4u);
}

TEST_F(PreparerTest, FailuresLeaveOneMessage) {
    struct Case {
        const char* name;
        std::string config;
        std::string ticket;
        Optional<BasicAuth> account;
        std::string endpoint; // empty: the main listener's endpoint
        // The error starts with one of these.
        std::vector<std::string> message_starts;
    };
    // Each number the platform's client may report for a certificate from an unknown CA.
    std::vector<std::string> untrusted;
    for (s64 number : test::platform::UntrustedCertificateErrors())
        untrusted.push_back(Text(Format("{fc}"_s, Win32ErrorCode(number, ""))));
    Case const cases[] = {
        {"wrong password", "{}", "", BasicAuth {"user@example.com"_s, "wrong"_s}, "",
         {"Incorrect username or password"}},
        {"unknown ticket", "{}", "NO-SUCH-TICKET", {}, "", {"Invalid download ticket"}},
        {"unknown account", "{}", "", BasicAuth {"nobody@example.com"_s, "password"_s}, "",
         {"Incorrect username or password"}},
        {"another status", R"({"link": {"status": 503}})", "TICKET-1234", {}, "",
         {Text(Format("{fc}"_s, HttpErrorCode(503, "")))}},
        {"not JSON", R"({"link": {"body": "<html>Bad gateway</html>"}})", "TICKET-1234", {}, "",
         {"Bad response from server: "}},
        {"cut-off JSON", R"({"link": {"fault": "badjson"}})", "TICKET-1234", {}, "", {"Bad response from server: "}},
        {"untrusted certificate", "{}", "TICKET-1234", {}, server->UntrustedUrl(k_link_path), untrusted},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        server->WriteConfig(c.config);
        SetDownloadLinkEndpoint(S(c.endpoint.empty() ? server->Url(k_link_path) : c.endpoint));
        updates.store(0);
        ASSERT_EQ(Run(c.ticket, c.account), WorkerState::Failed);
        auto const errors = Errors();
        ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
        EXPECT_TRUE(std::any_of(c.message_starts.begin(), c.message_starts.end(), [&](const std::string& start) {
            return !start.empty() && errors[0].rfind(start, 0) == 0;
        })) << errors[0];
        EXPECT_GE(updates.load(), 1);
        // Nothing of a failed request gets a folder.
        for (auto const& location : install_locations)
            EXPECT_FALSE(location.HasValue());
    }
}

TEST_F(PreparerTest, ListsWithoutComponentsSucceedEmpty) {
    for (const char* body : {"[]", R"({"file_name": "a.zip"})", R"({"": {"file_name": "a.zip"}})"}) {
        SCOPED_TRACE(body);
        server->WriteConfig(std::string(R"({"link": {"body": )") + ::testing::PrintToString(std::string(body)) + "}}");
        ASSERT_EQ(Run("TICKET-1234"), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
        EXPECT_EQ(components.size, 0u);
        EXPECT_TRUE(Errors().empty());
    }
}

TEST_F(PreparerTest, FindsCreatesAndSharesOneFolderPerKind) {
    server->WriteConfig(R"({"components": [
        {"file_name": "Sabrel.dll", "type": "vst2", "size": 10},
        {"file_name": "Strings Library.zip", "type": "library", "size": 10},
        {"file_name": "Keys Library.zip", "type": "library", "size": 10},
        {"file_name": "Factory Presets.zip", "type": "presets", "size": 10}]})");
    auto& config = Sabrel::ProcessConfigFile();
    std::string const vst = Text(DefaultVstFolder(64, preparer_platform::k_plugin_file_name_64));
    auto best_library = config.BestLocationForLibraries();
    ASSERT_FALSE(best_library.HasError());
    std::string const library = Text(best_library.Value());
    std::string const presets = Text(config.TPresetsFolder());

    ASSERT_EQ(Run("TICKET-1234"), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
    EXPECT_EQ(Location(ComponentKind::Vst2_64bit), vst);
    EXPECT_EQ(Location(ComponentKind::Library), library);
    EXPECT_EQ(Location(ComponentKind::Presets), presets);
    EXPECT_FALSE(install_locations[(u32)ComponentKind::Vst2_32bit].HasValue());
    for (std::string const& made : {vst, library, presets})
        EXPECT_TRUE(fs::is_directory(made)) << made;

    ASSERT_EQ(components.size, 4u);
    EXPECT_EQ(components[0].location, &install_locations[(u32)ComponentKind::Vst2_64bit]);
    // Both libraries view the one entry, so one folder picker moves both.
    EXPECT_EQ(components[1].location, &install_locations[(u32)ComponentKind::Library]);
    EXPECT_EQ(components[2].location, components[1].location);
    EXPECT_EQ(components[3].location, &install_locations[(u32)ComponentKind::Presets]);
}

// Each kind is judged in its own install folder: the plug-ins by the version the configuration records where their
// file is, the libraries by the configuration's list, the presets by their folder.
TEST_F(PreparerTest, StatusAndPreselectionFollowWhatIsInstalled) {
    installer_test::PlaceEveryKindBelow(folder);
    auto& config = Sabrel::ProcessConfigFile();
    auto const recorded = config.sabrel_version;
    config.sabrel_version = Version {2, 0, 3, {}};
    config.AddOrUpdateLibrary("STRINGS"_s, S(folder + "/strings.lib"));
    for (auto const& [kind, file] : {std::pair {ComponentKind::Vst2_64bit, "Sabrel.dll"},
                                     std::pair {ComponentKind::Vst2_32bit, "Sabrel 32.dll"}}) {
        fs::create_directories(installer_test::KindFolder(folder, kind));
        test::WriteText(installer_test::KindFolder(folder, kind) + "/" + file, "a plug-in");
    }
    fs::create_directories(installer_test::KindFolder(folder, ComponentKind::Presets) + "/Factory");
    server->WriteConfig(R"({"components": [
        {"file_name": "Sabrel.dll", "type": "vst2", "version": "2.0.4", "size": 10},
        {"file_name": "Sabrel 32.dll", "type": "vst2 32-bit", "version": "2.0.3", "size": 10},
        {"file_name": "Sabrel.component", "type": "au2", "version": "2.0.3", "size": 10},
        {"file_name": "Strings Library.zip", "type": "library", "version": null, "size": 10},
        {"file_name": "Keys Library.zip", "type": "library", "size": 10},
        {"file_name": "Factory Presets.zip", "type": "presets", "size": 10},
        {"file_name": "Bright Presets.zip", "type": "presets", "size": 10}]})");
    HV_DEFER { config.sabrel_version = recorded; };
    ASSERT_EQ(Run("TICKET-1234"), WorkerState::Succeeded) << ::testing::PrintToString(Errors());

    std::vector<InstallStatus> const expected = {
        InstallStatus::Upgrade,      InstallStatus::AlreadyInstalled, InstallStatus::NotInstalled,
        InstallStatus::AlreadyInstalled, InstallStatus::NotInstalled, InstallStatus::AlreadyInstalled,
        InstallStatus::NotInstalled,
    };
    auto const statuses = [] {
        std::vector<InstallStatus> found;
        for (auto const& component : components) {
            found.push_back(component.status);
            EXPECT_EQ(component.selected, component.status != InstallStatus::AlreadyInstalled) << Text(component.file_name);
        }
        return found;
    };
    EXPECT_EQ(statuses(), expected);

    // Another folder chosen on page 3, where nothing is installed: the kind's components are judged there, and
    // again in the first folder when the user goes back to it.
    std::string const elsewhere = folder + "/elsewhere";
    fs::create_directories(elsewhere);
    for (ComponentKind const kind : {ComponentKind::Vst2_32bit, ComponentKind::Presets}) {
        SCOPED_TRACE((int)kind);
        install_locations[(u32)kind] = DynamicString(S(elsewhere), GeneralPurposeAllocator::Instance());
        EXPECT_TRUE(RestateStatuses(kind));
        std::vector<InstallStatus> moved = expected;
        for (u64 i = 0; i < components.size; ++i)
            if (components[i].kind == kind) moved[i] = InstallStatus::NotInstalled;
        EXPECT_EQ(statuses(), moved);
        install_locations[(u32)kind] =
            DynamicString(S(installer_test::KindFolder(folder, kind)), GeneralPurposeAllocator::Instance());
        EXPECT_TRUE(RestateStatuses(kind));
        EXPECT_EQ(statuses(), expected);
    }
    EXPECT_FALSE(RestateStatuses(ComponentKind::Library));
}

TEST_F(PreparerTest, HostileFileNamesFailBeforeAnyFolderIsMade) {
    for (auto const& c : installer_test::k_unusable_file_names) {
        SCOPED_TRACE(c.name);
        installer_test::PlaceEveryKindBelow(folder);
        // The bad name comes last, so a check made per component would have made the others' folders.
        server->WriteConfig(R"({"components": [
            {"file_name": "Sabrel.dll", "type": "vst2", "size": 10},
            {"file_name": "Factory Presets.zip", "type": "presets", "size": 10},
            {"file_name": )" + ::testing::PrintToString(c.name) + R"(, "type": "library", "size": 10}]})");
        ASSERT_EQ(Run("TICKET-1234"), WorkerState::Failed);
        EXPECT_EQ(Errors(), std::vector<std::string> {installer_test::RefusalMessage(c)});
        for (u32 kind = 0; kind < k_component_kind_count; ++kind)
            EXPECT_FALSE(fs::exists(installer_test::KindFolder(folder, (ComponentKind)kind))) << kind;
        for (auto const& component : components)
            EXPECT_EQ(component.location, nullptr);
    }
}

TEST_F(PreparerTest, AFolderThatCannotBeMadeFailsAndTheNextRunKeepsTheFoundFolders) {
    server->WriteConfig(R"({"components": [
        {"file_name": "Sabrel.dll", "type": "vst2", "size": 10},
        {"file_name": "Strings Library.zip", "type": "library", "size": 10},
        {"file_name": "Factory Presets.zip", "type": "presets", "size": 10}]})");
    test::WriteText(folder + "/a file", "");
    std::string const blocked = folder + "/a file/Libraries";
    install_locations[(u32)ComponentKind::Library] = DynamicString(S(blocked), GeneralPurposeAllocator::Instance());

    ASSERT_EQ(Run("TICKET-1234"), WorkerState::Failed);
    auto const errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    std::string const start = "Failed to create the folder \"" + test::Displayed(blocked) +
                              "\", for the component \"Strings Library\", for reason: ";
    EXPECT_EQ(errors[0].rfind(start, 0), 0u) << errors[0];
    EXPECT_EQ(errors[0].back(), '.');
    // The plug-in before it was placed; the presets after it were not looked at.
    std::string const found_vst = Location(ComponentKind::Vst2_64bit);
    EXPECT_NE(found_vst, "<none>");
    EXPECT_EQ(components[0].location, &install_locations[(u32)ComponentKind::Vst2_64bit]);
    EXPECT_EQ(components[2].location, nullptr);
    EXPECT_FALSE(install_locations[(u32)ComponentKind::Presets].HasValue());

    // The user picks another library folder; the second run keeps it and the plug-in folder found before.
    std::string const picked = folder + "/picked libraries";
    install_locations[(u32)ComponentKind::Library] = DynamicString(S(picked), GeneralPurposeAllocator::Instance());
    ASSERT_EQ(Run("TICKET-1234"), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(components.size, 3u);
    EXPECT_EQ(Location(ComponentKind::Vst2_64bit), found_vst);
    EXPECT_EQ(Location(ComponentKind::Library), picked);
    EXPECT_TRUE(fs::is_directory(picked));
}

TEST_F(PreparerTest, StartClearsTheListsAndIsRefusedWhileRunning) {
    // A refused ticket: its answer touches neither list, so the checks right after the start race with nothing.
    server->WriteConfig(R"({"link": {"delay_ms": 700, "status": 404}})");
    AddError(DynamicString("left from before"_s));
    components.Emplace();
    Assign(preparer.ticket, "TICKET-1234"_s);
    StartPreparer(preparer, {CountUpdate, nullptr});
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(components.size, 0u);
    EXPECT_EQ(preparer.state.load(), WorkerState::Running);
    // A second submit while the first runs starts nothing.
    StartPreparer(preparer, {CountUpdate, nullptr});

    ASSERT_EQ(AwaitEnd(), WorkerState::Failed);
    EXPECT_EQ(NewRequests().size(), 1u);
    EXPECT_EQ(Errors(), std::vector<std::string> {"Invalid download ticket"});
    EXPECT_EQ(components.size, 0u);
    // One update every 50 ms while the server kept the answer back, then the final one.
    EXPECT_GE(updates.load(), 8);
}

} // namespace
