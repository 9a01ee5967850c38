// Tests of the plug-in's configuration file: where it lives, the default folders, the load rules, every
// member rule of the file's schema, the queries, and writing it back byte for byte and atomically. Files
// live in real temporary folders; HOME and XDG_* point into the test's own home.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_logger.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"

namespace Sabrel {
namespace {

using namespace HV;
namespace fs = std::filesystem;
using InitType = ConfigFile::InitType;

using test::S;
using test::Text;
using test::WriteText;
using test::ReadText;
using test::ErrorText;

// A folder's text, or its error in words so that a failure shows why there was no folder.
std::string Text(const Outcome<DynamicString>& folder) {
    // Picks between two forms: the error prefixed with "error: " or the folder's text. A failed
    // EXPECT_EQ therefore prints the reason the folder is missing instead of an empty string.
    return folder.HasError() ? "error: " + ErrorText(folder.Error()) : Text(folder.Value());
}

// Every warning logged in this test program, in order.
class CapturingLogger final : public Logger {
  public:
    // The logging library may call this from any thread, so the list is only touched under the
    // mutex. Only warnings are kept, in the order they arrive. The unnamed bool is ignored.
    void Log(String message, LogLevel level, bool) override {
        std::lock_guard<std::mutex> const guard(m_mutex);
        if (level == LogLevel::Warning) m_warnings.push_back(Text(message));
    }
    // Returns the gathered warnings and leaves an empty list in one locked step. Each test
    // therefore sees only what was logged since the previous Take, and no warning is lost or
    // counted twice between the read and the clear.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> const guard(m_mutex);
        return std::exchange(m_warnings, {});
    }

  private:
    // Guards m_warnings against Log and Take running on different threads at once.
    std::mutex m_mutex;
    std::vector<std::string> m_warnings;
};

// The logger is created and registered with AddLogger only on the first call, as thread-safe
// static initialisation. It stays registered for the rest of the process, and every later call
// returns the same instance. Warnings logged before that first call are never captured.
CapturingLogger& Warnings() {
    static SharedHandle<CapturingLogger> const logger = [] {
        auto created = MakeShared<CapturingLogger>();
        AddLogger(created);
        return created;
    }();
    return *logger;
}

// An empty version reads "none"; any other goes through the library's formatter. For example,
// Version {2, 1, 0, u8(3)} reads "2.1.0-Beta3", as the writing tests expect.
std::string Describe(const Optional<Version>& version) {
    if (!version) return "none";
    return Text(FormatVersion(*version, DefaultAllocator()));
}

// Every setting of a content, one per line, so that two contents compare as texts.
std::string Describe(const ConfigFileContent& c) {
    // Each setting becomes one "name=value" line, so two contents compare as plain strings. A
    // mismatch shows in the gtest output as the single differing line rather than a bare
    // inequality.
    std::string text;
    auto line = [&](const char* name, const std::string& value) { text += std::string(name) + "=" + value + "\n"; };
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    line("presets_folder", Text(c.TPresetsFolder()));
    line("use_old_param_mapping", flag(c.use_old_param_mapping));
    line("multithreaded_voices", flag(c.multithreaded_voices));
    // Each controller entry is rendered as "(cc: id id)". For example, MakeCc(1, {"A", "B"}) gives
    // "(1: A B)", so both the order of entries and the order of ids inside one entry take part in
    // the comparison.
    std::string ccs;
    for (auto const& entry : c.default_ccs.TGet()) {
        // Appended piece by piece: GCC 12 at -O3 takes "(" + text for an overlapping copy (-Wrestrict).
        ccs.append("(").append(std::to_string(entry.cc)).append(":");
        for (auto const& id : entry.param_ids)
            ccs.append(" ").append(Text(id));
        ccs.append(")");
    }
    line("default_ccs", ccs);
    line("sabrel_version", Describe(c.sabrel_version));
    line("dismiss_all_notifications", flag(c.dismiss_all_notifications));
    // Ids are bracketed, for example "[a][b]". An empty list and a list holding one empty id
    // therefore give different texts.
    std::string dismissed;
    for (auto const& id : c.dismissed_notifications.TGet())
        dismissed.append("[").append(Text(id)).append("]");
    line("dismissed_notifications", dismissed);
    line("dismiss_update", Describe(c.dismiss_update));
    line("keyboard_octave", std::to_string(c.keyboard_octave));
    line("show_tooltips", flag(c.show_tooltips));
    line("high_contrast", flag(c.high_contrast));
    line("hide_marketing", flag(c.hide_marketing));
    line("sort_libs_alpha", flag(c.sort_libs_alpha));
    line("news_prefs_decided", flag(c.news_prefs_decided));
    line("preset_random_mode", std::to_string(c.preset_random_mode));
    // Libraries render as "(name @ path)" in list order, so a reordered or duplicated library
    // changes the description.
    std::string libraries;
    for (auto const& library : c.TLibraries())
        libraries.append("(").append(Text(library.name)).append(" @ ").append(Text(library.path)).append(")");
    line("libraries", libraries);
    line("show_keyboard", flag(c.show_keyboard));
    line("gui_size", std::to_string(c.gui_size));
    return text;
}

// Builds a release version with the fourth, beta field empty. A beta is written as Version {2, 0,
// 3, u8(4)}, which the schema tests read from "2.0.3-Beta4".
Version MakeVersion(u8 major, u8 minor, u8 patch) { return Version {major, minor, patch, {}}; }

// Copies both texts into DynamicStrings so the Library owns them independently of the caller's
// std::string.
Library MakeLibrary(const std::string& name, const std::string& path) {
    return Library {DynamicString(S(name)), DynamicString(S(path))};
}

// Keeps the parameter ids in the given order, each copied with the default allocator. An empty
// list gives an entry with no parameters, which the schema accepts for an empty array.
CcEntry MakeCc(s32 cc, std::vector<std::string> ids) {
    CcEntry entry {cc, {}};
    for (auto const& id : ids)
        entry.param_ids.Emplace(S(id), DefaultAllocator());
    return entry;
}

// A configuration file that lives in a temporary folder of its own.
class ConfigFileTest : public testing::Test {
  protected:
    // Runs before every fixture test, so every test starts with the default folders already
    // cached, a folder of its own and an empty warning list.
    void SetUp() override {
        // The default folders are computed once per process; they must not be computed while a test has
        // broken the folders they come from.
        (void)DefaultPresetsFolder();
        (void)DefaultLibrariesFolder();
        // The folder is fresh for each test and sits below the test home. ConfigPath and any
        // leftovers therefore never collide between tests. The result is an empty string on
        // failure.
        folder = test::MakeTemporaryFolder("config-", test::TestHomeFolder());
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against an
        // empty folder path. The Take that follows discards warnings from the default folder
        // computation and from earlier tests.
        ASSERT_FALSE(folder.empty());
        (void)Warnings().Take();
    }
    // Removal errors are ignored, so a folder that a test already removed or left partly
    // unreadable does not turn into a failure here. Shared folders are removed even when the test
    // failed midway.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        for (auto const& shared : shared_folders)
            fs::remove_all(shared, ignored);
    }

    // A folder that anyone may enter and read but only root may change, outside the test home (whose parents
    // an unprivileged user cannot enter); removed after the test. Empty when it cannot be made.
    std::string RootOwnedSharedFolder() {
        // The folder gets no home parent. Its permissions are set to rwx for the owner and r-x for
        // others, with nothing for the group. It is recorded in shared_folders at once so TearDown
        // removes it however the test ends.
        std::string const pattern = test::MakeTemporaryFolder("hv-config-");
        if (pattern.empty()) return {};
        fs::permissions(pattern, fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
        shared_folders.push_back(pattern);
        return pattern;
    }

    // Joins with a forward slash. The same join is used on every platform, so expected paths in
    // the tests are written with slashes.
    std::string At(const std::string& name) const { return folder + "/" + name; }
    std::string ConfigPath() const { return At("sabrel.json"); }

    // Temporary files left beside the configuration file.
    std::vector<std::string> Leftovers(const std::string& in) const {
        // Any name containing ".tmp" counts, wherever it appears in the name. The
        // directory_iterator has no error_code argument, so an unreadable folder throws and fails
        // the test instead of reporting no leftovers.
        std::vector<std::string> found;
        for (auto const& entry : fs::directory_iterator(in))
            if (entry.path().filename().string().find(".tmp") != std::string::npos)
                found.push_back(entry.path().filename().string());
        return found;
    }

    // Folders from RootOwnedSharedFolder, removed in TearDown after the test's own folder.
    std::vector<std::string> shared_folders;
    // Set by SetUp and never empty once SetUp has passed.
    std::string folder;
};

// The caller owns the result, as shown by the unique_ptr around every use. Construction already
// loads the file, so init_type and error can be checked right after. The path is wrapped as a
// successful Outcome; only the CouldNotFindPath test passes an error instead.
ConfigFile* NewConfigFile(const std::string& path) {
    return new ConfigFile(DefaultAllocator(), Outcome<DynamicString>(DynamicString(S(path))));
}

// ---------------------------------------------------------------------------------------------------------
// Locations and default folders

// On POSIX the known folders are the test home's XDG folders; on Windows they are the system's own, as the
// library names them (its tests check them against the system's calls).
std::string KnownFolder(KnownDirectoryType type, const std::string& posix) {
    // Off Windows the test home's folder is returned unchanged. On Windows KnownDirectory is asked
    // with an empty subfolder and the result goes through test::WithSlashes, so it compares with
    // the slash-joined paths built in ConfigLocationTest. A failure is recorded and yields an
    // empty string.
    if (HV::platform::NativePathFormat() != PathFormat::Windows) return posix;
    auto const folder = KnownDirectory(type, ""_s);
    EXPECT_FALSE(folder.HasError());
    return folder.HasError() ? std::string() : test::WithSlashes(Text(folder.Value()));
}

// Moves an item out of the way for one test and puts it back afterwards.
class SetAside {
  public:
    // Any "-aside" copy left from an interrupted run is removed first, so the rename cannot meet
    // an existing target. symlink_status counts a dangling link as present too. The rename has no
    // error_code argument and throws if it fails.
    explicit SetAside(std::string path) : m_path(std::move(path)) {
        std::error_code ignored;
        fs::remove_all(Aside(), ignored);
        m_moved = fs::exists(fs::symlink_status(m_path));
        if (m_moved) fs::rename(m_path, Aside());
    }
    // Whatever the test put at the path is removed before the original comes back. When nothing
    // was there at the start, the path is simply left empty.
    ~SetAside() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
        if (m_moved) fs::rename(Aside(), m_path);
    }
    // Copying is deleted so no two objects can restore the same item, which would rename it twice.
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;

  private:
    std::string Aside() const { return m_path + "-aside"; }
    std::string m_path;
    // Set only when something existed at the path and was moved aside; the destructor relies on it
    // to decide whether to move anything back.
    bool m_moved = false;
};

// Members are initialised in declaration order. old_path and new_path use user_data and
// program_data, so they must stay declared after those two.
class ConfigLocationTest : public ConfigFileTest {
  protected:
    std::string home = test::TestHomeFolder();
    std::string user_data = KnownFolder(KnownDirectoryType::UserData, home + "/.local/share");
    std::string program_data = KnownFolder(KnownDirectoryType::ProgramData, home + "/.config");
    std::string public_folder = KnownFolder(KnownDirectoryType::Public, home + "/.local/share");
    std::string documents = test::ByPlatform<std::string>(home + "/Documents", "C:/Users/Public/Documents");
    // The old location sits directly under user data. The new location adds a Settings folder
    // under program data.
    std::string old_path = user_data + "/Halvorn/Sabrel/sabrel.json";
    std::string new_path = program_data + "/Halvorn/Sabrel/Settings/sabrel.json";
};

// Runs five layouts in sequence in the same two places. Whichever holds anything at the old path
// wins, whether a file or a folder; otherwise the new path is returned even when nothing exists
// there yet.
TEST_F(ConfigLocationTest, AnExistingOldFileKeepsItsPlaceElseTheNewLocation) {
    enum class Item { None, File, Folder };
    struct Case {
        const char* description;
        Item at_old;
        Item at_new;
        bool expect_old;
    };
    std::vector<Case> const cases = {
        {"a fresh installation uses the new location", Item::None, Item::None, false},
        {"only a new file: the new location", Item::None, Item::File, false},
        {"an old file is kept", Item::File, Item::None, true},
        {"an old file is kept even beside a new one", Item::File, Item::File, true},
        {"anything at the old place counts, a folder too", Item::Folder, Item::None, true},
    };
    // Clears the path, makes sure its parent exists, then leaves a file holding "{}", a folder, or
    // nothing for Item::None. Each case therefore starts from a known state whatever the previous
    // case left.
    auto place = [](const std::string& path, Item item) {
        fs::remove_all(path);
        fs::create_directories(fs::path(path).parent_path());
        if (item == Item::File) WriteText(path, "{}");
        if (item == Item::Folder) fs::create_directories(path);
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        place(old_path, c.at_old);
        place(new_path, c.at_new);
        // Takes no arguments and reads only the disk and environment. The result depends solely on
        // what place just put down.
        auto found = ConfigFilepath();
        ASSERT_FALSE(found.HasError()) << ErrorText(found.Error());
        EXPECT_EQ(Text(found.Value()), c.expect_old ? old_path : new_path);
    }
    // Both places are cleaned up so later tests see neither. No warning is expected, since every
    // case found a location.
    fs::remove_all(old_path);
    fs::remove_all(new_path);
    EXPECT_TRUE(Warnings().Take().empty());
}

// Blocks the new location while leaving the old one empty, so the only possible answer fails.
TEST_F(ConfigLocationTest, ANewLocationThatCannotBeMadeIsReportedAndLogged) {
    // The program data's maker folder is a file, so nothing can be created below it.
    std::string const maker_folder = program_data + "/Halvorn";
    // Set aside before the blocking file is written, so the real folder is restored and the file
    // removed when the test ends.
    SetAside const aside(maker_folder);
    WriteText(maker_folder, "in the way");
    // Without an old file, ConfigFilepath must fall through to the new location, which cannot be
    // created.
    fs::remove_all(old_path);

    auto found = ConfigFilepath();
    ASSERT_TRUE(found.HasError());
    auto const warnings = Warnings().Take();
    ASSERT_EQ(warnings.size(), 1u);
    // The logged warning embeds the same error text that is returned. Exactly one warning shows
    // the failure was logged once, not also by a retry.
    EXPECT_EQ(warnings[0], "Failed to find the public config file: " + ErrorText(found.Error()));
}

// Checks presets and libraries alike: the text is stable between calls, absolute, present on disk,
// and each returned copy is allocated from the caller's default allocator.
TEST_F(ConfigLocationTest, DefaultFoldersAreAbsoluteStableAndCopiedForTheCaller) {
    struct Case {
        const char* description;
        Outcome<DynamicString> (*get)();
        std::string expected;
    };
    std::vector<Case> const cases = {
        {"presets", &DefaultPresetsFolder, public_folder + "/Halvorn/Sabrel/Presets"},
        {"libraries", &DefaultLibrariesFolder, public_folder + "/Halvorn/Sabrel/Libraries"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        // The counting allocator becomes the default only inside this scope. The first call within
        // it must already allocate from it, although the folders themselves were computed once in
        // SetUp.
        test::CountingAllocator counting;
        DefaultAllocatorScope const scope(counting);
        auto const first = c.get();
        auto const second = c.get();
        EXPECT_EQ(Text(first), c.expected);
        EXPECT_EQ(Text(first), Text(second));
        ASSERT_TRUE(first.HasValue());
        EXPECT_EQ(first.Value().allocator, &counting);
        // Create succeeds only for an absolute path, so this checks absoluteness by the library's
        // own rules.
        EXPECT_TRUE(AbsolutePath::Create(first.Value().Items()).HasValue());
        EXPECT_TRUE(fs::is_directory(c.expected));
    }
}

// Unlike DefaultPresetsFolder, DefaultFolder ignores the scoped default allocator. Its result
// lives in the general purpose allocator, and the counting allocator sees no allocation at all.
TEST_F(ConfigLocationTest, DefaultFolderTakesItsMemoryFromTheProcessHeap) {
    test::CountingAllocator counting;
    DefaultAllocatorScope const scope(counting);
    auto const folder = DefaultFolder(DefaultFolderKind::Presets);
    // Confirms the scope is really in force, so the zero allocation count below means something.
    EXPECT_EQ(&DefaultAllocator(), &counting);
    EXPECT_EQ(Text(folder), public_folder + "/Halvorn/Sabrel/Presets");
    ASSERT_TRUE(folder.HasValue());
    EXPECT_EQ(folder.Value().allocator, &GeneralPurposeAllocator::Instance());
    EXPECT_EQ(counting.allocate_calls, 0u);
}

TEST_F(ConfigLocationTest, WithoutThePublicFolderTheFallbackIsUsedAndTheReasonsLogged) {
    // The public folder's maker folder is a file, so the subfolders cannot be made.
    std::string const maker_folder = public_folder + "/Halvorn";
    // The public folder's maker folder is replaced by a file, and the documents maker folder is
    // set aside as well. Both real folders come back when the test ends, in reverse order of
    // construction.
    SetAside const aside(maker_folder);
    WriteText(maker_folder, "in the way");
    std::string const documents_maker_folder = documents + "/Halvorn";
    SetAside const documents_aside(documents_maker_folder);

    struct Case {
        const char* description;
        DefaultFolderKind kind;
        bool documents_blocked;
        std::string subfolder;
    };
    std::vector<Case> const cases = {
        {"presets", DefaultFolderKind::Presets, false, "Halvorn/Sabrel/Presets"},
        {"libraries", DefaultFolderKind::Libraries, false, "Halvorn/Sabrel/Libraries"},
        {"a fallback that cannot be created is still returned", DefaultFolderKind::Presets, true,
         "Halvorn/Sabrel/Presets"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        // Each case starts with no documents maker folder, so the fallback is created afresh. The
        // blocked case puts a file there instead, so the fallback cannot be created.
        fs::remove_all(documents_maker_folder);
        fs::create_directories(documents);
        if (c.documents_blocked) WriteText(documents_maker_folder, "in the way");
        std::string const expected = documents + "/" + c.subfolder;

        // DefaultFolder returns the fallback path even when creating it failed. Only the disk
        // shows the difference, which the next line checks.
        EXPECT_EQ(Text(DefaultFolder(c.kind)), expected);
        EXPECT_EQ(fs::is_directory(expected), !c.documents_blocked);
        auto const warnings = Warnings().Take();
        // Exactly one warning for the failed known folder, plus a second one only when the
        // fallback could not be created either.
        ASSERT_EQ(warnings.size(), c.documents_blocked ? 2u : 1u);
        std::string const first = "KnownDirectory failed for " + c.subfolder + ", for reason ";
        // rfind with a start position of 0 can only match at the very beginning, so this is a
        // prefix test.
        EXPECT_EQ(warnings[0].rfind(first, 0), 0u) << warnings[0];
        EXPECT_NE(warnings[0].find(", attempting to use fallback instead"), std::string::npos) << warnings[0];
        if (c.documents_blocked) {
            EXPECT_EQ(warnings[1].rfind("Failed to create fallback path: ", 0), 0u) << warnings[1];
        }
    }
}

// Each case runs in a child process of an unprivileged user, so changing HOME there leaves this
// process's environment alone.
TEST_F(ConfigLocationTest, TheFallbackFolderIsInTheUsersHomeFromTheAccountWhenHomeIsNotSet) {
    if (!test::CanRunAsAnotherUser()) GTEST_SKIP() << "this system cannot run an operation as another user";
    // In a child process of an unprivileged user, whose account names its home folder.
    struct Case {
        const char* description;
        const char* home; // nullptr: HOME is not set
        const char* expected_base; // nullptr: the account's home folder
    };
    // HOME is taken only when it is an absolute path. Unset, empty and relative values all fall
    // back to the account's home folder.
    Case const cases[] = {
        {"HOME not set", nullptr, nullptr},
        {"HOME empty", "", nullptr},
        {"HOME relative", "relative/home", nullptr},
        {"HOME absolute wins", "/home/elsewhere", "/home/elsewhere"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        auto result = test::RunAsUnprivilegedUser([&]() -> Outcome<void> {
            test::SetEnvironment("HOME", c.home ? std::optional<std::string>(c.home) : std::nullopt);
            std::string const base = c.expected_base ? c.expected_base : test::AccountHomeFolder();
            // An account whose home is empty or /tmp cannot show the rule, so the case reports an
            // error rather than passing without meaning.
            if (base.empty() || base == "/tmp") return HV_ERROR(InvalidArguments, "the account has no home folder");
            HV_TRY(auto const folder, platform::FallbackContentBaseFolder());
            // The fallback base is always the chosen home plus "/Documents". For example,
            // HOME=/home/elsewhere expects /home/elsewhere/Documents.
            if (Text(folder) != base + "/Documents")
                return HV_ERROR(InvalidArguments, "the fallback is not the home folder's Documents");
            return {};
        });
        // ran is false only when the child could not switch users. failed and error carry whatever
        // the lambda returned.
        ASSERT_TRUE(result.ran) << "could not become an unprivileged user";
        EXPECT_FALSE(result.failed) << ErrorText(result.error);
    }
}

// A user with neither an account nor HOME has no folder of its own. The fallback must fail rather
// than pick a shared one.
TEST_F(ConfigLocationTest, WithoutAnyHomeFolderTheDefaultFoldersFailInsteadOfUsingASharedOne) {
    if (!test::CanRunAsAnotherUser()) GTEST_SKIP() << "this system cannot run an operation as another user";
    // A user the password database does not know, with neither HOME nor a data folder set: no folder
    // belongs to it, and none of the default folders may be a shared one such as /tmp.
    auto result = test::RunAsUserWithoutAccount([]() -> Outcome<void> {
        test::SetEnvironment("HOME", std::nullopt);
        test::SetEnvironment("XDG_DATA_HOME", std::nullopt);
        auto const fallback = platform::FallbackContentBaseFolder();
        if (!fallback.HasError()) return HV_ERROR(InvalidArguments, "a fallback folder was made up");
        // Only DoesNotExist counts as the expected failure. Any other error is passed up, so the
        // parent sees its exact type.
        if (!(fallback.Error() == HVErrorType::DoesNotExist)) return fallback.Error();
        for (auto const kind : {DefaultFolderKind::Presets, DefaultFolderKind::Libraries}) {
            auto const folder = DefaultFolder(kind);
            if (!folder.HasError()) return HV_ERROR(InvalidArguments, "a default folder was made up");
            // Both default folders must fail with the same error as the fallback. Neither may
            // succeed by using a shared folder.
            if (!(folder.Error() == fallback.Error())) return folder.Error();
        }
        return {};
    });
    ASSERT_TRUE(result.ran) << "could not become a user without an account";
    EXPECT_FALSE(result.failed) << ErrorText(result.error);
}

// ---------------------------------------------------------------------------------------------------------
// Loading

std::string DefaultsWithMastDyn() {
    // The content any ConfigFile holds when it could not use the file: the default presets folder
    // plus controller 1 mapped to "MastDyn". A file that loads gets only the presets folder, as
    // the LoadedFromFile branch below shows.
    ConfigFileContent expected;
    expected.SetPresetsFolder(S(Text(DefaultPresetsFolder())));
    expected.default_ccs.Append(MakeCc(1, {"MastDyn"}));
    return Describe(expected);
}

TEST_F(ConfigFileTest, LoadRules) {
    enum class Setup { Missing, Text, Folder };
    struct Case {
        const char* description;
        Setup setup;
        std::string text;
        InitType init_type;
        bool expect_error;
        bool expect_warning;
    };
    // Braces make it look like an object, but the value is bare words, so the reader itself
    // rejects it.
    std::string const not_json = "{\"GUISize\": plain words here}";
    std::vector<Case> const cases = {
        {"no file: the defaults, silently", Setup::Missing, "", InitType::UsedDefaults, false, false},
        {"not JSON: the defaults and a warning", Setup::Text, not_json, InitType::UsedDefaults, false, true},
        {"a number the reader cannot hold counts as not JSON", Setup::Text,
         "{\"GUISize\": 123456789012345678901234567890}", InitType::UsedDefaults, false, true},
        {"two documents count as not JSON", Setup::Text, "{}{}", InitType::UsedDefaults, false, true},
        // Valid JSON that is not an object holds no settings: the defaults, and the next write repairs it.
        {"an empty file, as a cut-short write leaves it", Setup::Text, "", InitType::UsedDefaults, false, true},
        {"whitespace only", Setup::Text, "   \n", InitType::UsedDefaults, false, true},
        {"a list", Setup::Text, "[1,2]", InitType::UsedDefaults, false, true},
        {"a number", Setup::Text, "7", InitType::UsedDefaults, false, true},
        {"a text", Setup::Text, "\"text\"", InitType::UsedDefaults, false, true},
        {"null", Setup::Text, "null", InitType::UsedDefaults, false, true},
        {"true", Setup::Text, "true", InitType::UsedDefaults, false, true},
        {"a folder in place of the file is an error", Setup::Folder, "", InitType::ReadingFileFailed, true, false},
        {"an empty object loads", Setup::Text, "{}", InitType::LoadedFromFile, false, false},
    };
    // Each case removes whatever the previous one left at the path, because each case also writes
    // the file back.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        fs::remove_all(ConfigPath());
        if (c.setup == Setup::Text) WriteText(ConfigPath(), c.text);
        // A folder with content stands at the file's path, so a later write can neither read nor
        // replace it.
        if (c.setup == Setup::Folder) fs::create_directories(ConfigPath() + "/inside");

        // Construction loads at once, so init_type, error and the logged warnings all reflect this
        // case's file.
        std::unique_ptr<ConfigFile> config(NewConfigFile(ConfigPath()));
        EXPECT_EQ(config->init_type, c.init_type);
        EXPECT_EQ(config->error.HasValue(), c.expect_error);
        auto const warnings = Warnings().Take();
        if (c.expect_warning) {
            // The reader's own objection, or, for valid JSON, that the top level is not an object.
            auto const reader_error = JSON::Parse(S(c.text), [](auto&, auto&) { return true; });
            ASSERT_EQ(warnings.size(), 1u);
            std::string const prefix =
                "The config file is not in a format that Sabrel can recognise. Reasonable default values will be "
                "used instead, and an attempt to overwrite the existing file will be made. File: \"" +
                ConfigPath() + "\", error: \"";
            if (reader_error.HasError()) {
                EXPECT_EQ(warnings[0], prefix + ErrorText(reader_error.Error()) + "\"");
            } else {
                EXPECT_EQ(warnings[0].rfind(prefix, 0), 0u) << warnings[0];
                EXPECT_NE(warnings[0].find("The top level is not an object."), std::string::npos) << warnings[0];
            }
        } else {
            EXPECT_TRUE(warnings.empty());
        }

        // Only a file that loads skips the MastDyn entry. Both the default and the error cases
        // hold it.
        if (c.init_type == InitType::LoadedFromFile) {
            // A file that loads gets no controller entry of its own.
            ConfigFileContent expected;
            expected.SetPresetsFolder(S(Text(DefaultPresetsFolder())));
            EXPECT_EQ(Describe(*config), Describe(expected));
        } else {
            EXPECT_EQ(Describe(*config), DefaultsWithMastDyn());
        }

        // Writing runs in every case: refused after a read error, and creating or replacing the
        // file otherwise.
        auto written = config->WriteFile();
        if (c.expect_error) {
            // Never overwritten: the folder and what it holds stay.
            ASSERT_TRUE(written.HasError());
            // The write returns the very error stored at load, not a new one about the folder.
            EXPECT_EQ(written.Error(), *config->error);
            EXPECT_TRUE(fs::is_directory(ConfigPath() + "/inside"));
        } else {
            // A missing file is created, a bad one replaced; either way it loads afterwards.
            ASSERT_FALSE(written.HasError()) << ErrorText(written.Error());
            // Reloading proves the written file is valid and is read as a real configuration, not
            // just that some bytes were written.
            std::unique_ptr<ConfigFile> reloaded(NewConfigFile(ConfigPath()));
            EXPECT_EQ(reloaded->init_type, InitType::LoadedFromFile);
            EXPECT_FALSE(reloaded->error.HasValue());
        }
    }
}

TEST_F(ConfigFileTest, AFolderInPlaceOfTheFileIsNamedAsSuch) {
    fs::create_directories(ConfigPath());
    std::unique_ptr<ConfigFile> config(NewConfigFile(ConfigPath()));
    ASSERT_TRUE(config->error.HasValue());
    EXPECT_EQ(*config->error, HVErrorType::AlreadyAFolder);
    // The context names the source file and a line where the error was made. A bare error type
    // without context would fail here.
    std::string const context = config->error->context;
    EXPECT_NE(context.find("File: sabrel/code/plugin_infrastructure/sabrel_config_file. Line: "), std::string::npos)
        << context;
}

TEST_F(ConfigFileTest, APathThatCouldNotBeFoundIsKeptAsTheErrorAndWritingIsRefused) {
    // The error stands for a failed path lookup. The ConfigFile must keep it unchanged, not
    // replace it with one of its own.
    ErrorCode const reason = HV_ERROR(DoesNotExist, "SHGetKnownFolderPath");
    ConfigFile config(DefaultAllocator(), Outcome<DynamicString>(reason));
    EXPECT_EQ(config.init_type, InitType::CouldNotFindPath);
    ASSERT_TRUE(config.error.HasValue());
    EXPECT_EQ(*config.error, reason);
    // Even without a path the content gets the same defaults as a missing file, MastDyn included.
    EXPECT_EQ(Describe(config), DefaultsWithMastDyn());
    auto written = config.WriteFile();
    ASSERT_TRUE(written.HasError());
    EXPECT_EQ(written.Error(), reason);
}

// Reading fails with AccessDenied, the error is kept, and the file is never replaced. The check
// runs in a child process of an ordinary user.
TEST_F(ConfigFileTest, AFileThatCannotBeReadIsAccessDeniedAndNeverOverwritten) {
    if (!test::CanRunAsAnotherUser()) GTEST_SKIP() << "this system cannot run an operation as another user";
    // Only root may read the file; the program runs as an ordinary user.
    std::string const shared = RootOwnedSharedFolder();
    ASSERT_FALSE(shared.empty());
    std::string const path = shared + "/sabrel.json";
    std::string const content = "{\"GUISize\": 5}";
    WriteText(path, content);
    // Mode 0600 for the owner who created it, with nothing for others, so the ordinary user can
    // neither read nor write it.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);

    auto result = test::RunAsUnprivilegedUser([&]() -> Outcome<void> {
        std::unique_ptr<ConfigFile> config(NewConfigFile(path));
        // Both checks happen in the child. A mismatch becomes an InvalidArguments error, which the
        // AccessDenied check in the parent then rejects.
        if (config->init_type != InitType::ReadingFileFailed || !config->error)
            return HV_ERROR(InvalidArguments, "the file was not reported unreadable");
        auto written = config->WriteFile();
        if (!written.HasError() || !(written.Error() == *config->error))
            return HV_ERROR(InvalidArguments, "writing was not refused with the stored error");
        // Returning the stored error makes it reach the parent as result.error. This is why the
        // parent asserts that the run failed.
        return *config->error;
    });
    ASSERT_TRUE(result.ran) << "could not become an unprivileged user";
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(result.error, HVErrorType::AccessDenied) << (result.error.context ? result.error.context : "");
    // The file keeps its exact text and no temporary is left, so a refused write touched nothing.
    EXPECT_EQ(ReadText(path), content);
    EXPECT_TRUE(Leftovers(shared).empty());
}

// ---------------------------------------------------------------------------------------------------------
// The schema

struct SchemaCase {
    // Names the case in SCOPED_TRACE, so a failure shows which schema rule broke.
    const char* description;
    std::string json;
    // What the file changes in a new content; nothing for a member that must be ignored.
    std::function<void(ConfigFileContent&)> change;
    // Sets the path rules ParseText applies. Unix is the default, so only Windows cases have to
    // name their format.
    PathFormat format = PathFormat::Unix;
};

// Parses each text with the case's path format and compares it against a new content holding the
// default presets folder plus the case's change. A null change means the file must leave every
// setting at its default. ParseText does not add the MastDyn entry that a failed load gets.
void ExpectSchemaCases(const std::vector<SchemaCase>& cases) {
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        auto parsed = ConfigFileContent::ParseText(S(c.json), c.format);
        ASSERT_FALSE(parsed.HasError()) << ErrorText(parsed.Error());
        ConfigFileContent expected;
        expected.SetPresetsFolder(S(Text(DefaultPresetsFolder())));
        if (c.change) c.change(expected);
        EXPECT_EQ(Describe(parsed.Value()), Describe(expected));
    }
}

TEST(ConfigSchema, TopLevelMembers) {
    // Values of the wrong type are ignored. Duplicate keys are read in order, so a later invalid
    // sabrel_version clears an earlier valid one. Members outside the schema are skipped whole,
    // nested containers included, and gui_settings names do not count at the top level.
    ExpectSchemaCases({
        {"booleans", R"({"multithreaded_voices": true, "use_old_param_mapping": true, "dismiss_all_notifications": false})",
         [](auto& c) {
             c.multithreaded_voices = true;
             c.use_old_param_mapping = true;
             c.dismiss_all_notifications = false;
         }},
        {"booleans of the wrong type", R"({"multithreaded_voices": "true", "use_old_param_mapping": 1, "dismiss_all_notifications": null})",
         nullptr},
        {"a version", R"({"sabrel_version": "1.2.3"})", [](auto& c) { c.sabrel_version = MakeVersion(1, 2, 3); }},
        {"a beta version", R"({"sabrel_version": "2.0.3-Beta4"})",
         [](auto& c) { c.sabrel_version = Version {2, 0, 3, u8(4)}; }},
        {"a text that is not a version clears the version", R"({"sabrel_version": "1.0.0", "sabrel_version": "soon"})",
         nullptr},
        {"a version of the wrong type", R"({"sabrel_version": 1})", nullptr},
        {"members not listed are skipped with everything inside them",
         R"({"other": {"multithreaded_voices": true, "libraries": [{"name": "X", "path": "/x"}]}, "more": [true, {"gui_settings": {}}]})",
         nullptr},
        {"members of gui_settings at the top level are not read", R"({"GUISize": 5, "ShowKeyboard": false})", nullptr},
    });
}

TEST(ConfigSchema, PresetsFolderMustBeAbsoluteByTheRunningPlatformsRules) {
    // Returns a change that sets the presets folder to the given text, so each case states the
    // folder it expects.
    auto folder = [](const char* path) { return [path](ConfigFileContent& c) { c.SetPresetsFolder(FromNullTerminated(path)); }; };
    // Absoluteness follows the format given to ParseText, not the machine running the test:
    // "C:/Presets" is relative as Unix and taken as Windows. A rejected value keeps the previous
    // one, so in the last case "second" is skipped and "/third" stays.
    ExpectSchemaCases({
        {"Linux: a rooted path is taken", R"({"presets_folder": "/home/me/Presets"})", folder("/home/me/Presets")},
        {"Linux: a drive path is relative", R"({"presets_folder": "C:/Presets"})", nullptr},
        {"Linux: a relative path is not taken", R"({"presets_folder": "relative/folder"})", nullptr},
        {"Windows: a drive path is taken", R"({"presets_folder": "C:/Presets"})", folder("C:/Presets"), PathFormat::Windows},
        {"Windows: backslashes too", R"({"presets_folder": "D:\\My Presets"})", folder("D:\\My Presets"),
         PathFormat::Windows},
        {"Windows: a network path is taken", R"({"presets_folder": "//server/share"})", folder("//server/share"),
         PathFormat::Windows},
        {"Windows: a rooted path without a drive is relative", R"({"presets_folder": "/home/me/Presets"})", nullptr,
         PathFormat::Windows},
        {"Windows: a relative path is not taken", R"({"presets_folder": "relative/folder"})", nullptr, PathFormat::Windows},
        {"a folder of the wrong type", R"({"presets_folder": ["/a"]})", nullptr},
        {"the last absolute value wins", R"({"presets_folder": "/first", "presets_folder": "second", "presets_folder": "/third"})",
         folder("/third")},
    });
}

TEST(ConfigSchema, Libraries) {
    // Returns a change that appends the pairs in the order listed, matching the list order the
    // parser must keep.
    auto libraries = [](std::vector<std::pair<std::string, std::string>> list) {
        return [list](ConfigFileContent& c) {
            for (auto const& [name, path] : list)
                c.libraries.Append(MakeLibrary(name, path));
        };
    };
    // A library is added when one element holds both a non-empty string name and a non-empty
    // string path. A name repeated after a complete pair starts a new pair. Half a pair is dropped
    // at the element's end. Duplicates and backslashes are kept, since only AddOrUpdateLibrary
    // converts paths.
    ExpectSchemaCases({
        {"an element lacking a path adds nothing", R"({"libraries": [{"name": "L1"}, {"path": "/p2", "name": "L2"}]})",
         libraries({{"L2", "/p2"}})},
        {"either order, in list order", R"({"libraries": [{"name": "A", "path": "/a"}, {"path": "/b", "name": "B"}]})",
         libraries({{"A", "/a"}, {"B", "/b"}})},
        {"empty texts do not count", R"({"libraries": [{"name": "", "path": "/a"}, {"name": "B", "path": ""}]})", nullptr},
        {"other members and nested containers are ignored",
         R"({"libraries": [{"version": 3, "name": "A", "extra": {"name": "X", "path": "/x"}, "path": "/a", "tags": ["t"]}]})",
         libraries({{"A", "/a"}})},
        {"a name repeated after a complete pair starts a new, incomplete pair",
         R"({"libraries": [{"name": "A", "path": "/a", "name": "B"}, {"path": "/c"}]})", libraries({{"A", "/a"}})},
        {"half a pair does not carry into the next element", R"({"libraries": [{"name": "A"}, {"path": "/b"}]})", nullptr},
        {"duplicates and backslashes are kept as written",
         R"({"libraries": [{"name": "A", "path": "C:\\x\\a.lib"}, {"name": "A", "path": "/a"}]})",
         libraries({{"A", "C:\\x\\a.lib"}, {"A", "/a"}})},
        {"elements that are not objects are skipped", R"({"libraries": ["A", 1, ["B"], {"name": "C", "path": "/c"}]})",
         libraries({{"C", "/c"}})},
        {"members of the wrong type", R"({"libraries": [{"name": 1, "path": "/a"}, {"name": "B", "path": true}]})", nullptr},
        {"libraries that are not an array", R"({"libraries": {"name": "A", "path": "/a"}})", nullptr},
    });
}

TEST(ConfigSchema, DefaultControllers) {
    // Returns a change that appends controller entries in the order listed, each with its ids in
    // order.
    auto ccs = [](std::vector<std::pair<s32, std::vector<std::string>>> list) {
        return [list](ConfigFileContent& c) {
            for (auto const& [cc, ids] : list)
                c.default_ccs.Append(MakeCc(cc, ids));
        };
    };
    // Keys are read by skipping leading whitespace and taking digits, and the rest of the key is
    // ignored: "7 mod" gives 7. A sign, an empty key, a value above 127 or a number too large for
    // 64 bits drops the member. Only string elements of an array are kept, and an empty array
    // still makes an entry.
    ExpectSchemaCases({
        {"numbers 0-127 with arrays; text after the digits ignored",
         R"({"default_ccs": {"1": ["A", "B"], "200": ["C"], "x": ["D"], "7 mod": ["E"]}})", ccs({{1, {"A", "B"}}, {7, {"E"}}})},
        {"the range ends", R"({"default_ccs": {"0": ["A"], "127": ["B"], "128": ["C"]}})", ccs({{0, {"A"}}, {127, {"B"}}})},
        {"leading whitespace is skipped, a sign is not a digit",
         R"({"default_ccs": {" \t12": ["A"], "-1": ["B"], "+2": ["C"], "": ["D"]}})", ccs({{12, {"A"}}})},
        {"a number too large for 64 bits", R"({"default_ccs": {"99999999999999999999999": ["A"]}})", nullptr},
        {"only string elements are kept",
         R"({"default_ccs": {"3": ["A", 5, {"x": "y"}, ["z"], null, "B"]}})", ccs({{3, {"A", "B"}}})},
        {"an empty array is an entry without parameters", R"({"default_ccs": {"4": []}})", ccs({{4, {}}})},
        {"a value that is not an array is skipped", R"({"default_ccs": {"5": "A", "6": {"x": ["B"]}, "7": ["C"]}})",
         ccs({{7, {"C"}}})},
        {"a skipped member does not leave its controller open",
         R"({"default_ccs": {"300": ["A"], "8": ["B"]}})", ccs({{8, {"B"}}})},
        {"default_ccs that are not an object", R"({"default_ccs": [["A"]]})", nullptr},
    });
}

TEST(ConfigSchema, GuiSettings) {
    // Integers must fit 32 bits. 2147483647 and -2147483648 are taken while one past either end is
    // ignored, and 5.0 is ignored although it is whole. An invalid DismissUpdate text leaves the
    // earlier value, unlike sabrel_version at the top level. Notifications are read only under the
    // key spelled DismissedNotfications.
    ExpectSchemaCases({
        {"integers", R"({"gui_settings": {"GUISize": 5, "KeyboardOctave": -2, "PresetRandomMode": 1}})",
         [](auto& c) {
             c.gui_size = 5;
             c.keyboard_octave = -2;
             c.preset_random_mode = 1;
         }},
        {"the edges of 32 bits", R"({"gui_settings": {"GUISize": 2147483647, "KeyboardOctave": -2147483648}})",
         [](auto& c) {
             c.gui_size = 2147483647;
             // Written as a subtraction because the literal 2147483648 does not fit in an int, so
             // negating it would give a wider type.
             c.keyboard_octave = -2147483647 - 1;
         }},
        {"out of range, floating point or text: ignored",
         R"({"gui_settings": {"GUISize": 2147483648, "KeyboardOctave": -2147483649, "PresetRandomMode": 5.0, "GUISize": 18446744073709551615}})",
         nullptr},
        {"a number as text is ignored", R"({"gui_settings": {"GUISize": "5"}})", nullptr},
        {"booleans",
         R"({"gui_settings": {"ShowKeyboard": false, "ShowTooltips": false, "HighContrast": true, "SortLibsAlpha": true, "HideMarketing": true, "NewsPrefsDecided": true}})",
         [](auto& c) {
             c.show_keyboard = false;
             c.show_tooltips = false;
             c.high_contrast = true;
             c.sort_libs_alpha = true;
             c.hide_marketing = true;
             c.news_prefs_decided = true;
         }},
        {"booleans of the wrong type", R"({"gui_settings": {"ShowKeyboard": 0, "HighContrast": "true"}})", nullptr},
        {"a dismissed update", R"({"gui_settings": {"DismissUpdate": "2.1.0"}})",
         [](auto& c) { c.dismiss_update = MakeVersion(2, 1, 0); }},
        {"a text that is not a version leaves the dismissed update as it was",
         R"({"gui_settings": {"DismissUpdate": "2.1.0", "DismissUpdate": "later"}})",
         [](auto& c) { c.dismiss_update = MakeVersion(2, 1, 0); }},
        {"dismissed notifications: strings only, under their old spelling",
         R"({"gui_settings": {"DismissedNotfications": ["a", 3, "b", {"c": "d"}]}})",
         [](auto& c) {
             // Only the two string elements are kept, in file order. The number and the object
             // between them are skipped.
             c.dismissed_notifications.Append(DynamicString("a"_s));
             c.dismissed_notifications.Append(DynamicString("b"_s));
         }},
        {"the correct spelling is not read", R"({"gui_settings": {"DismissedNotifications": ["a"]}})", nullptr},
        {"members not listed are skipped", R"({"gui_settings": {"Other": {"GUISize": 5}, "List": [1], "GUISize": 4}})",
         [](auto& c) { c.gui_size = 4; }},
        {"gui_settings that are not an object", R"({"gui_settings": [{"GUISize": 5}]})", nullptr},
    });
}

TEST(ConfigSchema, AnOldNewsSwitchTurnedOffMeansNoMarketing) {
    // Returns the expected state after migration: decided is always true, and marketing is hidden
    // as given.
    auto decided = [](bool hide) {
        return [hide](ConfigFileContent& c) {
            c.news_prefs_decided = true;
            c.hide_marketing = hide;
        };
    };
    // ShowNews false inside gui_settings hides marketing and marks the choice decided. This
    // happens unless the file itself says NewsPrefsDecided true, and that holds even when
    // NewsPrefsDecided comes after ShowNews. A true or wrongly typed ShowNews, or one at the top
    // level, changes nothing.
    ExpectSchemaCases({
        {"news off: decided, and marketing hidden", R"({"gui_settings": {"ShowNews": false}})", decided(true)},
        {"news off overrides a shown marketing when undecided",
         R"({"gui_settings": {"HideMarketing": false, "ShowNews": false}})", decided(true)},
        {"already decided: the file's choice stays", R"({"gui_settings": {"ShowNews": false, "NewsPrefsDecided": true}})",
         decided(false)},
        {"explicitly undecided still migrates", R"({"gui_settings": {"ShowNews": false, "NewsPrefsDecided": false}})",
         decided(true)},
        {"news on changes nothing", R"({"gui_settings": {"ShowNews": true}})", nullptr},
        {"news off outside gui_settings is not the switch", R"({"ShowNews": false})", nullptr},
        {"news of the wrong type", R"({"gui_settings": {"ShowNews": 0}})", nullptr},
    });
}

TEST_F(ConfigFileTest, ParseReadsAFileAndReturnsItsErrors) {
    WriteText(ConfigPath(), R"({"gui_settings": {"GUISize": 2}})");
    // Unchecked wraps the text as an absolute path without checking it; the path built by At is
    // already absolute.
    auto parsed = ConfigFileContent::Parse(AbsolutePath::Unchecked(S(ConfigPath())));
    ASSERT_FALSE(parsed.HasError());
    EXPECT_EQ(parsed.Value().gui_size, 2);
    // A file without a presets folder gets the default one, as a new configuration does.
    EXPECT_EQ(Text(parsed.Value().TPresetsFolder()), Text(DefaultPresetsFolder()));

    // Unlike ConfigFile, Parse reports a missing file as DoesNotExist instead of falling back to
    // defaults.
    auto missing = ConfigFileContent::Parse(AbsolutePath::Unchecked(S(At("missing.json"))));
    ASSERT_TRUE(missing.HasError());
    EXPECT_EQ(missing.Error(), HVErrorType::DoesNotExist);

    // Not JSON, and JSON that is not an object, are JSON errors alike.
    for (std::string const text :
         {"{\"a\": }", "", "   \n", "[1,2]", "[{\"multithreaded_voices\": true}]", "7", "\"text\"", "null", "true"}) {
        // Each text overwrites the same file. The trace names the text, since some of them are
        // empty or only whitespace.
        SCOPED_TRACE("file: " + text);
        WriteText(ConfigPath(), text);
        auto bad = ConfigFileContent::Parse(AbsolutePath::Unchecked(S(ConfigPath())));
        ASSERT_TRUE(bad.HasError());
        // An empty file, bare whitespace, an array and a scalar all fail with JsonError, exactly
        // as malformed JSON does.
        EXPECT_EQ(bad.Error(), HVErrorType::JsonError);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Queries

TEST(ConfigQueries, BestLocationForLibraries) {
    // An empty expected value stands for the default libraries folder, which is resolved at run
    // time.
    struct Case {
        const char* description;
        std::vector<std::string> paths;
        PathFormat format;
        std::string expected; // empty: the default libraries folder
    };
    // Each library's folder is counted and the folder with the most wins; a tie goes to the folder
    // counted first. Folders that are not absolute under the given format are not counted. With
    // nothing countable the default folder is returned, and a library at a root yields the root
    // with its slash.
    std::vector<Case> const cases = {
        {"no libraries: the default folder", {}, PathFormat::Unix, ""},
        {"the folder holding the most",
         {"/folder/librarya.foo", "/folder/libraryb.foo", "/other folder/libraryc.foo"}, PathFormat::Unix, "/folder"},
        {"the same on Windows",
         {"C:/folder/librarya.foo", "C:/folder/libraryb.foo", "C:/other folder/libraryc.foo"}, PathFormat::Windows,
         "C:/folder"},
        {"a tie goes to the folder seen first", {"/b/x.foo", "/a/y.foo", "/a/z.foo", "/b/w.foo"}, PathFormat::Unix, "/b"},
        {"relative folders do not count", {"rel/a.foo", "rel/b.foo", "/abs/c.foo"}, PathFormat::Unix, "/abs"},
        {"no absolute folder at all: the default folder", {"rel/a.foo", "bare.foo"}, PathFormat::Unix, ""},
        {"Linux folders are not absolute on Windows", {"/folder/a.foo"}, PathFormat::Windows, ""},
        {"Windows folders are not absolute on Linux", {"C:/folder/a.foo"}, PathFormat::Unix, ""},
        {"a library at the root", {"/a.foo"}, PathFormat::Unix, "/"},
        {"a library at a drive root", {"C:/a.foo"}, PathFormat::Windows, "C:/"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        ConfigFileContent content;
        // Every library gets a distinct name, so each call appends rather than replacing an
        // earlier one.
        for (u64 i = 0; i < c.paths.size(); ++i)
            content.AddOrUpdateLibrary(S("library " + std::to_string(i)), S(c.paths[i]));
        std::string const expected = c.expected.empty() ? Text(DefaultLibrariesFolder()) : c.expected;
        EXPECT_EQ(Text(content.BestLocationForLibraries(c.format)), expected);
    }
}

TEST(ConfigQueries, LibrariesAreFoundByTheirNameIgnoringAsciiCase) {
    // Pins NameHash for two inputs, so any change to the hash shows up here as well as in the
    // lookups below.
    EXPECT_EQ(NameHash(""_s), 5381);
    EXPECT_EQ(NameHash("ab"_s), 5863208);

    // "Strings" and "strings" differ in case, so both are stored. A lookup that ignores case finds
    // the first one, whose path is /libs/strings.lib.
    ConfigFileContent content;
    content.AddOrUpdateLibrary("Strings"_s, "/libs/strings.lib"_s);
    content.AddOrUpdateLibrary("strings"_s, "/libs/second.lib"_s);
    content.AddOrUpdateLibrary("Grand Piano"_s, "/libs/piano.lib"_s);
    struct Case {
        const char* looked_for;
        const char* expected_path; // null: not found
    };
    // A trailing space is part of the name, so "Strings " matches nothing. "Drums" was never
    // added.
    std::vector<Case> const cases = {
        {"STRINGS", "/libs/strings.lib"},
        {"grand piano", "/libs/piano.lib"},
        {"Strings ", nullptr},
        {"Drums", nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.looked_for);
        // The found copy's name and path must both come from the allocator passed in, not from the
        // content's own memory.
        test::CountingAllocator counting;
        auto found = content.FindLibraryByNameHash(NameHash(FromNullTerminated(c.looked_for)), counting);
        ASSERT_EQ(found.HasValue(), c.expected_path != nullptr);
        if (!found) continue;
        EXPECT_EQ(Text(found->path), c.expected_path);
        EXPECT_EQ(found->path.allocator, &counting);
        EXPECT_EQ(found->name.allocator, &counting);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Changing libraries

TEST(ConfigLibraries, AddOrUpdateLibrary) {
    // Each case replays its calls on a new content and compares the stored list, in order, with
    // the expected one.
    struct Case {
        const char* description;
        std::vector<std::pair<std::string, std::string>> calls;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // Names match case-sensitively. An existing name keeps its position and takes the new path.
    // Backslashes in a path become slashes on both add and update, while names are stored exactly
    // as given.
    std::vector<Case> const cases = {
        {"a new library is appended", {{"A", "/a"}, {"B", "/b"}}, {{"A", "/a"}, {"B", "/b"}}},
        {"the same name moves the library", {{"A", "/a"}, {"B", "/b"}, {"A", "/new"}}, {{"A", "/new"}, {"B", "/b"}}},
        {"a name differing in case is another library", {{"A", "/a"}, {"a", "/b"}}, {{"A", "/a"}, {"a", "/b"}}},
        {"backslashes become slashes in the path, never in the name", {{"A\\B", "C:\\Libs\\x.lib"}},
         {{"A\\B", "C:/Libs/x.lib"}}},
        {"also when a path is updated", {{"A", "/a"}, {"A", "D:\\y.lib"}}, {{"A", "D:/y.lib"}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        ConfigFileContent content;
        for (auto const& [name, path] : c.calls)
            content.AddOrUpdateLibrary(S(name), S(path));
        std::vector<std::pair<std::string, std::string>> stored;
        for (auto const& library : content.TLibraries())
            stored.emplace_back(Text(library.name), Text(library.path));
        EXPECT_EQ(stored, c.expected);
    }
}

TEST(ConfigLibraries, ListenersAreToldInOrderAfterTheListIsReleased) {
    // The listener reads the library list from inside its own callback. This only works when the
    // list is no longer locked while listeners run.
    struct Listener final : ConfigChangeListener {
        // Holds references to the content and journal, both of which outlive the listener in this
        // test.
        Listener(std::string n, ConfigFileContent& c, std::vector<std::string>& j) : name(std::move(n)), content(c), journal(j) {}
        void ConfigChanged(s32 change) override {
            // Reading the list here would never return if it were still locked.
            std::string seen;
            for (auto const& library : content.TLibraries())
                seen += Text(library.name) + "=" + Text(library.path) + ";";
            journal.push_back(name + " " + std::to_string(change) + " " + seen);
        }
        std::string name;
        ConfigFileContent& content;
        std::vector<std::string>& journal;
    };
    ConfigFileContent content;
    std::vector<std::string> journal;
    Listener first("first", content, journal), second("second", content, journal);
    // Listeners are told in the order they were added.
    content.AddChangeListener(first);
    content.AddChangeListener(second);

    // The first change reaches both listeners, and each already sees the converted path
    // C:/Libs/strings.lib.
    content.AddOrUpdateLibrary("Strings"_s, "C:\\Libs\\strings.lib"_s);
    content.RemoveChangeListener(first);
    // Only the second listener remains for this change, and it sees the moved path in place of the
    // old one.
    content.AddOrUpdateLibrary("Strings"_s, "/moved.lib"_s);
    content.RemoveChangeListener(second);
    // With both listeners removed, adding Piano tells no one, so the journal ends with three
    // entries.
    content.AddOrUpdateLibrary("Piano"_s, "/piano.lib"_s);

    // Each callback received the value 2 for a library change, followed by the list as it stood
    // once the change was made.
    EXPECT_EQ(journal, (std::vector<std::string> {"first 2 Strings=C:/Libs/strings.lib;",
                                                  "second 2 Strings=C:/Libs/strings.lib;",
                                                  "second 2 Strings=/moved.lib;"}));
}

TEST(ConfigLibraries, ThreadsAddAndReadAtOnce) {
    ConfigFileContent content;
    // Two writers of 500 names each give 1000 libraries in the end.
    constexpr int k_per_writer = 500;
    std::atomic<bool> writing {true};
    // Names are the prefix plus an index, unique across both threads, so every call appends. Paths
    // use backslashes, which the content turns into "/libs/...".
    auto writer = [&](char prefix) {
        for (int i = 0; i < k_per_writer; ++i) {
            std::string const name = prefix + std::to_string(i);
            content.AddOrUpdateLibrary(S(name), S("\\libs\\" + name));
        }
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    // The reader loops until both writers have finished. Libraries are only ever appended, so each
    // copy's size never falls below the previous one. Every visible path already starts with
    // "/libs/", so conversion happens before an entry can be seen.
    std::thread reader([&] {
        u64 last = 0;
        while (writing.load()) {
            auto const copy = content.TLibraries();
            EXPECT_GE(copy.size, last);
            last = copy.size;
            for (auto const& library : copy)
                EXPECT_EQ(library.path.Items().StartsWith("/libs/"_s), true);
            (void)content.FindLibraryByNameHash(NameHash("A1"_s), DefaultAllocator());
            (void)content.BestLocationForLibraries(PathFormat::Unix);
        }
    });
    a.join();
    b.join();
    // Cleared only after both joins, so the reader's last pass may already see the complete list.
    writing = false;
    reader.join();
    EXPECT_EQ(content.TLibraries().size, 2u * k_per_writer);
    // Every path lies in /libs, so that folder holds the most libraries.
    EXPECT_EQ(Text(content.BestLocationForLibraries(PathFormat::Unix)), "/libs");
}

// ---------------------------------------------------------------------------------------------------------
// Writing

std::string Lines(std::vector<std::pair<int, std::string>> lines, const std::string& line_break = "\n") {
    // Each line is prefixed with its count of tabs, and lines are joined by line_break with no
    // break after the last. For example, {{0, "{"}, {1, "\"a\": 1"}} gives "{\n\t\"a\": 1".
    std::string text;
    for (auto const& [tabs, line] : lines) {
        if (!text.empty()) text += line_break;
        text += std::string((size_t)tabs, '\t') + line;
    }
    return text;
}

TEST_F(ConfigFileTest, TheWrittenFileByteForByte) {
    // No file exists at the path yet, so the content holds the defaults, including MastDyn.
    std::unique_ptr<ConfigFile> config(NewConfigFile(ConfigPath()));
    config->AddOrUpdateLibrary("Strings"_s, "C:\\Libs\\strings.lib"_s);
    auto written = config->WriteFile();
    ASSERT_FALSE(written.HasError()) << ErrorText(written.Error());

    std::string const presets = Text(DefaultPresetsFolder());
    // Members appear in a fixed order with tab indentation. The version written is this build's
    // 2.0.3, and gui_settings has no DismissUpdate because none is set. Lines break by the
    // platform's convention and the text ends without a final line break.
    EXPECT_EQ(ReadText(ConfigPath()), Lines({
                                          {0, "{"},
                                          {1, "\"presets_folder\": \"" + presets + "\","},
                                          {1, "\"multithreaded_voices\": false,"},
                                          {1, "\"use_old_param_mapping\": false,"},
                                          {1, "\"dismiss_all_notifications\": true,"},
                                          {1, "\"sabrel_version\": \"2.0.3\","},
                                          {1, "\"libraries\": ["},
                                          {2, "{"},
                                          {3, "\"name\": \"Strings\","},
                                          {3, "\"path\": \"C:/Libs/strings.lib\""},
                                          {2, "}"},
                                          {1, "],"},
                                          {1, "\"default_ccs\": {"},
                                          {2, "\"1\": ["},
                                          {3, "\"MastDyn\""},
                                          {2, "]"},
                                          {1, "},"},
                                          {1, "\"gui_settings\": {"},
                                          {2, "\"DismissedNotfications\": [],"},
                                          {2, "\"GUISize\": 3,"},
                                          {2, "\"HideMarketing\": false,"},
                                          {2, "\"KeyboardOctave\": 0,"},
                                          {2, "\"NewsPrefsDecided\": false,"},
                                          {2, "\"PresetRandomMode\": 0,"},
                                          {2, "\"ShowKeyboard\": true,"},
                                          {2, "\"ShowTooltips\": true,"},
                                          {2, "\"HighContrast\": false,"},
                                          {2, "\"SortLibsAlpha\": false"},
                                          {1, "}"},
                                          {0, "}"},
                                      },
                                      test::ByPlatform<std::string>("\n", "\r\n")));
    // A successful write leaves no temporary file beside the configuration file.
    EXPECT_TRUE(Leftovers(folder).empty());
}

TEST(ConfigWriting, EmptyListsStayOnOneLineAndADismissedUpdateIsWritten) {
    ConfigFileContent content;
    content.SetPresetsFolder("/p"_s);
    content.dismiss_update = Version {2, 1, 0, u8(3)};
    content.dismissed_notifications.Append(DynamicString("n1"_s));
    content.dismissed_notifications.Append(DynamicString("n2"_s));
    content.gui_size = 5;
    content.keyboard_octave = -1;
    // ConfigFileText always breaks lines with "\n", as the default of Lines shows; platform line
    // breaks are applied separately by ConvertLineBreaks. Empty lists stay as "[]" and "{}" on one
    // line, and a set DismissUpdate is written with its beta.
    EXPECT_EQ(Text(ConfigFileText(content, DefaultAllocator())), Lines({
                                                                         {0, "{"},
                                                                         {1, "\"presets_folder\": \"/p\","},
                                                                         {1, "\"multithreaded_voices\": false,"},
                                                                         {1, "\"use_old_param_mapping\": false,"},
                                                                         {1, "\"dismiss_all_notifications\": true,"},
                                                                         {1, "\"sabrel_version\": \"2.0.3\","},
                                                                         {1, "\"libraries\": [],"},
                                                                         {1, "\"default_ccs\": {},"},
                                                                         {1, "\"gui_settings\": {"},
                                                                         {2, "\"DismissedNotfications\": ["},
                                                                         {3, "\"n1\","},
                                                                         {3, "\"n2\""},
                                                                         {2, "],"},
                                                                         {2, "\"DismissUpdate\": \"2.1.0-Beta3\","},
                                                                         {2, "\"GUISize\": 5,"},
                                                                         {2, "\"HideMarketing\": false,"},
                                                                         {2, "\"KeyboardOctave\": -1,"},
                                                                         {2, "\"NewsPrefsDecided\": false,"},
                                                                         {2, "\"PresetRandomMode\": 0,"},
                                                                         {2, "\"ShowKeyboard\": true,"},
                                                                         {2, "\"ShowTooltips\": true,"},
                                                                         {2, "\"HighContrast\": false,"},
                                                                         {2, "\"SortLibsAlpha\": false"},
                                                                         {1, "}"},
                                                                         {0, "}"},
                                                                     }));
}

TEST(ConfigWriting, TextBuiltInTheCallersScratchMemoryOutlivesTheBuilding) {
    ConfigFileContent content;
    content.SetPresetsFolder("/p"_s);
    content.AddOrUpdateLibrary("Strings"_s, "/libs/strings.lib"_s);
    // The reference text is built in general purpose memory, which nothing later reuses.
    std::string const expected = Text(ConfigFileText(content, GeneralPurposeAllocator::Instance()));

    ScratchScope scratch;
    auto const text = ConfigFileText(content, scratch.Allocator());
    // The caller goes on using its scratch memory while it still holds the text.
    DynamicString later(scratch.Allocator());
    later.Resize(8192);
    std::memset(later.data, 'x', later.size);
    EXPECT_EQ(Text(text), expected);
}

TEST(ConfigWriting, LineBreaksFollowThePlatform) {
    // The constant must be exactly "\n" off Windows and "\r\n" on Windows.
    EXPECT_EQ(Text(platform::k_config_line_break), test::ByPlatform<std::string>("\n", "\r\n"));
    struct Case {
        std::string text;
        std::string line_break;
        std::string expected;
    };
    // Every "\n" is replaced by the given break; an empty text stays empty.
    std::vector<Case> const cases = {
        {"{\n\t\"a\": 1\n}", "\n", "{\n\t\"a\": 1\n}"},
        {"{\n\t\"a\": 1\n}", "\r\n", "{\r\n\t\"a\": 1\r\n}"},
        {"", "\r\n", ""},
    };
    for (auto const& c : cases) {
        DynamicString text {S(c.text)};
        ConvertLineBreaks(text, S(c.line_break));
        EXPECT_EQ(Text(text), c.expected);
    }
}

// The plug-in records its own version whatever the file held; the installer records the plug-in it installed.
TEST_F(ConfigFileTest, TheRecordedPluginVersionIsThisBuildsUnlessOneIsGiven) {
    struct Case {
        Optional<Version> given;
        const char* written;
    };
    // With no version given, this build's 2.0.3 replaces the file's 1.0.0. A given version is
    // written as it is, whether older, newer or a beta.
    Case const cases[] = {
        {{}, "2.0.3"},
        {MakeVersion(2, 0, 4), "2.0.4"},
        {MakeVersion(2, 0, 2), "2.0.2"},
        {Version {2, 1, 0, u8(2)}, "2.1.0-Beta2"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.written);
        // Each case starts from a file recording 1.0.0, so the written version cannot come from
        // the previous case.
        WriteText(ConfigPath(), R"({"sabrel_version": "1.0.0"})");
        std::unique_ptr<ConfigFile> config(NewConfigFile(ConfigPath()));
        ASSERT_EQ(config->init_type, InitType::LoadedFromFile);
        auto written = config->WriteFile(c.given);
        ASSERT_FALSE(written.HasError()) << ErrorText(written.Error());
        std::string const line = std::string("\"sabrel_version\": \"") + c.written + "\",";
        EXPECT_NE(ReadText(ConfigPath()).find(line), std::string::npos) << ReadText(ConfigPath());
        auto reread = ConfigFileContent::Parse(AbsolutePath::Unchecked(S(ConfigPath())));
        ASSERT_FALSE(reread.HasError()) << ErrorText(reread.Error());
        // Reading the file back gives the same version that was written, so the text and the
        // parsed value agree.
        EXPECT_EQ(Describe(reread.Value().sabrel_version), Describe(c.given ? *c.given : MakeVersion(2, 0, 3)));
    }
}

TEST_F(ConfigFileTest, WhatIsReadIsWrittenBackExceptTheVersionAndTheOldNewsSwitch) {
    // Covers every schema member plus an unknown member and the old news switch. It includes an
    // escaped quote in a name and a controller with an empty list, which must survive the round
    // trip.
    std::string const source = R"({
        "presets_folder": "/my/presets", "multithreaded_voices": true, "use_old_param_mapping": true,
        "dismiss_all_notifications": false, "sabrel_version": "1.0.0", "unknown": {"kept": false},
        "libraries": [{"name": "Strings \"Deluxe\"", "path": "/libs/strings.lib"}, {"name": "Piano", "path": "/libs/p.lib"}],
        "default_ccs": {"1": ["MastDyn", "Vol"], "64": []},
        "gui_settings": {"DismissedNotfications": ["n1"], "DismissUpdate": "2.1.0", "GUISize": 2, "HideMarketing": true,
                         "KeyboardOctave": 1, "NewsPrefsDecided": false, "PresetRandomMode": 2, "ShowKeyboard": false,
                         "ShowTooltips": false, "HighContrast": true, "SortLibsAlpha": true, "ShowNews": true}
    })";
    WriteText(ConfigPath(), source);
    std::unique_ptr<ConfigFile> config(NewConfigFile(ConfigPath()));
    ASSERT_EQ(config->init_type, InitType::LoadedFromFile);
    auto written = config->WriteFile();
    ASSERT_FALSE(written.HasError()) << ErrorText(written.Error());

    std::string const text = ReadText(ConfigPath());
    // The version becomes this build's, while ShowNews and the unknown member are dropped, since
    // only known settings are written.
    EXPECT_NE(text.find("\"sabrel_version\": \"2.0.3\""), std::string::npos);
    EXPECT_EQ(text.find("ShowNews"), std::string::npos);
    EXPECT_EQ(text.find("unknown"), std::string::npos);

    auto reread = ConfigFileContent::Parse(AbsolutePath::Unchecked(S(ConfigPath())));
    ASSERT_FALSE(reread.HasError()) << ErrorText(reread.Error());
    // Sets the one setting the write was expected to change, so every remaining setting must come
    // back exactly as loaded.
    config->sabrel_version = MakeVersion(2, 0, 3);
    EXPECT_EQ(Describe(reread.Value()), Describe(*config));
}

TEST_F(ConfigFileTest, AFailedRenameLeavesThePreviousFileAndNoTemporary) {
    WriteText(ConfigPath(), "{}");
    std::unique_ptr<ConfigFile> config(NewConfigFile(ConfigPath()));
    ASSERT_EQ(config->init_type, InitType::LoadedFromFile);
    // Something else took the name since the file was read: a folder with content cannot be replaced.
    fs::remove(ConfigPath());
    fs::create_directories(ConfigPath());
    WriteText(ConfigPath() + "/keep.txt", "kept");

    config->AddOrUpdateLibrary("Strings"_s, "/libs/strings.lib"_s);
    auto written = config->WriteFile();
    // The write reports the failure, the folder's content stays, and no temporary is left.
    ASSERT_TRUE(written.HasError());
    EXPECT_EQ(ReadText(ConfigPath() + "/keep.txt"), "kept");
    EXPECT_TRUE(Leftovers(folder).empty());
    // The merged library is still in memory for another attempt.
    EXPECT_TRUE(config->FindLibraryByNameHash(NameHash("strings"_s), DefaultAllocator()).HasValue());
}

TEST_F(ConfigFileTest, AFullDiskLeavesThePreviousFileAndNoTemporary) {
    std::string const disk = At("tiny-disk");
    fs::create_directories(disk);
    // Mounts a 65536-byte volume (64 << 10) at the folder. The test is skipped, with the reason,
    // when the mount is not possible.
    test::SmallVolume const volume(disk, 64 << 10);
    if (!volume.mounted) GTEST_SKIP() << volume.why_not;

    std::string const path = disk + "/sabrel.json";
    std::string const previous = "{\"gui_settings\": {\"GUISize\": 2}}";
    WriteText(path, previous);
    std::unique_ptr<ConfigFile> config(NewConfigFile(path));
    ASSERT_EQ(config->init_type, InitType::LoadedFromFile);
    {
        std::ofstream filler(disk + "/filler", std::ios::binary);
        std::string const block(4096, 'x');
        // Writes and flushes 4096-byte blocks until one fails, so the volume is full before
        // WriteFile runs. The stream closes at the end of the block.
        while (filler.write(block.data(), (std::streamsize)block.size()) && filler.flush()) {}
    }

    config->AddOrUpdateLibrary("Strings"_s, "/libs/strings.lib"_s);
    auto written = config->WriteFile();
    ASSERT_TRUE(written.HasError());
    // The error text must carry the system's out-of-space message, not a generic write failure.
    EXPECT_EQ(ErrorText(written.Error()).find("No space left on device") != std::string::npos, true)
        << ErrorText(written.Error());
    // The file loaded earlier keeps its bytes, so a failed write never truncates it.
    EXPECT_EQ(ReadText(path), previous);
    EXPECT_TRUE(Leftovers(disk).empty());
}

TEST_F(ConfigFileTest, AFolderThatCannotBeWrittenLeavesThePreviousFile) {
    if (!test::CanRunAsAnotherUser()) GTEST_SKIP() << "this system cannot run an operation as another user";
    // The file may be written by anyone but its folder only by root: there is no room for a temporary.
    std::string const shared = RootOwnedSharedFolder();
    ASSERT_FALSE(shared.empty());
    std::string const path = shared + "/sabrel.json";
    std::string const previous = "{\"gui_settings\": {\"GUISize\": 2}}";
    WriteText(path, previous);
    // The file grants others read and write, but the folder grants them only r-x. Writing the file
    // in place would be allowed, yet no temporary can be created beside it.
    fs::permissions(path, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_write);

    auto result = test::RunAsUnprivilegedUser([&]() -> Outcome<void> {
        std::unique_ptr<ConfigFile> config(NewConfigFile(path));
        if (config->init_type != InitType::LoadedFromFile) return HV_ERROR(InvalidArguments, "the file did not load");
        // WriteFile's own error is returned, so the parent checks the real failure type.
        return config->WriteFile();
    });
    ASSERT_TRUE(result.ran) << "could not become an unprivileged user";
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(result.error, HVErrorType::AccessDenied);
    // The file keeps its previous text, since the write never reached the point of replacing it.
    EXPECT_EQ(ReadText(path), previous);
    EXPECT_TRUE(Leftovers(shared).empty());
}

// ---------------------------------------------------------------------------------------------------------
// The process-wide configuration

TEST(ProcessConfig, OneInstanceForEveryThreadAtTheConfiguredPath) {
    ConfigFile* seen[2] = {};
    // Two threads ask at once. Both must get the same object, and later calls from this thread
    // return it as well.
    std::thread first([&] { seen[0] = &ProcessConfigFile(); });
    std::thread second([&] { seen[1] = &ProcessConfigFile(); });
    first.join();
    second.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &ProcessConfigFile());

    ConfigFile& config = ProcessConfigFile();
    // The shared instance uses the general purpose allocator and sits at the path ConfigFilepath
    // computes now.
    EXPECT_EQ(config.allocator, &GeneralPurposeAllocator::Instance());
    auto expected_path = ConfigFilepath();
    ASSERT_FALSE(expected_path.HasError());
    ASSERT_FALSE(config.path.HasError());
    EXPECT_EQ(Text(config.path.Value()), Text(expected_path.Value()));
}

} // namespace
} // namespace Sabrel
