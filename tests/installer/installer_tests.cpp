// The installer thread against the real test server, without a window: a whole installation from the components
// the real preparer signed in for to the files in their folders and the plug-in's configuration, what it leaves in
// Downloads, its failures, and Retry once the fault is gone.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hv_libs/core/hv_format.h"
#include "installer/component.h"
#include "installer/error_list.h"
#include "installer/installer.h"
#include "installer/preparer.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"
#include "tests/installer/installer_test_support.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_server.h"

using namespace HV;
using HV::test::GeneratedFileContent;
using HV::test::ReadText;
using HV::test::S;
using HV::test::WriteText;

namespace fs = std::filesystem;

namespace {

std::atomic<int> updates {0};
void CountUpdate(InstallerWizard*) { updates.fetch_add(1, std::memory_order_relaxed); }

std::string Text(String text) { return std::string(text.data ? text.data : "", text.size); }

std::vector<std::string> Errors() {
    std::vector<std::string> texts;
    for (auto const& message : CopyErrors())
        texts.push_back(Text(message));
    return texts;
}

// Every file and folder below `root`, with each file's content: what a run must leave as it was.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> items;
    if (!fs::exists(root)) return items;
    for (auto const& item : fs::recursive_directory_iterator(root)) {
        std::string const relative = fs::relative(item.path(), root).string();
        items[relative] = item.is_regular_file() ? ReadText(item.path().string()) : std::string("<folder>");
    }
    return items;
}

std::string DownloadsFolder() { return test::TestHomeFolder() + "/Downloads"; }

// The plug-in's configuration as the file on disk holds it, or nothing when there is none.
std::optional<std::vector<std::pair<std::string, std::string>>> RecordedLibraries() {
    auto const path = Sabrel::ConfigFilepath();
    if (path.HasError() || !fs::exists(Text(path.Value()))) return std::nullopt;
    auto content = Sabrel::ConfigFileContent::Parse(AbsolutePath::Unchecked(path.Value().Items()));
    if (content.HasError()) return std::vector<std::pair<std::string, std::string>> {{"<unreadable>", ""}};
    std::vector<std::pair<std::string, std::string>> libraries;
    for (auto const& library : content.Value().TLibraries())
        libraries.emplace_back(Text(library.name), Text(library.path));
    return libraries;
}

// The catalogue of these tests: the server's default components, with the library served from the server's
// files folder under its own name, so that a test can replace what the server sends between runs.
constexpr char k_catalogue[] = R"("components": [
    {"file_name": "Sabrel.dll", "type": "vst2", "version": "2.0.4", "size": 200000},
    {"file_name": "Sabrel 32.dll", "type": "vst2 32-bit", "version": "2.0.4", "size": 150000},
    {"file_name": "Strings Library.zip", "type": "library", "version": "1.0.0",
     "url": "{base}/files/Strings%20Library.zip"},
    {"file_name": "Factory Presets.zip", "type": "presets", "version": "1.0.0",
     "zip": {"Factory Presets/Warm Pad.preset": 2000, "Factory Presets/Bright Lead.preset": 3000}}])";

std::string Config(const std::string& extra = "") {
    return "{" + std::string(k_catalogue) + (extra.empty() ? "" : ", " + extra) + "}";
}

class InstallerTest : public test::ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        installer_test::SignInAt(*server);
        installer_test::ResetProcessState();
        updates.store(0);
        static int counter = 0;
        folder = test::TestHomeFolder() + "/installer-" + std::to_string(counter++);
        for (u32 kind = 0; kind < k_component_kind_count; ++kind) {
            std::string const path = folder + "/kind" + std::to_string(kind);
            install_locations[kind] = DynamicString(S(path), GeneralPurposeAllocator::Instance());
        }
        ServeLibrary(false);
        server->WriteConfig(Config());
    }

    std::string Location(ComponentKind kind) const { return folder + "/kind" + std::to_string((u32)kind); }

    // The library archive the server sends: "Strings Library/" with two samples, one of them damaged when asked.
    void ServeLibrary(bool damaged) const {
        fs::create_directories(server->Folder() + "/files");
        ASSERT_TRUE(installer_test::WriteZip(
            server->Folder() + "/files/Strings Library.zip",
            {{"Strings Library/", "", "folder"},
             {"Strings Library/Cello.wav", std::string(30000, 'c'), "file", "stored", damaged},
             {"Strings Library/Violin.wav", std::string(20000, 'v')}}));
    }

    void SignIn() {
        Preparer preparer;
        Assign(preparer.ticket, "TICKET-1234"_s);
        StartPreparer(preparer, {CountUpdate, nullptr});
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (preparer.state.load() == WorkerState::Running && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(preparer.state.load(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
        installer_test::AwaitPreparerThreadEnd();
    }

    void Select(const std::set<std::string>& file_names) {
        for (auto& component : components)
            component.selected = file_names.count(Text(component.file_name)) != 0;
    }

    // Starts the installer as the window does and waits until its thread has ended.
    WorkerState Install() {
        StartInstaller(installer, {CountUpdate, nullptr});
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (installer.state.load() == WorkerState::Running && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        while (test::ThreadNamedRuns("Installer Thread") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return installer.state.load();
    }

    std::string Status() {
        SpinLockGuard const guard(installer.status_lock);
        return Text(installer.status);
    }

    // Every file of every component, as the server's catalogue makes it, in its install folder.
    void ExpectEverythingInstalled() {
        EXPECT_EQ(ReadText(Location(ComponentKind::Vst2_64bit) + "/Sabrel.dll"), GeneratedFileContent("Sabrel.dll", 200000));
        EXPECT_EQ(ReadText(Location(ComponentKind::Vst2_32bit) + "/Sabrel 32.dll"),
                  GeneratedFileContent("Sabrel 32.dll", 150000));
        std::string const library = Location(ComponentKind::Library) + "/Strings Library";
        EXPECT_EQ(ReadText(library + "/Cello.wav"), std::string(30000, 'c'));
        EXPECT_EQ(ReadText(library + "/Violin.wav"), std::string(20000, 'v'));
        std::string const presets = Location(ComponentKind::Presets) + "/Factory Presets";
        EXPECT_EQ(ReadText(presets + "/Warm Pad.preset"), GeneratedFileContent("Factory Presets/Warm Pad.preset", 2000));
        EXPECT_EQ(ReadText(presets + "/Bright Lead.preset"),
                  GeneratedFileContent("Factory Presets/Bright Lead.preset", 3000));
    }

    Installer installer;
    std::string folder;
};

TEST_F(InstallerTest, EveryComponentLandsInItsFolderAndOnlyTheRunsOwnDownloadsGo) {
    // The user's things in Downloads, named as the installer's would be: none of them may change.
    std::string const downloads = DownloadsFolder();
    fs::create_directories(downloads + "/Sabrel Installer downloads/0");
    WriteText(downloads + "/Sabrel Installer downloads/0/Sabrel.dll", "the user's own");
    WriteText(downloads + "/Strings Library.zip", "not an archive of ours");
    fs::create_directories(downloads + "/Strings Library");
    WriteText(downloads + "/Strings Library/notes.txt", "keep me");
    auto const before = Snapshot(downloads);

    SignIn();
    ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());

    ExpectEverythingInstalled();
    EXPECT_EQ(Snapshot(downloads), before);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(installer.progress.load(), 100.0);
    EXPECT_EQ(Status(), "Configuring settings...");
    EXPECT_GT(updates.load(), 0);

    // The library's name without " Library", at the folder its top folder became.
    auto const libraries = RecordedLibraries();
    ASSERT_TRUE(libraries.has_value());
    EXPECT_EQ(*libraries, (std::vector<std::pair<std::string, std::string>> {
                              {"Strings", Location(ComponentKind::Library) + "/Strings Library"}}));
    std::string const config = ReadText(Text(Sabrel::ConfigFilepath().Value()));
    EXPECT_NE(config.find("\"sabrel_version\": \"2.0.3\""), std::string::npos) << config;
}

TEST_F(InstallerTest, TheConfigurationIsWrittenOnlyWhenAPluginOrLibraryWasInstalled) {
    // In this order: once a plug-in is installed, every later run of the process records it.
    fs::remove(Text(Sabrel::ConfigFilepath().Value()));
    ForgetWhatThisProcessInstalled();
    SignIn();
    Select({"Factory Presets.zip"});
    ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
    EXPECT_TRUE(fs::exists(Location(ComponentKind::Presets) + "/Factory Presets/Warm Pad.preset"));
    EXPECT_FALSE(RecordedLibraries().has_value()) << "presets alone wrote the configuration";

    Select({"Sabrel.dll"});
    ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
    EXPECT_TRUE(RecordedLibraries().has_value()) << "the 64-bit plug-in alone did not write the configuration";
}

TEST_F(InstallerTest, AFailedRunLeavesDownloadsAsItWasAndRetrySucceedsOnceTheFaultIsGone) {
    struct Case {
        const char* name;
        // Puts the fault in place after sign-in; returns how to remove it.
        std::function<std::function<void()>()> break_it;
        // Each error, from its start.
        std::vector<std::string> errors;
        // Run while the installer downloads: a cancel.
        bool cancel_while_downloading = false;
    };
    std::vector<Case> const cases = {
        {"a damaged archive",
         [&] {
             ServeLibrary(true);
             return [&] { ServeLibrary(false); };
         },
         {"There is an error with the zip file for Strings Library. The installer failed to extract file data, "
          "index 1: "}},
        {"a 403 on the 64-bit plug-in",
         [&] {
             server->WriteConfig(Config(R"("faults": {"Sabrel.dll": {"status": 403}})"));
             return [&] { server->WriteConfig(Config()); };
         },
         // The file that never arrived fails its own step.
         {"Failed to download files: ",
          "Failed to install file to " + Location(ComponentKind::Vst2_64bit) + "/Sabrel.dll for reason: "}},
        {"a read-only presets folder",
         [&] {
             std::string const presets = Location(ComponentKind::Presets);
             fs::create_directories(presets);
             // Root writes through permissions, so as root the folder becomes a read-only mount of itself.
             if (geteuid() != 0) {
                 fs::permissions(presets, fs::perms::owner_read | fs::perms::owner_exec);
                 return std::function<void()>([presets] { fs::permissions(presets, fs::perms::owner_all); });
             }
             EXPECT_EQ(mount(presets.c_str(), presets.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
             EXPECT_EQ(mount(nullptr, presets.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
                 << strerror(errno);
             return std::function<void()>([presets] { EXPECT_EQ(umount(presets.c_str()), 0) << strerror(errno); });
         },
         {"Failed to install file to " + Location(ComponentKind::Presets) + "/Factory Presets for reason: "}},
        {"a cancel while a file trickles in",
         [&] {
             server->WriteConfig(Config(
                 R"("faults": {"Sabrel.dll": {"fault": "trickle", "trickle_bytes": 1024, "trickle_ms": 50}})"));
             return [&] { server->WriteConfig(Config()); };
         },
         {"Installation was cancelled"},
         true},
    };
    std::string const downloads = DownloadsFolder();
    fs::create_directories(downloads);
    WriteText(downloads + "/mine.txt", "the user's own");
    auto const before = Snapshot(downloads);

    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        installer_test::ResetProcessState();
        for (u32 kind = 0; kind < k_component_kind_count; ++kind)
            install_locations[kind] = DynamicString(S(Location((ComponentKind)kind)), GeneralPurposeAllocator::Instance());
        fs::remove_all(folder);
        SignIn();
        // Earlier runs recorded what they installed, which preselects less.
        Select({"Sabrel.dll", "Sabrel 32.dll", "Strings Library.zip", "Factory Presets.zip"});
        auto const repair = c.break_it();

        std::thread canceller;
        if (c.cancel_while_downloading) {
            canceller = std::thread([this] {
                // Once some bytes have arrived, as a user who watched the gauge move would.
                auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (installer.progress.load() == 0.0 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                installer.cancel.store(true);
            });
        }
        auto const started = std::chrono::steady_clock::now();
        WorkerState const state = Install();
        if (canceller.joinable()) canceller.join();
        ASSERT_EQ(state, WorkerState::Failed);
        if (c.cancel_while_downloading) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "the cancel took effect late";
        }

        auto const errors = Errors();
        ASSERT_EQ(errors.size(), c.errors.size()) << ::testing::PrintToString(errors);
        for (size_t i = 0; i < errors.size(); ++i)
            EXPECT_EQ(errors[i].substr(0, c.errors[i].size()), c.errors[i]) << errors[i];
        EXPECT_EQ(Snapshot(downloads), before);

        repair();
        ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
        EXPECT_TRUE(Errors().empty());
        ExpectEverythingInstalled();
        EXPECT_EQ(Snapshot(downloads), before);
    }
}

TEST(InstallerStatusTest, DownloadTextCountsWholeMegabytesAndTheRateToOneDecimal) {
    struct Case {
        u64 downloaded, total;
        double rate;
        const char* text;
    };
    Case const cases[] = {
        {150ull << 20, 300ull << 20, 2.5, "Downloading files... 150MB/300MB (2.5MB/s)"},
        {(1ull << 20) - 1, (2ull << 20) - 1, 0.04, "Downloading files... 0MB/1MB (0.0MB/s)"},
        {5ull << 30, 6ull << 30, 112.35, "Downloading files... 5120MB/6144MB (112.3MB/s)"},
    };
    for (auto const& c : cases) {
        DynamicString text;
        AssignDownloadStatus(text, c.downloaded, c.total, c.rate);
        EXPECT_EQ(Text(text), c.text);
    }
}

} // namespace
