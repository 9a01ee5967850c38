// The installer thread against the real test server, without a window: a whole installation from the components
// the real preparer signed in for to the files in their folders and the plug-in's configuration, what it leaves in
// Downloads, its failures, and Retry once the fault is gone.
#include <gtest/gtest.h>

#include <algorithm>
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

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_process_identity.h"
#include "installer/archive_extraction.h"
#include "installer/component.h"
#include "installer/display_texts.h"
#include "installer/download_journal.h"
#include "installer/error_list.h"
#include "installer/installer.h"
#include "installer/preparer.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"
#include "tests/installer/installer_test_support.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_log.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_server.h"

using namespace HV;
using HV::test::GeneratedFileContent;
using HV::test::ReadText;
using HV::test::S;
using HV::test::Text;
using HV::test::WriteText;

namespace fs = std::filesystem;

namespace {

using installer_test::CountUpdate;
using installer_test::Errors;
using installer_test::ExpectTheRestFrom;
using installer_test::updates;

// Every file and folder below `root`, with each file's content: what a run must leave as it was.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> items;
    if (!fs::exists(root)) return items;
    for (auto const& item : fs::recursive_directory_iterator(root)) {
        // With "/" on every platform, as the checks below split it.
        std::string const relative = fs::relative(item.path(), root).generic_string();
        // Read in one piece: a library's archive is tens of megabytes.
        items[relative] = item.is_regular_file() ? test::ReadFileContent(item.path().string()).value_or("<unreadable>")
                                                 : std::string("<folder>");
    }
    return items;
}

std::string DownloadsFolder() { return test::TestHomeFolder() + "/Downloads"; }

// What a failed run left in Downloads beside `before`, with each file's size: downloads alone, each in the folder of
// its component in a download folder of the installer's own that was not there before, "<run folder>/<index>/<file
// name>", part-way as "<file name>.download" or finished under the file name itself, and the folder's journal, which
// lists exactly those. Nothing else.
std::map<std::string, u64> KeptDownloads(const std::string& downloads, const std::map<std::string, std::string>& before) {
    std::map<std::string, u64> kept;
    std::set<std::string> run_folders;
    for (auto const& [path, content] : Snapshot(downloads)) {
        if (before.count(path)) {
            EXPECT_EQ(before.at(path), content) << path << " changed";
            continue;
        }
        std::string const top = path.substr(0, path.find('/'));
        EXPECT_EQ(top.rfind("Sabrel Installer downloads", 0), 0u) << path << " is not in a download folder of ours";
        EXPECT_FALSE(before.count(top)) << path << " is in a folder that was there before";
        if (content == "<folder>") continue;
        fs::path const relative = fs::path(path).lexically_relative(top);
        if (relative == fs::path(Text(k_journal_file_name))) {
            run_folders.insert(top);
            continue;
        }
        std::string const index = relative.parent_path().generic_string();
        std::string const name = relative.filename().string();
        bool const named_as_its_component =
            !index.empty() && index.find_first_not_of("0123456789") == std::string::npos &&
            std::stoull(index) < components.size &&
            (name == Text(components[std::stoull(index)].file_name) ||
             name == Text(components[std::stoull(index)].file_name) + ".download");
        EXPECT_TRUE(named_as_its_component) << path << " was left";
        kept[path] = content.size();
    }
    std::set<std::string> journaled;
    for (auto const& folder : run_folders) {
        auto const journal = ReadJournal(S(downloads + "/" + folder));
        EXPECT_TRUE(journal.HasValue()) << folder << "'s journal cannot be read";
        if (!journal) continue;
        for (auto const& download : journal->downloads)
            journaled.insert(folder + "/" + Text(download.destination) +
                             (download.state == JournaledState::PartWay ? ".download" : ""));
    }
    std::set<std::string> kept_files;
    for (auto const& [path, size] : kept)
        kept_files.insert(path);
    EXPECT_EQ(journaled, kept_files) << "the journal does not list what is kept";
    return kept;
}

// The name of the download folder of the installer's own that a run made in `downloads`, beside what `before`
// holds; empty while there is none.
std::string NewRunFolder(const std::string& downloads, const std::map<std::string, std::string>& before) {
    std::error_code error;
    for (fs::directory_iterator it(downloads, error), end; !error && it != end; it.increment(error)) {
        std::string const name = it->path().filename().string();
        if (name.rfind(Text(k_downloads_run_folder_name), 0) == 0 && !before.count(name)) return name;
    }
    return {};
}

// KeptDownloads' part-way downloads alone.
std::map<std::string, u64> KeptPartialDownloads(const std::string& downloads,
                                                const std::map<std::string, std::string>& before) {
    std::map<std::string, u64> partial;
    for (auto const& [path, size] : KeptDownloads(downloads, before))
        if (path.size() > 9 && path.substr(path.size() - 9) == ".download") partial[path] = size;
    return partial;
}

// Whether the run folder new in `downloads` holds the 64-bit plug-in whole and some of the library; `plugin` and
// `library_part` are set to their places in `downloads` either way.
bool ThePluginArrivedWithPartOfTheLibrary(const std::string& downloads, const std::map<std::string, std::string>& before,
                                          std::string& plugin, std::string& library_part) {
    std::string const run_folder = NewRunFolder(downloads, before);
    plugin = run_folder + "/0/Sabrel.dll";
    library_part = run_folder + "/2/Strings Library.zip.download";
    std::error_code error;
    return !run_folder.empty() && fs::exists(downloads + "/" + plugin) &&
           fs::file_size(downloads + "/" + library_part, error) > 0 && !error;
}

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

// What the configuration file on disk records as the plug-in's version and as the presets folder.
struct RecordedSettings {
    std::string plugin_version;
    std::string presets_folder;
};

RecordedSettings Recorded() {
    auto const path = Sabrel::ConfigFilepath();
    if (path.HasError() || !fs::exists(Text(path.Value()))) return {"<no file>", "<no file>"};
    auto content = Sabrel::ConfigFileContent::Parse(AbsolutePath::Unchecked(path.Value().Items()));
    if (content.HasError()) return {"<unreadable>", "<unreadable>"};
    auto const& version = content.Value().sabrel_version;
    return {version ? Text(FormatVersion(*version, GeneralPurposeAllocator::Instance())) : "<none>",
            Text(content.Value().TPresetsFolder())};
}

// A folder as the configuration records it: with "/" only.
std::string AsRecorded(std::string folder) {
    std::replace(folder.begin(), folder.end(), '\\', '/');
    return folder;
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
        installer_test::PlaceEveryKindBelow(folder);
        installer_test::ServeLibrary(*server, false);
        server->WriteConfig(installer_test::InstallConfig());
    }

    std::string Location(ComponentKind kind) const { return installer_test::KindFolder(folder, kind); }

    // The process's configuration outlives a test: one that checks what is recorded starts with nothing recorded,
    // in the file or in the process.
    static void StartWithNothingRecorded() {
        fs::remove(Text(Sabrel::ConfigFilepath().Value()));
        ForgetWhatThisProcessInstalled();
        auto& config = Sabrel::ProcessConfigFile();
        auto& libraries = config.libraries;
        libraries.lock.Lock();
        libraries.items.Clear();
        libraries.lock.Unlock();
        config.sabrel_version.Reset();
        config.SetPresetsFolder(Sabrel::DefaultPresetsFolder().Value().Items());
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

    // Starts the installer as Install() does and cancels it once `ready` holds (looked at every millisecond, for
    // 30 s at most), as a user who watched it would.
    WorkerState InstallCancelledOnce(const std::function<bool()>& ready) {
        // The record still holds the previous run's 100: a cancel seen before this run starts would be cleared by
        // the start.
        installer.progress.store(0.0);
        std::thread canceller([this, &ready] {
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!ready() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            installer.cancel.store(true);
        });
        WorkerState const state = Install();
        canceller.join();
        return state;
    }
    // Cancelled once the gauge has reached `percent`.
    WorkerState InstallCancelledAt(double percent) {
        return InstallCancelledOnce([this, percent] { return installer.progress.load() >= percent; });
    }

    std::string Status() {
        SpinLockGuard const guard(installer.status_lock);
        return Text(installer.status);
    }

  public:
    // For helpers outside the fixture.
    WorkerState InstallForOthers() { return Install(); }
    void CancelNow() { installer.cancel.store(true); }

  protected:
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

    installer_test::ExpectEverythingInstalled(folder);
    EXPECT_EQ(Snapshot(downloads), before);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(installer.progress.load(), 100.0);
    EXPECT_EQ(Status(), "Configuring settings...");
    EXPECT_GT(updates.load(), 0);

    // The library's name without " Library", at the folder its top folder became, stored with "/" only (the
    // test folder may be written with backslashes).
    auto const libraries = RecordedLibraries();
    ASSERT_TRUE(libraries.has_value());
    std::string library_path = Location(ComponentKind::Library) + "/Strings Library";
    std::replace(library_path.begin(), library_path.end(), '\\', '/');
    EXPECT_EQ(*libraries, (std::vector<std::pair<std::string, std::string>> {{"Strings", library_path}}));
    // The plug-in installed, and the folder the presets went to, which is not the one recorded before.
    EXPECT_EQ(Recorded().plugin_version, "2.0.4");
    EXPECT_EQ(Recorded().presets_folder, AsRecorded(Location(ComponentKind::Presets)));
}

// The log tells a support person the whole run, in order: what the server offered, what the run uses, each
// download, unpacking and move, the configuration and the end. Neither the ticket nor an address's query (the
// server's addresses may carry tokens) is in any line.
TEST_F(InstallerTest, TheLogTellsTheRunFromTheOfferToItsEnd) {
    server->WriteConfig(R"({"components": [
        {"file_name": "Sabrel.dll", "type": "vst2", "version": "2.0.4", "size": 200000, "query": "token=SECRET"},
        {"file_name": "Strings Library.zip", "type": "library", "version": "1.0.0",
         "url": "{base}/files/Strings%20Library.zip?token=SECRET"}]})");
    (void)test::Logged().Take();
    SignIn();
    ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());

    std::string const files = server->Url("/files/");
    std::string const plugins = Location(ComponentKind::Vst2_64bit), libraries = Location(ComponentKind::Library);
    std::string const configuration = Text(Sabrel::ConfigFilepath().Value());
    std::string const recorded_library = libraries + "/Strings Library";
    // The start of each line, in the order they must come; the downloads' own lines come from their threads in
    // any order between the starts and the unpacking.
    std::vector<std::string> const in_order = {
        "The server offered 2 components",
        "Offered: Sabrel (VST2 64-bit), version 2.0.4, 195.31 KB (200000 bytes), not installed, ticked",
        "Offered: Strings Library (Library), version 1.0.0, ",
        "Installation started with 2 of 2 components ticked",
        "Install folder for VST2 64-bit: " + plugins,
        "Install folder for Library: " + libraries,
        "Download started: Sabrel from " + files + "Sabrel.dll, 195.31 KB (200000 bytes)",
        "Download started: Strings Library from " + files + "Strings%20Library.zip, ",
        "Moved ",
        "Unpacking ",
        "Unpacked Strings Library into ",
        "Moved ",
        "Configuration written: " + configuration + ", recording plug-in version 2.0.4 and 1 library",
        "Library recorded: Strings at " + recorded_library,
        "Installation succeeded after ",
    };
    std::vector<std::string> lines;
    for (auto const& line : test::Logged().Take()) {
        EXPECT_EQ(line.text.find("SECRET"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("TICKET-1234"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("size="), std::string::npos) << line.text;
        lines.push_back(line.text);
    }
    size_t at = 0;
    for (auto const& start : in_order) {
        while (at < lines.size() && lines[at].rfind(start, 0) != 0)
            ++at;
        ASSERT_LT(at, lines.size()) << "no line starting \"" << start << "\" in order in\n"
                                    << ::testing::PrintToString(lines);
        ++at;
    }
    auto const line_with = [&lines](const std::string& start, const std::string& part) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind(start, 0) == 0 && line.find(part) != std::string::npos;
        });
    };
    // The archive's two samples in its top folder, in the folder beside the download.
    EXPECT_EQ(line_with("Unpacked Strings Library into ", "/Strings Library in "), 1);
    EXPECT_EQ(line_with("Unpacked Strings Library into ", " s: 2 files in 1 folder, 48.83 KB (50000 bytes)"), 1);
    EXPECT_EQ(line_with("Moved ", " into " + plugins + ": 1 file, 195.31 KB (200000 bytes)"), 1);
    EXPECT_EQ(line_with("Moved ", " into " + libraries + ": 2 files, 48.83 KB (50000 bytes)"), 1);
    EXPECT_EQ(line_with("Download of Sabrel complete: 200000 bytes, 200000 of them received in ", " MB/s)."), 1);
    EXPECT_EQ(line_with("Download of Strings Library complete: ", " MB/s)."), 1);
}

// Presets installed where the plug-in looks for them already change nothing it records; installed to another folder,
// that folder becomes the one it looks in.
TEST_F(InstallerTest, TheConfigurationIsWrittenWhenAPluginALibraryOrPresetsToAnotherFolderWereInstalled) {
    // In this order: once something is recorded, every later run of the process records it again.
    StartWithNothingRecorded();
    std::string const recorded_presets = Text(Sabrel::ProcessConfigFile().TPresetsFolder());
    install_locations[(u32)ComponentKind::Presets] = DynamicString(S(recorded_presets), GeneralPurposeAllocator::Instance());
    SignIn();
    Select({"Factory Presets.zip"});
    ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
    EXPECT_TRUE(fs::exists(recorded_presets + "/Factory Presets/Warm Pad.preset"));
    EXPECT_FALSE(RecordedLibraries().has_value()) << "presets into the recorded folder wrote the configuration";

    std::string const chosen = folder + "/chosen presets";
    install_locations[(u32)ComponentKind::Presets] = DynamicString(S(chosen), GeneralPurposeAllocator::Instance());
    ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
    EXPECT_TRUE(fs::exists(chosen + "/Factory Presets/Warm Pad.preset"));
    EXPECT_EQ(Recorded().presets_folder, AsRecorded(chosen));
    // No plug-in was installed: its record is this build's, as the plug-in itself writes it.
    EXPECT_EQ(Recorded().plugin_version, "2.0.3");

    Select({"Sabrel.dll"});
    ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
    EXPECT_EQ(Recorded().plugin_version, "2.0.4");
    EXPECT_EQ(Recorded().presets_folder, AsRecorded(chosen));
}

// The configuration records the version of the plug-in installed, the lowest when its formats came in different
// versions; without a plug-in installed, what it recorded before stays. A second run then offers as installed what is
// installed at that version, and a format whose file is not in its folder as not installed, whatever is recorded.
TEST_F(InstallerTest, TheRecordedPluginVersionIsTheInstalledOneAndASecondRunSeesWhatIsInstalled) {
    struct Case {
        const char* name;
        const char* version_64;
        const char* version_32;
        std::set<std::string> installed;
        // What the file records before the run; empty for no file.
        std::string before;
        std::string recorded;
        // The second run's status of the 64-bit and 32-bit plug-ins, the library and the presets.
        std::vector<InstallStatus> then;
        // Plug-in files an earlier installation left in their folders, by kind.
        std::vector<std::pair<ComponentKind, const char*>> present = {};
    };
    using Status = InstallStatus;
    std::vector<Case> const cases = {
        {"everything", "2.0.4", "2.0.4", {"Sabrel.dll", "Sabrel 32.dll", "Strings Library.zip", "Factory Presets.zip"},
         "", "2.0.4", {Status::AlreadyInstalled, Status::AlreadyInstalled, Status::AlreadyInstalled, Status::AlreadyInstalled}},
        {"the formats at different versions", "2.0.5", "2.0.4", {"Sabrel.dll", "Sabrel 32.dll"}, "", "2.0.4",
         {Status::Upgrade, Status::AlreadyInstalled, Status::NotInstalled, Status::NotInstalled}},
        {"the 64-bit plug-in alone", "2.0.4", "2.0.4", {"Sabrel.dll"}, "", "2.0.4",
         {Status::AlreadyInstalled, Status::NotInstalled, Status::NotInstalled, Status::NotInstalled}},
        {"the library alone, nothing recorded", "2.0.4", "2.0.4", {"Strings Library.zip"}, "", "2.0.3",
         {Status::NotInstalled, Status::NotInstalled, Status::AlreadyInstalled, Status::NotInstalled}},
        {"the library alone over a recorded plug-in", "2.0.6", "2.0.6", {"Strings Library.zip"}, "2.0.6", "2.0.6",
         {Status::NotInstalled, Status::NotInstalled, Status::AlreadyInstalled, Status::NotInstalled}},
        // The one version recorded stands for the older 32-bit file too, which must not look upgraded.
        {"the 64-bit plug-in upgraded beside an older 32-bit one", "2.0.4", "2.0.4", {"Sabrel.dll"}, "2.0.3", "2.0.3",
         {Status::Upgrade, Status::Upgrade, Status::NotInstalled, Status::NotInstalled},
         {{ComponentKind::Vst2_32bit, "Sabrel 32.dll"}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        installer_test::ResetProcessState();
        StartWithNothingRecorded();
        installer_test::PlaceEveryKindBelow(folder);
        fs::remove_all(folder);
        for (auto const& [kind, file] : c.present) {
            fs::create_directories(installer_test::KindFolder(folder, kind));
            WriteText(installer_test::KindFolder(folder, kind) + "/" + file, "an earlier installation's");
        }
        if (!c.before.empty()) {
            std::string const path = Text(Sabrel::ConfigFilepath().Value());
            fs::create_directories(fs::path(path).parent_path());
            WriteText(path, "{\"sabrel_version\": \"" + c.before + "\"}");
            Sabrel::ProcessConfigFile().sabrel_version = ParseVersionString(S(c.before));
        }
        std::string catalogue = installer_test::InstallConfig();
        for (auto const& [file, version] : {std::pair {"Sabrel.dll", c.version_64}, std::pair {"Sabrel 32.dll", c.version_32}}) {
            std::string const member = std::string("\"file_name\": \"") + file + "\", \"type\": ";
            std::string const served = "\"version\": \"2.0.4\"";
            size_t const at = catalogue.find(served, catalogue.find(member));
            ASSERT_NE(at, std::string::npos) << file;
            catalogue.replace(at, served.size(), std::string("\"version\": \"") + version + "\"");
        }
        server->WriteConfig(catalogue);
        SignIn();
        Select(c.installed);
        ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
        EXPECT_EQ(Recorded().plugin_version, c.recorded);

        // The next run: a new sign-in with the folders as they are.
        SignIn();
        std::vector<InstallStatus> then;
        for (auto const& component : components) {
            then.push_back(component.status);
            EXPECT_EQ(component.selected, component.status != InstallStatus::AlreadyInstalled)
                << Text(component.file_name);
        }
        EXPECT_EQ(then, c.then);
    }
}

TEST_F(InstallerTest, AFailedRunLeavesDownloadsAsItWasAndRetrySucceedsOnceTheFaultIsGone) {
    auto const cases = installer_test::InstallFaults(*server, folder);
    std::string const downloads = DownloadsFolder();
    fs::create_directories(downloads);
    WriteText(downloads + "/mine.txt", "the user's own");
    auto const before = Snapshot(downloads);

    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        installer_test::ResetProcessState();
        installer_test::PlaceEveryKindBelow(folder);
        fs::remove_all(folder);
        SignIn();
        // Earlier runs recorded what they installed, which preselects less.
        Select({"Sabrel.dll", "Sabrel 32.dll", "Strings Library.zip", "Factory Presets.zip"});
        auto const repair = c.break_it();

        std::thread canceller;
        if (c.cancel_while_downloading) {
            // The record still holds the previous run's 100: a cancel seen before this run starts would be
            // cleared by the start.
            installer.progress.store(0.0);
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
        // Only downloads stay, for the Retry to continue or install (which files were part-way when the set ended
        // depends on the moment).
        (void)KeptDownloads(downloads, before);

        repair();
        ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
        EXPECT_TRUE(Errors().empty());
        installer_test::ExpectEverythingInstalled(folder);
        EXPECT_EQ(Snapshot(downloads), before);
    }
}

// A file whose bytes differ from the SHA-256 its record announced is reported by the component's name on its own,
// and nothing is installed. The damaged 32-bit plug-in is the first file requested but not the first component,
// while the presets' right checksum lets them arrive.
TEST_F(InstallerTest, ADamagedDownloadIsNamedAndNothingIsInstalled) {
    auto const with_checksum = [](std::string config, const std::string& file_name, const std::string& value) {
        // Built by appending: GCC 12 at -O3 misreads a literal added to a string.
        std::string const member = std::string("\"file_name\": \"").append(file_name).append("\",");
        size_t const at = config.find(member);
        EXPECT_NE(at, std::string::npos) << file_name;
        return at == std::string::npos ? config
                                       : config.insert(at + member.size(), std::string(" \"sha256\": ").append(value).append(","));
    };
    std::string config = installer_test::InstallConfig();
    std::string wrong_checksum(66, '0');
    wrong_checksum.front() = wrong_checksum.back() = '"';
    config = with_checksum(config, "Sabrel 32.dll", wrong_checksum);
    config = with_checksum(config, "Factory Presets.zip", "true");
    server->WriteConfig(config);
    SignIn();
    Select({"Sabrel 32.dll", "Factory Presets.zip"});

    ASSERT_EQ(Install(), WorkerState::Failed);
    auto const errors = Errors();
    ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0], "The download of Sabrel 32 is damaged (its checksum does not match).");
    std::string const missing =
        "Failed to install file to " + test::Displayed(Location(ComponentKind::Vst2_32bit) + "/Sabrel 32.dll");
    EXPECT_EQ(errors[1].substr(0, missing.size()), missing) << errors[1];
    std::vector<std::string> installed;
    if (fs::exists(folder))
        for (auto const& item : fs::recursive_directory_iterator(folder))
            if (item.is_regular_file()) installed.push_back(item.path().string());
    EXPECT_TRUE(installed.empty()) << ::testing::PrintToString(installed);
}

// A connection that closes half-way through the library is taken up again where it stopped, and the installation
// ends as if nothing had happened.
TEST_F(InstallerTest, AConnectionDropHalfWayThroughTheLibraryEndsInSuccessWithNoError) {
    u64 const size = fs::file_size(server->Folder() + "/files/Strings Library.zip");
    server->WriteConfig(installer_test::InstallConfig(R"("faults": {"Strings Library.zip": {"fault": "truncate", "reset_at": )" +
                                                      std::to_string(size / 2) + R"(, "count": 1}})"));
    SignIn();
    Select({"Sabrel.dll", "Strings Library.zip"});
    size_t const earlier = server->AnsweredRequestsFor("Strings%20Library.zip").size();

    ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    installer_test::ExpectLibraryInstalled(Location(ComponentKind::Library));
    auto const requests = server->AnsweredRequestsFor("Strings%20Library.zip");
    ASSERT_EQ(requests.size(), earlier + 2);
    ExpectTheRestFrom(requests.back(), size / 2, size);
}

// Cancelled at about 60% of the library, the installation keeps the part it has; Retry downloads only the rest,
// with one ranged request, and then nothing of it stays in Downloads.
TEST_F(InstallerTest, RetryAfterACancelDownloadsOnlyTheRestOfTheLibrary) {
    u64 const size = fs::file_size(server->Folder() + "/files/Strings Library.zip");
    server->WriteConfig(installer_test::InstallConfig(
        R"("faults": {"Strings Library.zip": {"fault": "trickle", "trickle_bytes": 512, "trickle_ms": 20, "count": 1}})"));
    std::string const downloads = DownloadsFolder();
    fs::create_directories(downloads);
    auto const before = Snapshot(downloads);
    SignIn();
    Select({"Strings Library.zip"});
    size_t const earlier = server->AnsweredRequestsFor("Strings%20Library.zip").size();

    ASSERT_EQ(InstallCancelledAt(60.0), WorkerState::Failed);
    EXPECT_EQ(Errors(), std::vector<std::string> {"Installation was cancelled"});
    auto const kept = KeptPartialDownloads(downloads, before);
    ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(kept);
    u64 const kept_bytes = kept.begin()->second;
    EXPECT_GE(kept_bytes, size * 6 / 10);
    EXPECT_LT(kept_bytes, size);
    // Nothing was installed, so the library is still ticked.
    for (auto const& component : components)
        EXPECT_EQ(component.selected, Text(component.file_name) == "Strings Library.zip") << Text(component.file_name);

    // A run cancelled before its downloads begin hands the part to no downloader, and keeps it all the same.
    test::Logged().OnNextLine("Installation started", [this] { CancelNow(); });
    ASSERT_EQ(Install(), WorkerState::Failed);
    EXPECT_EQ(Errors(), std::vector<std::string> {"Installation was cancelled"});
    EXPECT_EQ(KeptPartialDownloads(downloads, before), kept);

    ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
    installer_test::ExpectLibraryInstalled(Location(ComponentKind::Library));
    auto const requests = server->AnsweredRequestsFor("Strings%20Library.zip");
    ASSERT_EQ(requests.size(), earlier + 2);
    ExpectTheRestFrom(requests.back(), kept_bytes, size);
    EXPECT_EQ(Snapshot(downloads), before);
}

// A download a cancelled run kept goes with the next successful run even when the user unticked its component
// since: only a run that failed leaves anything behind.
TEST_F(InstallerTest, WhatACancelledRunKeptGoesWithTheNextSuccessEvenWhenItsComponentWasUnticked) {
    server->WriteConfig(installer_test::InstallConfig(
        R"("faults": {"Strings Library.zip": {"fault": "trickle", "trickle_bytes": 512, "trickle_ms": 20, "count": 1}})"));
    std::string const downloads = DownloadsFolder();
    fs::create_directories(downloads);
    auto const before = Snapshot(downloads);
    SignIn();
    Select({"Sabrel.dll", "Strings Library.zip"});
    std::string plugin;
    std::string library_part;
    ASSERT_EQ(InstallCancelledOnce([&] { return ThePluginArrivedWithPartOfTheLibrary(downloads, before, plugin, library_part); }),
              WorkerState::Failed);
    ASSERT_EQ(KeptDownloads(downloads, before).size(), 2u);

    // The finished plug-in and the library's part are the failed run's; neither is the user's to keep.
    Select({"Factory Presets.zip"});
    ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
    EXPECT_EQ(Snapshot(downloads), before);
}

// The room the downloads need leaves out what a cancelled run kept for Retry. On a Downloads volume that holds the
// 64-bit plug-in once but not twice, a run cancelled part-way keeps the part it has, and Retry, which no longer has
// room for the whole file beside it, is let through to download only the rest, with one ranged request.
TEST_F(InstallerTest, RetryNeedsRoomOnlyForWhatTheCancelledRunDidNotKeep) {
    u64 const size = 200000;
    u64 const volume_size = 256 << 10;
    std::string const downloads = DownloadsFolder();
    fs::create_directories(downloads);
    test::SmallVolume const volume(downloads, volume_size);
    if (!volume.mounted) GTEST_SKIP() << volume.why_not;
    server->WriteConfig(installer_test::InstallConfig(
        R"("faults": {"Sabrel.dll": {"fault": "trickle", "trickle_bytes": 2048, "trickle_ms": 20, "count": 1}})"));
    SignIn();
    Select({"Sabrel.dll"});
    size_t const earlier = server->AnsweredRequestsFor("Sabrel.dll").size();

    ASSERT_EQ(InstallCancelledAt(60.0), WorkerState::Failed);
    EXPECT_EQ(Errors(), std::vector<std::string> {"Installation was cancelled"});
    auto const kept = KeptPartialDownloads(downloads, {});
    ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(kept);
    u64 const kept_bytes = kept.begin()->second;
    EXPECT_GE(kept_bytes, size * 6 / 10);
    auto const free = FreeSpaceOfVolume(S(downloads));
    ASSERT_FALSE(free.HasError()) << Text(Format("{}"_s, free.Error()));
    ASSERT_LT(free.Value(), size) << "the whole file would still fit beside the part kept";

    ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
    EXPECT_EQ(ReadText(Location(ComponentKind::Vst2_64bit) + "/Sabrel.dll"), GeneratedFileContent("Sabrel.dll", size));
    auto const requests = server->AnsweredRequestsFor("Sabrel.dll");
    ASSERT_EQ(requests.size(), earlier + 2);
    ExpectTheRestFrom(requests.back(), kept_bytes, size);
    EXPECT_TRUE(Snapshot(downloads).empty()) << ::testing::PrintToString(Snapshot(downloads));
}

// The sizes of the files below `folder` added up; 0 when there is none. Safe while the folder changes or goes.
u64 BytesBelow(const std::string& folder) {
    u64 bytes = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code size_error;
        u64 const size = it->is_regular_file(size_error) ? it->file_size(size_error) : 0;
        if (!size_error) bytes += size;
    }
    return bytes;
}

size_t FilesBelow(const std::string& folder) {
    size_t files = 0;
    for (auto const& item : fs::recursive_directory_iterator(folder))
        files += item.is_regular_file() ? 1 : 0;
    return files;
}

// A cancel while a library unpacks stops the unpacking before its next entry, or before the next chunk of a large
// entry: past the chunk in hand, nothing more is written once the cancel is given. The run ends cancelled and its
// unpack folder is gone; the plug-in and the small library installed before it stay installed, unticked, and the
// library is in the configuration. The archive stays in Downloads whole, and the next run installs it from there
// (its size and SHA-256 checked) without fetching it again.
TEST_F(InstallerTest, ACancelWhileALibraryUnpacksStopsThereAndTheNextRunInstallsTheKeptArchive) {
    // Incompressible samples, stored as sample libraries are: long enough to unpack that the cancel, given as soon
    // as the unpack folder appears, lands while it runs.
    constexpr u64 k_library_bytes = 48 << 20;
    struct Case {
        const char* title;
        int files;
    };
    Case const cases[] = {{"many entries", 300}, {"one large entry", 1}};
    std::string const downloads = DownloadsFolder();
    fs::create_directories(downloads);
    WriteText(downloads + "/mine.txt", "the user's own");
    auto const before = Snapshot(downloads);
    auto const library_record = [this](const std::string& name) {
        std::string path = Location(ComponentKind::Library) + "/" + name + " Library";
        std::replace(path.begin(), path.end(), '\\', '/');
        return std::pair<std::string, std::string> {name, path};
    };

    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        installer_test::ResetProcessState();
        StartWithNothingRecorded();
        installer_test::PlaceEveryKindBelow(folder);
        fs::remove_all(folder);
        server->WriteConfig(R"({"components": [
            {"file_name": "Sabrel.dll", "type": "vst2", "version": "2.0.4", "size": 200000},
            {"file_name": "Keys Library.zip", "type": "library", "version": "1.0.0",
             "zip": {"Keys Library/Piano.wav": 30000}},
            {"file_name": "Orchestra Library.zip", "type": "library", "version": "1.0.0", "sha256": true,
             "incompressible": true, "zip_generated": {"files": )" +
                            std::to_string(c.files) + R"(, "total_size": )" + std::to_string(k_library_bytes) + "}}]}");
        SignIn();
        Select({"Sabrel.dll", "Keys Library.zip", "Orchestra Library.zip"});
        size_t const library_requests = server->AnsweredRequestsFor("Orchestra%20Library.zip").size();

        u64 written_at_cancel = 0;
        u64 written_at_most = 0;
        std::string unpack_folder;
        std::thread canceller([&] {
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < deadline) {
                std::string const run_folder = NewRunFolder(downloads, before);
                unpack_folder = downloads + "/" + run_folder + "/2/Orchestra Library";
                if (!run_folder.empty() && fs::exists(unpack_folder)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The run records what it installed before its clean-up deletes the unpack folder, and adds the Keys
            // library to the process's list under the list's lock. Measuring with that lock held, and only while
            // Keys is not there yet, measures until the unpacking is over and never while the folder is deleted
            // (Windows does not delete a folder that is being listed).
            auto& libraries = Sabrel::ProcessConfigFile().libraries;
            auto const measure_while_unpacking = [&](u64& written) {
                SpinLockGuard const guard(libraries.lock);
                bool const unpacking = std::none_of(libraries.items.begin(), libraries.items.end(),
                                                    [](const Sabrel::Library& library) { return library.name.Items() == "Keys"_s; });
                if (unpacking) written = std::max(written, BytesBelow(unpack_folder));
                return unpacking;
            };
            installer.cancel.store(true);
            (void)measure_while_unpacking(written_at_cancel);
            written_at_most = written_at_cancel;
            while (measure_while_unpacking(written_at_most) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        WorkerState const state = Install();
        canceller.join();
        ASSERT_EQ(state, WorkerState::Failed);
        EXPECT_EQ(Errors(), std::vector<std::string> {"Installation was cancelled"});
        ASSERT_LT(written_at_cancel, k_library_bytes) << "the library was unpacked before the cancel came";
        EXPECT_LE(written_at_most, written_at_cancel + k_archive_chunk_size) << "the unpacking went on";

        EXPECT_FALSE(fs::exists(unpack_folder));
        // Whole: the next run checks it against the record's SHA-256 before it takes it.
        u64 const served = fs::file_size(server->Folder() + "/files/Orchestra Library.zip");
        std::string const kept_archive = NewRunFolder(downloads, before) + "/2/Orchestra Library.zip";
        EXPECT_EQ(KeptDownloads(downloads, before), (std::map<std::string, u64> {{kept_archive, served}}));
        EXPECT_EQ(ReadText(Location(ComponentKind::Vst2_64bit) + "/Sabrel.dll"), GeneratedFileContent("Sabrel.dll", 200000));
        EXPECT_EQ(ReadText(Location(ComponentKind::Library) + "/Keys Library/Piano.wav"),
                  GeneratedFileContent("Keys Library/Piano.wav", 30000));
        EXPECT_FALSE(fs::exists(Location(ComponentKind::Library) + "/Orchestra Library"));
        for (auto const& component : components) {
            bool const installed = Text(component.file_name) != "Orchestra Library.zip";
            EXPECT_EQ(component.status == InstallStatus::AlreadyInstalled, installed) << Text(component.file_name);
            EXPECT_EQ(component.selected, !installed) << Text(component.file_name);
        }
        EXPECT_EQ(RecordedLibraries(), (std::vector<std::pair<std::string, std::string>> {library_record("Keys")}));

        ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
        EXPECT_EQ(server->AnsweredRequestsFor("Orchestra%20Library.zip").size(), library_requests + 1)
            << "the kept archive was fetched again";
        std::string const library = Location(ComponentKind::Library) + "/Orchestra Library";
        EXPECT_EQ(FilesBelow(library), (size_t)c.files);
        EXPECT_EQ(BytesBelow(library), k_library_bytes);
        EXPECT_EQ(RecordedLibraries(), (std::vector<std::pair<std::string, std::string>> {
                                           library_record("Keys"), library_record("Orchestra")}));
        EXPECT_EQ(Snapshot(downloads), before);
    }
}

// A cancel while the library trickles in keeps the 64-bit plug-in, which had arrived whole, beside the library's
// part. The next run installs the plug-in from there without fetching it again while the file is as it arrived;
// cut short, changed (its SHA-256 no longer the record's, where the record has one) or gone, it is fetched again.
// The library's part is continued either way.
TEST_F(InstallerTest, AFinishedDownloadThatACancelKeptIsFetchedAgainOnlyWhenItChanged) {
    struct Case {
        const char* title;
        // The plug-in's record carries its SHA-256.
        bool checksum;
        std::function<void(const std::string& path)> change;
        size_t fetched_again;
    };
    Case const cases[] = {
        {"as it arrived", true, [](const std::string&) {}, 0},
        {"as it arrived, without a checksum", false, [](const std::string&) {}, 0},
        {"cut short", false, [](const std::string& path) { fs::resize_file(path, 100000); }, 1},
        {"one byte changed", true,
         [](const std::string& path) {
             std::string content = ReadText(path);
             content[1000] = (char)~content[1000];
             WriteText(path, content);
         },
         1},
        {"gone", false, [](const std::string& path) { fs::remove(path); }, 1},
    };
    std::string const without_checksum = installer_test::InstallConfig(
        R"("faults": {"Strings Library.zip": {"fault": "trickle", "trickle_bytes": 512, "trickle_ms": 20, "count": 1}})");
    std::string with_checksum = without_checksum;
    std::string const plugin = R"("file_name": "Sabrel.dll",)";
    ASSERT_NE(with_checksum.find(plugin), std::string::npos);
    with_checksum.insert(with_checksum.find(plugin) + plugin.size(), R"( "sha256": true,)");
    std::string const downloads = DownloadsFolder();
    fs::create_directories(downloads);
    auto const before = Snapshot(downloads);
    u64 const library_size = fs::file_size(server->Folder() + "/files/Strings Library.zip");

    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        installer_test::ResetProcessState();
        installer_test::PlaceEveryKindBelow(folder);
        fs::remove_all(folder);
        server->WriteConfig(c.checksum ? with_checksum : without_checksum);
        SignIn();
        Select({"Sabrel.dll", "Strings Library.zip"});
        size_t const plugin_requests = server->AnsweredRequestsFor("Sabrel.dll").size();
        size_t const library_requests = server->AnsweredRequestsFor("Strings%20Library.zip").size();

        std::string kept_plugin;
        std::string library_part;
        WorkerState const state = InstallCancelledOnce(
            [&] { return ThePluginArrivedWithPartOfTheLibrary(downloads, before, kept_plugin, library_part); });
        ASSERT_EQ(state, WorkerState::Failed);
        EXPECT_EQ(Errors(), std::vector<std::string> {"Installation was cancelled"});
        auto const kept = KeptDownloads(downloads, before);
        ASSERT_EQ(kept.size(), 2u) << ::testing::PrintToString(kept);
        ASSERT_EQ(kept.count(kept_plugin), 1u) << ::testing::PrintToString(kept);
        ASSERT_EQ(kept.count(library_part), 1u) << ::testing::PrintToString(kept);
        u64 const library_kept = kept.at(library_part);
        EXPECT_TRUE(ReadText(downloads + "/" + kept_plugin) == GeneratedFileContent("Sabrel.dll", 200000))
            << "the plug-in kept is not the one served";
        EXPECT_FALSE(fs::exists(Location(ComponentKind::Vst2_64bit) + "/Sabrel.dll"));

        c.change(downloads + "/" + kept_plugin);
        ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
        EXPECT_EQ(server->AnsweredRequestsFor("Sabrel.dll").size(), plugin_requests + 1 + c.fetched_again);
        EXPECT_TRUE(ReadText(Location(ComponentKind::Vst2_64bit) + "/Sabrel.dll") == GeneratedFileContent("Sabrel.dll", 200000))
            << "the plug-in installed is not the one served";
        auto const library = server->AnsweredRequestsFor("Strings%20Library.zip");
        ASSERT_EQ(library.size(), library_requests + 2);
        ExpectTheRestFrom(library.back(), library_kept, library_size);
        installer_test::ExpectLibraryInstalled(Location(ComponentKind::Library));
        EXPECT_EQ(Snapshot(downloads), before);
    }
}

// Cancels a run of the plug-in and the library once the plug-in has arrived whole and part of the library has, and
// leaves its folder as a process that then ended would: under a name of its own ("… (7)", so that this process no
// longer knows it) with its journal's owner made `owner`. The folder's name, and the library's bytes kept.
std::pair<std::string, u64> LeaveAKilledRun(InstallerTest& test, const std::string& downloads,
                                            const std::map<std::string, std::string>& before,
                                            std::function<void(ProcessIdentity&)> owner);

// The run folders earlier processes left: one whose owner no longer runs (ended, or its id given to another
// process) is adopted. Its part-way library is continued with one ranged request from the byte it holds, its
// finished plug-in installed without being fetched again, and the folder is gone at the run's end, unless the user
// put a file in it, which stays with the folder. One whose owner still runs is left as it is, and so is one whose
// journal is cut short while it holds a file that is not a part-way download; cut short with part-way downloads
// alone, it is deleted. A component that changed on the server is not matched, and its download goes.
TEST_F(InstallerTest, AFolderAnEarlierProcessLeftIsContinuedWhenItsOwnerNoLongerRuns) {
    struct Case {
        const char* title;
        // What the earlier process's folder and its journal look like when this process finds it.
        std::function<void(ProcessIdentity&)> owner;
        std::function<void(const std::string& folder)> change;
        // Only the library is installed (the folder then holds its part-way download alone).
        bool library_alone;
        // The catalogue the second run signs in with changes the library's announced size.
        bool library_changed;
        // Whether the library's part is continued and the plug-in installed as it was kept.
        bool library_adopted;
        bool plugin_adopted;
        // What stays of the folder after the run, relative to it.
        std::set<std::string> stays;
    };
    auto const ended = [](ProcessIdentity& owner) { owner.id = 4294967292ull; };
    auto const reused = [](ProcessIdentity& owner) { Assign(owner.start, "0"_s); };
    auto const running = [](ProcessIdentity&) {};
    auto const nothing = [](const std::string&) {};
    auto const cut_journal = [](const std::string& folder) {
        std::string const journal = folder + "/" + Text(k_journal_file_name);
        fs::resize_file(journal, fs::file_size(journal) / 2);
    };
    std::vector<Case> const cases = {
        {"its owner ended", ended, nothing, false, false, true, true, {}},
        {"its owner's id is another process's now", reused, nothing, false, false, true, true, {}},
        {"with a file of the user's", ended, [](const std::string& folder) { WriteText(folder + "/notes.txt", "mine"); },
         false, false, true, true, {"notes.txt"}},
        {"the library changed on the server", ended, nothing, false, true, false, true, {}},
        {"its owner still runs", running, nothing, false, false, false, false, {"*"}},
        {"its journal cut short, with a finished download", ended, cut_journal, false, false, false, false, {"*"}},
        {"its journal cut short, with part-way downloads alone", ended, cut_journal, true, false, false, false, {}},
    };
    std::string const downloads = DownloadsFolder();
    fs::create_directories(downloads);
    auto const before = Snapshot(downloads);
    u64 const library_size = fs::file_size(server->Folder() + "/files/Strings Library.zip");
    std::string const slow_library =
        R"("faults": {"Strings Library.zip": {"fault": "trickle", "trickle_bytes": 512, "trickle_ms": 20, "count": 1}})";

    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        installer_test::ResetProcessState();
        installer_test::PlaceEveryKindBelow(folder);
        fs::remove_all(folder);
        server->WriteConfig(installer_test::InstallConfig(slow_library));
        std::set<std::string> const selected = c.library_alone ? std::set<std::string> {"Strings Library.zip"}
                                                               : std::set<std::string> {"Sabrel.dll", "Strings Library.zip"};
        SignIn();
        Select(selected);
        auto const [earlier, library_kept] = LeaveAKilledRun(*this, downloads, before, c.owner);
        ASSERT_FALSE(earlier.empty());
        c.change(downloads + "/" + earlier);
        auto const earlier_before = Snapshot(downloads + "/" + earlier);

        installer_test::ResetProcessState();
        installer_test::PlaceEveryKindBelow(folder);
        std::string catalogue = installer_test::InstallConfig();
        if (c.library_changed) {
            std::string const library = R"("url": "{base}/files/Strings%20Library.zip")";
            ASSERT_NE(catalogue.find(library), std::string::npos);
            catalogue.replace(catalogue.find(library), library.size(), std::string(library) + R"(, "file_size": 12345)");
        }
        server->WriteConfig(catalogue);
        SignIn();
        Select(selected);
        // Page 3's totals and the room the run needs leave out what the folder holds: the whole plug-in. (The
        // library's record announces no size, which caps what counts of it.)
        auto const plugin = std::find_if(components.begin(), components.end(),
                                         [](const Component& x) { return Text(x.file_name) == "Sabrel.dll"; });
        ASSERT_NE(plugin, components.end());
        EXPECT_EQ(KeptDownloadBytes(*plugin), c.plugin_adopted && !c.library_alone ? 200000u : 0u);
        size_t const plugin_requests = server->AnsweredRequestsFor("Sabrel.dll").size();
        size_t const library_requests = server->AnsweredRequestsFor("Strings%20Library.zip").size();
        ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());

        installer_test::ExpectLibraryInstalled(Location(ComponentKind::Library));
        auto const library = server->AnsweredRequestsFor("Strings%20Library.zip");
        ASSERT_EQ(library.size(), library_requests + 1);
        if (c.library_adopted) {
            ExpectTheRestFrom(library.back(), library_kept, library_size);
        } else {
            EXPECT_FALSE(library.back().Header("Range").has_value());
        }
        if (!c.library_alone) {
            EXPECT_EQ(ReadText(Location(ComponentKind::Vst2_64bit) + "/Sabrel.dll"), GeneratedFileContent("Sabrel.dll", 200000));
            EXPECT_EQ(server->AnsweredRequestsFor("Sabrel.dll").size(), plugin_requests + (c.plugin_adopted ? 0 : 1));
        }
        // Downloads holds what it held before, and what stays of the earlier folder.
        auto left = Snapshot(downloads);
        std::map<std::string, std::string> earlier_left;
        for (auto it = left.begin(); it != left.end();) {
            if (it->first == earlier || it->first.rfind(earlier + "/", 0) == 0) {
                if (it->first != earlier) earlier_left[it->first.substr(earlier.size() + 1)] = it->second;
                it = left.erase(it);
            } else {
                ++it;
            }
        }
        EXPECT_EQ(left, before);
        if (c.stays.count("*")) {
            EXPECT_EQ(earlier_left, earlier_before) << "the folder was changed";
        } else {
            std::set<std::string> names;
            for (auto const& [name, content] : earlier_left)
                names.insert(name);
            EXPECT_EQ(names, c.stays);
        }
        fs::remove_all(downloads + "/" + earlier);
    }
}

// A run refused before it takes anything from the folder an earlier process left (too little room for a file the
// server announces as large) leaves that folder as it found it; the next run, without that file, continues its part.
TEST_F(InstallerTest, AFolderAnEarlierProcessLeftStaysWhenTheRunStopsBeforeTakingFromIt) {
    std::string const downloads = DownloadsFolder();
    fs::create_directories(downloads);
    test::SmallVolume const volume(downloads, 4 << 20);
    if (!volume.mounted) GTEST_SKIP() << volume.why_not;
    u64 const library_size = fs::file_size(server->Folder() + "/files/Strings Library.zip");
    server->WriteConfig(installer_test::InstallConfig(
        R"("faults": {"Strings Library.zip": {"fault": "trickle", "trickle_bytes": 512, "trickle_ms": 20, "count": 1}})"));
    SignIn();
    Select({"Sabrel.dll", "Strings Library.zip"});
    auto const [earlier, library_kept] = LeaveAKilledRun(*this, downloads, {}, [](ProcessIdentity& owner) {
        owner.id = 4294967292ull;
    });
    ASSERT_FALSE(earlier.empty());
    auto const left = Snapshot(downloads);

    // The 32-bit plug-in announced at 6 MiB: no room for it.
    std::string big = installer_test::InstallConfig();
    std::string const plugin_size = R"("size": 150000})";
    ASSERT_NE(big.find(plugin_size), std::string::npos);
    big.replace(big.find(plugin_size), plugin_size.size(), R"("size": 150000, "file_size": 6291456})");
    server->WriteConfig(big);
    installer_test::ResetProcessState();
    installer_test::PlaceEveryKindBelow(folder);
    SignIn();
    Select({"Sabrel.dll", "Sabrel 32.dll", "Strings Library.zip"});
    ASSERT_EQ(Install(), WorkerState::Failed);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].rfind("Not enough free space on ", 0), 0u) << Errors()[0];
    EXPECT_EQ(Snapshot(downloads), left) << "the folder the run did not take from changed";

    size_t const library_requests = server->AnsweredRequestsFor("Strings%20Library.zip").size();
    Select({"Sabrel.dll", "Strings Library.zip"});
    ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
    auto const library = server->AnsweredRequestsFor("Strings%20Library.zip");
    ASSERT_EQ(library.size(), library_requests + 1);
    ExpectTheRestFrom(library.back(), library_kept, library_size);
    installer_test::ExpectLibraryInstalled(Location(ComponentKind::Library));
    EXPECT_TRUE(Snapshot(downloads).empty()) << ::testing::PrintToString(Snapshot(downloads));
}

std::pair<std::string, u64> LeaveAKilledRun(InstallerTest& test, const std::string& downloads,
                                            const std::map<std::string, std::string>& before,
                                            std::function<void(ProcessIdentity&)> owner) {
    std::string run_folder;
    std::string library_part;
    std::thread canceller([&] {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            run_folder = NewRunFolder(downloads, before);
            library_part = downloads + "/" + run_folder + "/2/Strings Library.zip.download";
            std::error_code error;
            bool const plugin_arrived = !components[0].selected || fs::exists(downloads + "/" + run_folder + "/0/Sabrel.dll");
            if (!run_folder.empty() && plugin_arrived && fs::file_size(library_part, error) > 0 && !error) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        test.CancelNow();
    });
    WorkerState const state = test.InstallForOthers();
    canceller.join();
    EXPECT_EQ(state, WorkerState::Failed);
    if (run_folder.empty()) return {};
    u64 const kept = fs::file_size(library_part);
    std::string const earlier = Text(k_downloads_run_folder_name) + " (7)";
    fs::rename(downloads + "/" + run_folder, downloads + "/" + earlier);
    auto journal = ReadJournal(S(downloads + "/" + earlier));
    EXPECT_TRUE(journal.HasValue());
    if (!journal) return {};
    owner(journal->owner);
    EXPECT_FALSE(WriteJournal(S(downloads + "/" + earlier), *journal).HasError());
    return {earlier, kept};
}

// A process killed while it moved a library into the library folder leaves the library half there, unrecorded, and
// the rest in the unpack folder of its download folder, whose journal lists the archive it had already deleted.
// The next installation of the library fetches it again, merges it over what is there, byte-exact, and records it
// once; the earlier folder goes with its unpack folder.
TEST_F(InstallerTest, AHalfMergedLibraryIsCompletedByTheNextInstallationAndRecordedOnce) {
    StartWithNothingRecorded();
    std::string const downloads = DownloadsFolder();
    fs::create_directories(downloads);
    auto const before = Snapshot(downloads);
    SignIn();
    Select({"Strings Library.zip"});
    auto const library = std::find_if(components.begin(), components.end(),
                                      [](const Component& c) { return Text(c.file_name) == "Strings Library.zip"; });
    ASSERT_NE(library, components.end());
    u64 const index = (u64)(library - components.begin());

    // What the kill left: Cello.wav moved, Violin.wav not yet.
    std::string const library_folder = Location(ComponentKind::Library) + "/Strings Library";
    fs::create_directories(library_folder);
    WriteText(library_folder + "/Cello.wav", std::string(30000, 'c'));
    std::string const earlier = downloads + "/" + Text(k_downloads_run_folder_name) + " (3)";
    std::string const unpack_folder = earlier + "/" + std::to_string(index) + "/Strings Library";
    fs::create_directories(unpack_folder);
    WriteText(unpack_folder + "/Violin.wav", std::string(20000, 'v'));
    DownloadJournal journal;
    journal.owner.id = 4294967292ull;
    Assign(journal.owner.start, "ended"_s);
    JournaledDownload& archive = journal.downloads.Append(JournaledDownload {});
    Assign(archive.file_name, library->file_name.Items());
    archive.kind = library->kind;
    archive.version = library->version;
    archive.size = library->file_size;
    Assign(archive.url, library->url.Items());
    archive.destination = JournalDestination(index, library->file_name.Items(), GeneralPurposeAllocator::Instance());
    archive.state = JournaledState::Finished;
    archive.finished_bytes = library->file_size;
    ASSERT_FALSE(WriteJournal(S(earlier), journal).HasError());
    EXPECT_FALSE(RecordedLibraries().has_value());

    // The next process signs in, finds the folder and installs the library again.
    installer_test::ResetProcessState();
    installer_test::PlaceEveryKindBelow(folder);
    SignIn();
    Select({"Strings Library.zip"});
    size_t const requests = server->AnsweredRequestsFor("Strings%20Library.zip").size();
    ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());

    EXPECT_EQ(server->AnsweredRequestsFor("Strings%20Library.zip").size(), requests + 1);
    installer_test::ExpectLibraryInstalled(Location(ComponentKind::Library));
    EXPECT_EQ(FilesBelow(library_folder), 2u);
    std::string recorded_path = library_folder;
    std::replace(recorded_path.begin(), recorded_path.end(), '\\', '/');
    EXPECT_EQ(RecordedLibraries(), (std::vector<std::pair<std::string, std::string>> {{"Strings", recorded_path}}));
    EXPECT_EQ(Snapshot(downloads), before);
}

// What a failed run installed is recorded at its end; when the configuration cannot be written then, its message
// follows the run's own.
TEST_F(InstallerTest, AConfigurationThatCannotBeWrittenAtTheEndOfAFailedRunAddsItsMessage) {
    StartWithNothingRecorded();
    std::string const config_folder = fs::path(Text(Sabrel::ConfigFilepath().Value())).parent_path().string();
    fs::create_directories(config_folder);
    // The library arrives before the presets fail.
    server->WriteConfig(
        installer_test::InstallConfig(R"("faults": {"Factory Presets.zip": {"status": 403, "delay_ms": 1500}})"));
    SignIn();
    Select({"Strings Library.zip", "Factory Presets.zip"});
    auto const writable_again = test::MakeFolderReadOnly(config_folder);

    WorkerState const state = Install();
    writable_again();
    ASSERT_EQ(state, WorkerState::Failed);
    auto const errors = Errors();
    ASSERT_EQ(errors.size(), 3u) << ::testing::PrintToString(errors);
    // The download's failure, the missing archive's, then the configuration's.
    EXPECT_EQ(errors[0].rfind("Failed to download files: HTTP status 403.", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1].rfind("Failed to read the zip file ", 0), 0u) << errors[1];
    EXPECT_EQ(errors[2].rfind("Failed to write Sabrel's settings file: ", 0), 0u) << errors[2];
    installer_test::ExpectLibraryInstalled(Location(ComponentKind::Library));
    EXPECT_FALSE(RecordedLibraries().has_value());
}

// One of three components fails with a status the downloader does not try again, once the other two have arrived.
// They are installed and count as such: unticked and "already installed", so the Retry after the fault is gone
// downloads only the one that failed. The failed run records the library it installed at its end, and the
// configuration the Retry writes still holds it.
TEST_F(InstallerTest, RetryAfterOneOfThreeFailedFetchesOnlyThatOneAndRecordsTheLibraryOfTheFailedRun) {
    StartWithNothingRecorded();
    server->WriteConfig(
        installer_test::InstallConfig(R"("faults": {"Factory Presets.zip": {"status": 403, "delay_ms": 1500}})"));
    SignIn();
    Select({"Sabrel.dll", "Strings Library.zip", "Factory Presets.zip"});

    ASSERT_EQ(Install(), WorkerState::Failed);
    auto const errors = Errors();
    ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0].rfind("Failed to download files: HTTP status 403.", 0), 0u) << errors[0];
    std::string library_path = Location(ComponentKind::Library) + "/Strings Library";
    std::replace(library_path.begin(), library_path.end(), '\\', '/');
    EXPECT_EQ(RecordedLibraries(), (std::vector<std::pair<std::string, std::string>> {{"Strings", library_path}}))
        << "the failed run did not record the library it installed";
    EXPECT_EQ(Recorded().plugin_version, "2.0.4") << "the failed run did not record the plug-in it installed";
    for (auto const& component : components) {
        std::string const name = Text(component.file_name);
        bool const installed = name == "Sabrel.dll" || name == "Strings Library.zip";
        EXPECT_EQ(component.status == InstallStatus::AlreadyInstalled, installed) << name;
        EXPECT_EQ(component.selected, name == "Factory Presets.zip") << name;
    }
    size_t const plugin_requests = server->AnsweredRequestsFor("Sabrel.dll").size();
    size_t const library_requests = server->AnsweredRequestsFor("Strings%20Library.zip").size();
    size_t const presets_requests = server->AnsweredRequestsFor("Factory%20Presets.zip").size();

    server->WriteConfig(installer_test::InstallConfig());
    ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(Errors());
    EXPECT_EQ(server->AnsweredRequestsFor("Sabrel.dll").size(), plugin_requests);
    EXPECT_EQ(server->AnsweredRequestsFor("Strings%20Library.zip").size(), library_requests);
    EXPECT_EQ(server->AnsweredRequestsFor("Factory%20Presets.zip").size(), presets_requests + 1);
    EXPECT_EQ(ReadText(Location(ComponentKind::Vst2_64bit) + "/Sabrel.dll"), GeneratedFileContent("Sabrel.dll", 200000));
    installer_test::ExpectLibraryInstalled(Location(ComponentKind::Library));
    EXPECT_EQ(ReadText(Location(ComponentKind::Presets) + "/Factory Presets/Warm Pad.preset"),
              GeneratedFileContent("Factory Presets/Warm Pad.preset", 2000));
    EXPECT_EQ(RecordedLibraries(), (std::vector<std::pair<std::string, std::string>> {{"Strings", library_path}}));
}

// A step whose volume has too little room is refused before it writes anything: the download of everything into
// Downloads, the unpacking of an archive beside its download, the move into an install folder on another volume
// (which copies). The message names the folder being written with both sizes and is the only error; nothing is
// installed, and Downloads keeps nothing of the run.
TEST_F(InstallerTest, TooLittleFreeSpaceRefusesAStepBeforeItWritesAnything) {
    // 2 MiB that deflate to a few KiB: the archive's download fits where its contents do not.
    fs::create_directories(server->Folder() + "/files");
    ASSERT_TRUE(installer_test::WriteZip(server->Folder() + "/files/Strings Library.zip",
                                         {{"Strings Library/", "", "folder"},
                                          {"Strings Library/Cello.wav", std::string(2 << 20, 'c')}}));
    std::string const default_catalogue = installer_test::InstallConfig();
    // The server announces 6 MiB for the 64-bit plug-in (it sends 200000 bytes, which would fit).
    std::string announced_big = default_catalogue;
    std::string const plugin_size = R"("size": 200000})";
    ASSERT_NE(announced_big.find(plugin_size), std::string::npos);
    announced_big.replace(announced_big.find(plugin_size), plugin_size.size(),
                          R"("size": 200000, "file_size": 6291456})");
    std::string const downloads = DownloadsFolder();
    struct Case {
        const char* title;
        // The one component installed, and the catalogue it comes from.
        std::string file_name;
        std::string catalogue;
        // The small volume: where it is mounted and its size.
        std::string volume;
        u64 volume_size;
        std::string needed;
        // The folder the message names: the volume's own, or the archive's unpack folder in the run's folder.
        bool names_unpack_folder = false;
    };
    std::vector<Case> const cases = {
        {"every download in Downloads", "Sabrel.dll", announced_big, downloads, 4 << 20, "6 MB"},
        {"an archive unpacked beside its download", "Strings Library.zip", default_catalogue, downloads, 1 << 20,
         "2 MB", true},
        {"an unpacked archive moved onto another volume", "Strings Library.zip", default_catalogue,
         Location(ComponentKind::Library), 1 << 20, "2 MB"},
        {"a plain file moved onto another volume", "Sabrel.dll", default_catalogue,
         Location(ComponentKind::Vst2_64bit), 128 << 10, "195.31 KB"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        installer_test::ResetProcessState();
        installer_test::PlaceEveryKindBelow(folder);
        fs::remove_all(folder);
        fs::create_directories(c.volume);
        test::SmallVolume const volume(c.volume, c.volume_size);
        if (!volume.mounted) GTEST_SKIP() << volume.why_not;
        server->WriteConfig(c.catalogue);
        SignIn();
        Select({c.file_name});

        std::string written = c.volume;
        if (c.names_unpack_folder) {
            auto const component = std::find_if(components.begin(), components.end(),
                                                 [](const Component& x) { return Text(x.file_name) == "Strings Library.zip"; });
            ASSERT_NE(component, components.end());
            written = downloads + "/" + Text(k_downloads_run_folder_name) + "/" +
                      std::to_string(component - components.begin()) + "/Strings Library";
        }
        // Nothing lands on the volume before its check but the download of the archive being unpacked. (The
        // standard library under wine measures the drive, not the volume mounted in it.)
        u64 const free = volume.wholly_free ? c.volume_size : (u64)fs::space(c.volume).available;
        auto const downloads_before = Snapshot(downloads);
        auto const downloads_time = fs::last_write_time(downloads);

        ASSERT_EQ(Install(), WorkerState::Failed);
        auto const errors = Errors();
        ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
        // The installer writes the known folders with "/", the install folders as they were given.
        std::string const message = test::WithSlashes(errors[0]);
        std::string const start = test::WithSlashes("Not enough free space on " + written + ": " + c.needed + " needed, ");
        EXPECT_EQ(message.substr(0, start.size()), start) << errors[0];
        if (c.names_unpack_folder) {
            EXPECT_EQ(message.substr(message.size() - 6), " free.") << errors[0];
        } else {
            EXPECT_EQ(message, start + Text(SizeText(free)) + " free.");
        }

        std::vector<std::string> installed;
        for (auto const& item : fs::recursive_directory_iterator(folder))
            if (item.is_regular_file()) installed.push_back(item.path().string());
        EXPECT_TRUE(installed.empty()) << ::testing::PrintToString(installed);
        EXPECT_EQ(Snapshot(downloads), downloads_before);
        // Refused before the run's own folder was made in it.
        if (c.volume == downloads && !c.names_unpack_folder) {
            EXPECT_EQ(fs::last_write_time(downloads), downloads_time);
        }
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
