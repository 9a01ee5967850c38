// The download-link exchange without a window: the request body, the component list read from the server's
// answer, the failure messages, the file-name check, the name suffixes and the install status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hv_libs/core/hv_format.h"
#include "installer/component_list.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_log.h"

using namespace HV;
using HV::test::S;
using HV::test::Text;

namespace {

std::string Text(String text) { return std::string(text.data ? text.data : "", text.size); }

TEST(DownloadLinkRequestBody, IsCompactJsonWithTheTicketFirst) {
    struct Case {
        std::string ticket;
        u32 device;
        const char* expected;
    };
    Case const cases[] = {
        {"TICKET-1234", 3735928559u, R"({"ticket":"TICKET-1234","device":3735928559})"},
        // An account sends the device alone; its credentials go in the Authorization header.
        {"", 0, R"({"device":0})"},
        {"", 4294967295u, R"({"device":4294967295})"},
        // Quotes and backslashes are escaped; UTF-8 passes through; a space inside the ticket stays.
        {"a\"b\\c \xc3\xa9", 7, "{\"ticket\":\"a\\\"b\\\\c \xc3\xa9\",\"device\":7}"},
        {"tab\there", 1, R"({"ticket":"tab\there","device":1})"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Text(DownloadLinkRequestBody(S(c.ticket), c.device, GeneralPurposeAllocator::Instance())),
                  c.expected);
}

// ---------------------------------------------------------------------------------------------------------
// Reading the component list

struct ReadResult {
    bool ok = false;
    DynamicArray<Component> list {GeneralPurposeAllocator::Instance()};
};

ReadResult Read(const std::string& answer) {
    ReadResult result;
    result.ok = ReadComponentList(S(answer), result.list, GeneralPurposeAllocator::Instance()).Succeeded();
    return result;
}

TEST(ReadComponentList, FillsEveryMemberInAnyOrder) {
    auto const result = Read(R"([
        {"url": "https://example.com/files/Sabrel.dll?size=5", "file_name": "Sabrel.dll", "version": "2.0.4",
         "file_size": 13107200, "type": "vst2 32-bit"},
        {"type": "library", "file_size": 2147483648, "version": "1.0.0-Beta2", "file_name": "Strings Library.zip",
         "url": "https://example.com/Strings%20Library.zip"}
    ])");
    ASSERT_TRUE(result.ok);
    ASSERT_EQ(result.list.size, 2u);

    Component const& plugin = result.list[0];
    EXPECT_EQ(Text(plugin.url), "https://example.com/files/Sabrel.dll?size=5");
    EXPECT_EQ(Text(plugin.file_name), "Sabrel.dll");
    ASSERT_TRUE(plugin.version.HasValue());
    EXPECT_EQ(*plugin.version, (Version {2, 0, 4, {}}));
    EXPECT_EQ(plugin.file_size, 13107200u);
    EXPECT_EQ(plugin.kind, ComponentKind::Vst2_32bit);

    Component const& library = result.list[1];
    EXPECT_EQ(Text(library.url), "https://example.com/Strings%20Library.zip");
    EXPECT_EQ(Text(library.file_name), "Strings Library.zip");
    ASSERT_TRUE(library.version.HasValue());
    EXPECT_EQ(*library.version, (Version {1, 0, 0, u8(2)}));
    // Sizes above 32 bits stay whole.
    EXPECT_EQ(library.file_size, 2147483648u);
    EXPECT_EQ(library.kind, ComponentKind::Library);

    // What the preparer decides later starts at the record's initial values.
    for (auto const& component : result.list) {
        EXPECT_TRUE(component.selected);
        EXPECT_EQ(component.status, InstallStatus::Upgrade);
        EXPECT_EQ(component.location, nullptr);
        EXPECT_TRUE(component.download_path.Empty());
        EXPECT_TRUE(component.install_source.Empty());
    }
}

TEST(ReadComponentList, TypeTextsAreWholeAndCaseSensitive) {
    struct Case {
        const char* members;
        ComponentKind expected;
    };
    Case const cases[] = {
        {R"("type": "vst2")", ComponentKind::Vst2_64bit},
        {R"("type": "vst2 32-bit")", ComponentKind::Vst2_32bit},
        {R"("type": "au2")", ComponentKind::Au},
        {R"("type": "library")", ComponentKind::Library},
        {R"("type": "presets")", ComponentKind::Presets},
        // Anything else leaves the kind as it is: a new record is a 64-bit VST2 plug-in.
        {R"("type": "VST2 32-bit")", ComponentKind::Vst2_64bit},
        {R"("type": "Library")", ComponentKind::Vst2_64bit},
        {R"("type": "library ")", ComponentKind::Vst2_64bit},
        {R"("type": "vst2 32")", ComponentKind::Vst2_64bit},
        {R"("type": "")", ComponentKind::Vst2_64bit},
        {R"("type": 3)", ComponentKind::Vst2_64bit},
        // ... including a kind set by an earlier "type" member.
        {R"("type": "library", "type": "bogus")", ComponentKind::Library},
        {R"("type": "presets", "type": "au2")", ComponentKind::Au},
        // An escaped text is compared after decoding.
        {R"("type": "libr\u0061ry")", ComponentKind::Library},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.members);
        auto const result = Read(std::string("[{") + c.members + "}]");
        ASSERT_TRUE(result.ok);
        ASSERT_EQ(result.list.size, 1u);
        EXPECT_EQ(result.list[0].kind, c.expected);
    }
}

TEST(ReadComponentList, SizesAndVersionsOfTheWrongFormAreNotUsed) {
    struct Case {
        const char* members;
        u64 file_size;
        Optional<Version> version;
    };
    Case const cases[] = {
        {R"("file_size": 0)", 0, {}},
        {R"("file_size": 18446744073709551615)", 18446744073709551615ull, {}},
        {R"("file_size": -1)", 0, {}},
        {R"("file_size": 1.5)", 0, {}},
        {R"("file_size": "12")", 0, {}},
        {R"("file_size": 12, "file_size": -5)", 12, {}},
        {R"("version": "2.0.3-Beta1")", 0, Version {2, 0, 3, u8(1)}},
        {R"("version": "2.0")", 0, {}},
        {R"("version": "v2.0.3")", 0, {}},
        {R"("version": 2)", 0, {}},
        // A later unreadable version empties what an earlier one set.
        {R"("version": "2.0.3", "version": "latest")", 0, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.members);
        auto const result = Read(std::string("[{") + c.members + "}]");
        ASSERT_TRUE(result.ok);
        ASSERT_EQ(result.list.size, 1u);
        EXPECT_EQ(result.list[0].file_size, c.file_size);
        EXPECT_EQ(result.list[0].version.HasValue(), c.version.HasValue());
        if (c.version && result.list[0].version) {
            EXPECT_EQ(*result.list[0].version, *c.version);
        }
    }
}

// Only 64 hexadecimal digits are a checksum; anything else is passed over, so that file is not checked.
TEST(ReadComponentList, ChecksumsAreTakenOnlyAsSixtyFourHexadecimalDigits) {
    std::string const digits = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    std::string const upper = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
    struct Case {
        std::string members;
        std::string sha256;
    };
    std::vector<Case> const cases = {
        {R"("sha256": ")" + digits + R"(")", digits},
        {R"("sha256": ")" + upper + R"(")", upper},
        {R"("sha256": ")" + digits.substr(1) + R"(")", ""},
        {R"("sha256": ")" + digits + R"(0")", ""},
        {R"("sha256": ")" + digits.substr(1) + R"(g")", ""},
        {R"("sha256": " )" + digits.substr(1) + R"(")", ""},
        {R"("sha256": "")", ""},
        {R"("sha256": true)", ""},
        {R"("sha256": null)", ""},
        {R"("sha256": 5)", ""},
        // A later value that is no checksum leaves the one before.
        {R"("sha256": ")" + digits + R"(", "sha256": "none")", digits},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.members);
        auto const result = Read("[{" + c.members + R"(, "file_name": "a.zip"}])");
        ASSERT_TRUE(result.ok);
        ASSERT_EQ(result.list.size, 1u);
        EXPECT_EQ(Text(result.list[0].sha256), c.sha256);
        EXPECT_EQ(Text(result.list[0].file_name), "a.zip");
    }
}

TEST(ReadComponentList, IgnoresWhatIsNotAComponentMember) {
    auto const result = Read(R"([
        {"url": 5, "file_name": null, "size": 9, "extra": {"file_name": "inner.zip", "type": "library"},
         "list": [{"file_name": "element.zip"}], "file_name": "kept.zip"},
        1, "text", null, true, [{"file_name": "nested.zip"}], [],
        {}
    ])");
    ASSERT_TRUE(result.ok);
    // Only the two objects that are elements of the top-level array make records.
    ASSERT_EQ(result.list.size, 2u);
    EXPECT_EQ(Text(result.list[0].file_name), "kept.zip");
    EXPECT_TRUE(result.list[0].url.Empty());
    EXPECT_EQ(result.list[0].kind, ComponentKind::Vst2_64bit);
    EXPECT_EQ(result.list[0].file_size, 0u);
    EXPECT_TRUE(result.list[1].file_name.Empty());
}

TEST(ReadComponentList, TopLevelsThatHoldNoComponents) {
    char const* const answers[] = {
        "[]",
        "  \r\n\t[ ]  ",
        // An object, even one whose member has the empty key that array elements have.
        R"({"file_name": "a.zip"})",
        R"({"": {"file_name": "a.zip", "url": "https://example.com/a.zip"}})",
        R"({"components": [{"file_name": "a.zip"}]})",
    };
    for (char const* answer : answers) {
        SCOPED_TRACE(answer);
        auto const result = Read(answer);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.list.size, 0u);
    }
}

TEST(ReadComponentList, BadJsonFailsAndKeepsTheRecordsReadBeforeIt) {
    struct Case {
        const char* answer;
        u64 records;
    };
    Case const cases[] = {
        {R"([{"file_name": "a.zip"}, {"file_name": "b.zip")", 2},
        {R"([{"file_name": "a.zip"},)", 1},
        {"<html>Bad gateway</html>", 0},
        {R"({"file_name": )", 0},
        {"[] []", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.answer);
        auto const result = Read(c.answer);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.list.size, c.records);
    }
}

// The server adds kinds of objects that installers already in users' hands do not know: one without "file_name"
// and "url" is skipped, and the log says which; one with either is a component (a bad name is refused later).
TEST(SkipObjectsThatAreNotComponents, RemovesAndLogsOnlyObjectsWithoutFileNameAndUrl) {
    struct Case {
        const char* answer;
        std::vector<std::string> kept;
        std::vector<u64> skipped_places;
    };
    Case const cases[] = {
        {R"([{"file_name": "a.zip", "url": "https://x/a.zip"}, {"type": "bundle", "title": "All"},
             {"url": "https://x/b"}, {}, {"file_name": "c.zip"}])",
         {"a.zip", "", "c.zip"}, {2, 4}},
        {R"([{}, {"version": "1.0.0"}])", {}, {1, 2}},
        // An empty text names nothing, as a missing member does.
        {R"([{"file_name": ""}, {"url": "", "file_name": "d.zip"}, {"url": "", "file_name": ""}])", {"d.zip"}, {1, 3}},
        {R"([])", {}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.answer);
        auto result = Read(c.answer);
        ASSERT_TRUE(result.ok);
        (void)test::Logged().Take();
        EXPECT_EQ(SkipObjectsThatAreNotComponents(result.list), c.skipped_places.size());
        std::vector<std::string> kept;
        for (auto const& component : result.list)
            kept.push_back(Text(component.file_name));
        EXPECT_EQ(kept, c.kept);
        std::vector<std::string> expected_lines;
        for (u64 place : c.skipped_places)
            expected_lines.push_back("Object " + std::to_string(place) +
                                     " of the server's answer has neither \"file_name\" nor \"url\": not a "
                                     "component, skipped");
        std::vector<std::string> lines;
        for (auto const& line : test::Logged().Take()) {
            EXPECT_EQ(line.level, LogLevel::Info) << line.text;
            lines.push_back(line.text);
        }
        EXPECT_EQ(lines, expected_lines);
    }
}

TEST(ReadComponentList, AppendsAfterTheListAndTakesTextsFromTheGivenAllocator) {
    test::CountingAllocator texts;
    DynamicArray<Component> list(GeneralPurposeAllocator::Instance());
    ASSERT_TRUE(ReadComponentList(R"([{"file_name": "first.zip"}])"_s, list, texts).Succeeded());
    // Escaped texts are decoded into scratch memory first: the record must hold a copy of its own.
    ASSERT_TRUE(ReadComponentList(R"([{"file_name": "sec\u006fnd.zip", "url": "https://x/\u0041"}])"_s, list, texts)
                    .Succeeded());
    ASSERT_EQ(list.size, 2u);
    EXPECT_EQ(Text(list[0].file_name), "first.zip");
    EXPECT_EQ(Text(list[1].file_name), "second.zip");
    EXPECT_EQ(Text(list[1].url), "https://x/A");
    for (auto const& component : list) {
        EXPECT_EQ(component.file_name.allocator, &texts);
        EXPECT_EQ(component.url.allocator, &texts);
    }
    EXPECT_GT(texts.live_blocks, 0);
    list.Clear();
    EXPECT_EQ(texts.live_blocks, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Failure messages

TEST(DownloadLinkFailureMessage, NamesTheServersMeaningOnlyForItsHttpStatuses) {
    ErrorCode const other_http = HttpErrorCode(500, "test");
    ErrorCode const tls = Win32ErrorCode(12175, "test");
    // The same numbers in another category are not the server's answer.
    ErrorCode const win32_401 = Win32ErrorCode(401, "test");
    struct Case {
        ErrorCode error;
        std::string expected;
    };
    Case const cases[] = {
        {HttpErrorCode(401, "test"), "Incorrect username or password"},
        {HttpErrorCode(404, "test"), "Invalid download ticket"},
        {other_http, Text(Format("{}"_s, other_http))},
        {tls, Text(Format("{}"_s, tls))},
        {win32_401, Text(Format("{}"_s, win32_401))},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Text(DownloadLinkFailureMessage(c.error)), c.expected);
        EXPECT_FALSE(c.expected.empty());
    }
    EXPECT_NE(Text(DownloadLinkFailureMessage(win32_401)), "Incorrect username or password");
}

TEST(BadResponseMessage, QuotesTheReadersError) {
    DynamicArray<Component> list(GeneralPurposeAllocator::Instance());
    auto const read = ReadComponentList("[{\"url\": }]"_s, list, GeneralPurposeAllocator::Instance());
    ASSERT_TRUE(read.HasError());
    std::string const message = Text(BadResponseMessage(read.Error()));
    EXPECT_EQ(message, "Bad response from server: " + Text(Format("{}"_s, read.Error())));
    EXPECT_GT(message.size(), std::string("Bad response from server: ").size());
}

// ---------------------------------------------------------------------------------------------------------
// File names

TEST(FileNameFault, AcceptsOnlyPlainFileNames) {
    std::string const folder = "it names a folder";
    std::string const control = "it contains a control character";
    std::string const reserved_character = "it contains one of the characters * ? \" < > | :";
    std::string const leading_dot = "it starts with a dot";
    std::string const trailing = "it ends with a dot or a space";
    std::string const device = "it is the name of a Windows device";
    struct Case {
        std::string name;
        std::string fault; // empty: a plain file name
    };
    Case const cases[] = {
        {"Sabrel.dll", ""},
        {"Strings Library.zip", ""},
        {"a", ""},
        {"file.name.v2.zip", ""},
        {"\xc3\x9c" "ber Strings.zip", ""},
        {"a..b", ""},
        {" leading space.zip", ""},
        // Device names only when the whole stem is one.
        {"CONSOLE.zip", ""},
        {"COM10.zip", ""},
        {"LPT.zip", ""},
        {"NULL", ""},
        {"COMA.zip", ""},
        {"", "it is empty"},
        {".zip", leading_dot},
        {".hidden", leading_dot},
        {"..", leading_dot},
        {"../x.zip", folder},
        {"a/b.zip", folder},
        {"/etc/passwd", folder},
        {"a\\b.zip", folder},
        {"..\\x.zip", folder},
        {"C:x.zip", reserved_character},
        {"x.zip:stream", reserved_character},
        {"a*.zip", reserved_character},
        {"a?.zip", reserved_character},
        {"a\"b.zip", reserved_character},
        {"a<b.zip", reserved_character},
        {"a>b.zip", reserved_character},
        {"a|b.zip", reserved_character},
        {"a\tb.zip", control},
        {"a\nb.zip", control},
        {"a\x7f.zip", control},
        {std::string("a\0b.zip", 7), control},
        {"x.zip.", trailing},
        {"x.zip ", trailing},
        {"x.", trailing},
        {"CON", device},
        {"con.zip", device},
        {"Nul.tar.gz", device},
        {"PRN.txt", device},
        {"aux", device},
        {"COM1.dll", device},
        {"com9", device},
        {"LPT0.zip", device},
        {"lpt5.zip", device},
        {"COM\xc2\xb9" ".zip", device},
        {"AUX .zip", device},
        {"CONIN$", device},
        {"conout$.txt", device},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Text(FileNameFault(S(c.name))), c.fault) << "name: \"" << c.name << "\"";
}

Component Named(const std::string& file_name) {
    Component component;
    Assign(component.file_name, S(file_name));
    return component;
}

TEST(FirstFileNameProblem, QuotesTheFirstComponentWhoseNameIsNotPlain) {
    struct Case {
        std::vector<std::string> names;
        const char* expected;
    };
    Case const cases[] = {
        {{}, ""},
        {{"Sabrel.dll", "Strings Library.zip"}, ""},
        {{"Sabrel.dll", "../x.zip", ""},
         R"(The server offered a component with the file name "../x.zip", which cannot be used: it names a folder.)"},
        {{"", "../x.zip"},
         R"(The server offered a component with the file name "", which cannot be used: it is empty.)"},
        {{"Sabrel.dll", "C:x.zip"},
         "The server offered a component with the file name \"C:x.zip\", which cannot be used: it contains one of "
         "the characters * ? \" < > | :."},
        // Control characters are shown, not passed on to the dialog.
        {{"a\nb.zip"},
         R"(The server offered a component with the file name "a\x0ab.zip", which cannot be used: it contains a control character.)"},
    };
    for (auto const& c : cases) {
        DynamicArray<Component> list(GeneralPurposeAllocator::Instance());
        for (auto const& name : c.names)
            list.Append(Named(name));
        EXPECT_EQ(Text(FirstFileNameProblem(list.Items())), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Names and install status

TEST(NameSuffixes, DropOnlyTheExactTrailingWord) {
    struct Case {
        const char* name;
        const char* without_library;
        const char* without_presets;
    };
    Case const cases[] = {
        {"Strings Library", "Strings", "Strings Library"},
        {"Factory Presets", "Factory Presets", "Factory"},
        {"Strings Library Library", "Strings Library", "Strings Library Library"},
        {"Strings library", "Strings library", "Strings library"},
        {"StringsLibrary", "StringsLibrary", "StringsLibrary"},
        {"Library", "Library", "Library"},
        {"Library Strings", "Library Strings", "Library Strings"},
        // Exactly the eight bytes: the whole name goes.
        {" Library", "", " Library"},
        {" Presets", " Presets", ""},
        {"", "", ""},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Text(WithoutLibrarySuffix(FromNullTerminated(c.name))), c.without_library) << c.name;
        EXPECT_EQ(Text(WithoutPresetsSuffix(FromNullTerminated(c.name))), c.without_presets) << c.name;
    }
}

TEST(InstalledStatus, PluginsCompareTheServersVersionWithTheRecordedOne) {
    struct Case {
        Optional<Version> recorded;
        Optional<Version> offered;
        InstallStatus expected;
    };
    Version const v2_0_3 {2, 0, 3, {}};
    Version const v2_0_3_beta1 {2, 0, 3, u8(1)};
    Version const v2_0_3_beta2 {2, 0, 3, u8(2)};
    Case const cases[] = {
        {v2_0_3, Version {2, 0, 4, {}}, InstallStatus::Upgrade},
        {v2_0_3, v2_0_3, InstallStatus::AlreadyInstalled},
        {v2_0_3, v2_0_3_beta1, InstallStatus::AlreadyInstalled},
        {v2_0_3_beta1, v2_0_3, InstallStatus::Upgrade},
        {v2_0_3_beta1, v2_0_3_beta2, InstallStatus::Upgrade},
        {v2_0_3_beta2, v2_0_3_beta1, InstallStatus::AlreadyInstalled},
        {v2_0_3_beta1, v2_0_3_beta1, InstallStatus::AlreadyInstalled},
        {v2_0_3, Version {2, 0, 2, {}}, InstallStatus::AlreadyInstalled},
        {v2_0_3, Version {2, 1, 0, {}}, InstallStatus::Upgrade},
        {v2_0_3, Version {3, 0, 0, {}}, InstallStatus::Upgrade},
        // The major number outweighs the minor, the minor the patch.
        {Version {2, 1, 0, {}}, Version {2, 0, 9, {}}, InstallStatus::AlreadyInstalled},
        {Version {3, 0, 0, {}}, Version {2, 9, 9, {}}, InstallStatus::AlreadyInstalled},
        // Without either version there is nothing to compare.
        {{}, Version {2, 0, 4, {}}, InstallStatus::NotInstalled},
        {v2_0_3, {}, InstallStatus::NotInstalled},
        {{}, {}, InstallStatus::NotInstalled},
    };
    for (ComponentKind const kind : {ComponentKind::Vst2_64bit, ComponentKind::Vst2_32bit, ComponentKind::Au}) {
        for (auto const& c : cases) {
            Sabrel::ConfigFileContent config;
            config.sabrel_version = c.recorded;
            EXPECT_EQ(InstalledStatus("Sabrel"_s, c.offered, kind, config), c.expected)
                << "kind " << (u32)kind << ", recorded "
                << (c.recorded ? Text(FormatVersion(*c.recorded, GeneralPurposeAllocator::Instance())) : "none")
                << ", offered "
                << (c.offered ? Text(FormatVersion(*c.offered, GeneralPurposeAllocator::Instance())) : "none");
        }
    }
}

TEST(InstalledStatus, LibrariesAreFoundByNameWithoutRegardToCase) {
    Sabrel::ConfigFileContent config;
    config.AddOrUpdateLibrary("Strings"_s, "/libraries/Strings.lib"_s);
    config.AddOrUpdateLibrary("Grand Piano"_s, "/libraries/Grand Piano.lib"_s);
    // The plug-in's version plays no part for libraries.
    config.sabrel_version = Version {9, 9, 9, {}};
    struct Case {
        const char* name;
        InstallStatus expected;
    };
    Case const cases[] = {
        {"Strings", InstallStatus::AlreadyInstalled},
        {"STRINGS", InstallStatus::AlreadyInstalled},
        {"grand piano", InstallStatus::AlreadyInstalled},
        {"Strings ", InstallStatus::NotInstalled},
        {"Brass", InstallStatus::NotInstalled},
        {"", InstallStatus::NotInstalled},
    };
    for (auto const& c : cases)
        EXPECT_EQ(InstalledStatus(FromNullTerminated(c.name), Version {1, 0, 0, {}}, ComponentKind::Library, config),
                  c.expected)
            << c.name;
}

TEST(InstalledStatus, PresetsAreInstalledWhenTheirFolderExists) {
    std::string const presets = test::TestHomeFolder() + "/installed-status-presets";
    std::filesystem::create_directories(presets + "/Factory");
    std::filesystem::create_directories(presets + "/Bright Presets");
    test::WriteText(presets + "/Plain", "a file, not a folder");
    Sabrel::ConfigFileContent config;
    config.SetPresetsFolder(S(presets));
    struct Case {
        const char* name;
        InstallStatus expected;
    };
    Case const cases[] = {
        // " Presets" is dropped before the folder is looked for.
        {"Factory Presets", InstallStatus::AlreadyInstalled},
        {"Factory", InstallStatus::AlreadyInstalled},
        {"Bright Presets", InstallStatus::NotInstalled},
        {"Other Presets", InstallStatus::NotInstalled},
        {"Plain", InstallStatus::NotInstalled},
    };
    for (auto const& c : cases)
        EXPECT_EQ(InstalledStatus(FromNullTerminated(c.name), {}, ComponentKind::Presets, config), c.expected)
            << c.name;
}

} // namespace
