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

// Converts a String view to a std::string. A null data pointer counts as the empty text, so an
// empty String that points nowhere comes out as "".
std::string Text(String text) { return std::string(text.data ? text.data : "", text.size); }

// DownloadLinkRequestBody writes the ticket member before the device member, with no spaces. An
// empty ticket leaves its member out, so the body holds only the device.
TEST(DownloadLinkRequestBody, IsCompactJsonWithTheTicketFirst) {
    // One request: the ticket text, the device number, and the exact body expected for them.
    struct Case {
        std::string ticket;
        u32 device;
        const char* expected;
    };
    // The device covers the whole u32 range, from 0 up to 4294967295, and is written as an
    // unsigned decimal. A tab inside the ticket comes out as the two characters \t.
    Case const cases[] = {
        {"TICKET-1234", 3735928559u, R"({"ticket":"TICKET-1234","device":3735928559})"},
        // An account sends the device alone; its credentials go in the Authorization header.
        {"", 0, R"({"device":0})"},
        {"", 4294967295u, R"({"device":4294967295})"},
        // Quotes and backslashes are escaped; UTF-8 passes through; a space inside the ticket stays.
        {"a\"b\\c \xc3\xa9", 7, "{\"ticket\":\"a\\\"b\\\\c \xc3\xa9\",\"device\":7}"},
        {"tab\there", 1, R"({"ticket":"tab\there","device":1})"},
    };
    // The bodies are compared byte for byte, so a change to member order, spacing or escaping
    // fails here.
    for (auto const& c : cases)
        EXPECT_EQ(Text(DownloadLinkRequestBody(S(c.ticket), c.device, GeneralPurposeAllocator::Instance())),
                  c.expected);
}

// ---------------------------------------------------------------------------------------------------------
// Reading the component list

struct ReadResult {
    // True only when ReadComponentList reported success. The error itself is dropped.
    bool ok = false;
    // Records are kept even when reading fails, so tests can count what was read before the bad
    // JSON.
    DynamicArray<Component> list {GeneralPurposeAllocator::Instance()};
};

// Reads `answer` into a fresh list, using the general-purpose allocator for the records and for
// their texts.
ReadResult Read(const std::string& answer) {
    ReadResult result;
    result.ok = ReadComponentList(S(answer), result.list, GeneralPurposeAllocator::Instance()).Succeeded();
    return result;
}

// The second object lists its members in the reverse order of the first. Both must be filled
// alike, because members are matched by key, not by position.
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
    // A version without a pre-release part has an empty fourth field.
    EXPECT_EQ(*plugin.version, (Version {2, 0, 4, {}}));
    EXPECT_EQ(plugin.file_size, 13107200u);
    // "vst2 32-bit" is the whole type text for a 32-bit plug-in; see the next test for the exact
    // matching.
    EXPECT_EQ(plugin.kind, ComponentKind::Vst2_32bit);

    Component const& library = result.list[1];
    EXPECT_EQ(Text(library.url), "https://example.com/Strings%20Library.zip");
    EXPECT_EQ(Text(library.file_name), "Strings Library.zip");
    ASSERT_TRUE(library.version.HasValue());
    // "1.0.0-Beta2" keeps its beta number, 2, in the fourth field.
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
    // `members` is pasted inside the braces of a single object. `expected` is the kind afterwards,
    // and `known` says whether any type text was recognised.
    struct Case {
        const char* members;
        ComponentKind expected;
        bool known;
    };
    // Vst2_64bit is the kind a record starts with, so it is the expected value wherever no type
    // text matches. A later unrecognised "type" keeps both the kind and the known flag that an
    // earlier one set.
    Case const cases[] = {
        {R"("type": "vst2")", ComponentKind::Vst2_64bit, true},
        {R"("type": "vst2 32-bit")", ComponentKind::Vst2_32bit, true},
        {R"("type": "au2")", ComponentKind::Au, true},
        {R"("type": "library")", ComponentKind::Library, true},
        {R"("type": "presets")", ComponentKind::Presets, true},
        // Anything else leaves the kind as it is, and unknown: such a component is skipped.
        {R"("type": "VST2 32-bit")", ComponentKind::Vst2_64bit, false},
        {R"("type": "Library")", ComponentKind::Vst2_64bit, false},
        {R"("type": "library ")", ComponentKind::Vst2_64bit, false},
        {R"("type": "vst2 32")", ComponentKind::Vst2_64bit, false},
        {R"("type": "")", ComponentKind::Vst2_64bit, false},
        {R"("type": 3)", ComponentKind::Vst2_64bit, false},
        {R"("file_name": "a.zip")", ComponentKind::Vst2_64bit, false},
        // ... including a kind set by an earlier "type" member.
        {R"("type": "library", "type": "bogus")", ComponentKind::Library, true},
        {R"("type": "presets", "type": "au2")", ComponentKind::Au, true},
        // An escaped text is compared after decoding.
        {R"("type": "libr\u0061ry")", ComponentKind::Library, true},
    };
    // Each case must still read successfully. An unknown or non-text type never fails the read; it
    // only leaves kind_known false.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.members);
        // For example, `"type": "au2"` becomes the answer `[{"type": "au2"}]`.
        auto const result = Read(std::string("[{") + c.members + "}]");
        ASSERT_TRUE(result.ok);
        ASSERT_EQ(result.list.size, 1u);
        EXPECT_EQ(result.list[0].kind, c.expected);
        EXPECT_EQ(result.list[0].kind_known, c.known);
    }
}

// A file_size counts only as a non-negative whole number; a version counts only as a text of three
// numbers with an optional -BetaN.
TEST(ReadComponentList, SizesAndVersionsOfTheWrongFormAreNotUsed) {
    struct Case {
        const char* members;
        u64 file_size;
        Optional<Version> version;
    };
    // The whole u64 range is accepted for file_size. A later negative size leaves the earlier 12
    // standing, whereas a later unreadable version clears the one before it.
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
        // Presence is checked first. Values are compared only when both sides have one, so a
        // missing version never gets dereferenced.
        EXPECT_EQ(result.list[0].version.HasValue(), c.version.HasValue());
        if (c.version && result.list[0].version) {
            EXPECT_EQ(*result.list[0].version, *c.version);
        }
    }
}

// Only 64 hexadecimal digits are a checksum; anything else is passed over, so that file is not checked.
TEST(ReadComponentList, ChecksumsAreTakenOnlyAsSixtyFourHexadecimalDigits) {
    // Sixty-four lowercase hexadecimal digits. The upper-case copy below must be kept as written,
    // since the case of a checksum is not changed.
    std::string const digits = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    std::string const upper = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
    struct Case {
        std::string members;
        std::string sha256;
    };
    // The rejected texts are 63 digits, 65 digits, 63 digits plus a non-hexadecimal letter, and a
    // leading space with 63 digits. The last of these has the right length but still fails.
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
        // A file_name member follows the checksum members. It shows that refusing a checksum does
        // not stop the rest of the object from being read.
        auto const result = Read("[{" + c.members + R"(, "file_name": "a.zip"}])");
        ASSERT_TRUE(result.ok);
        ASSERT_EQ(result.list.size, 1u);
        EXPECT_EQ(Text(result.list[0].sha256), c.sha256);
        EXPECT_EQ(Text(result.list[0].file_name), "a.zip");
    }
}

// Only members of top-level objects with the right key and the right JSON type are used.
// Everything else is passed over without failing the read.
TEST(ReadComponentList, IgnoresWhatIsNotAComponentMember) {
    // "url": 5 and "file_name": null are ignored, and the later "kept.zip" is taken. The file
    // names inside "extra" and "list" are nested too deep to count.
    auto const result = Read(R"([
        {"url": 5, "file_name": null, "size": 9, "extra": {"file_name": "inner.zip", "type": "library"},
         "list": [{"file_name": "element.zip"}], "file_name": "kept.zip"},
        1, "text", null, true, [{"file_name": "nested.zip"}], [],
        {}
    ])");
    // Neither the non-object elements nor the array nested in the top-level array fail the read.
    ASSERT_TRUE(result.ok);
    // Only the two objects that are elements of the top-level array make records.
    ASSERT_EQ(result.list.size, 2u);
    EXPECT_EQ(Text(result.list[0].file_name), "kept.zip");
    EXPECT_TRUE(result.list[0].url.Empty());
    // "extra" holds a "type" too, but a nested object does not change the outer record's kind.
    EXPECT_EQ(result.list[0].kind, ComponentKind::Vst2_64bit);
    EXPECT_EQ(result.list[0].file_size, 0u);
    // The trailing {} still makes a record, with every member at its initial value.
    EXPECT_TRUE(result.list[1].file_name.Empty());
}

// Leading and trailing whitespace is allowed. A top level that is an object rather than an array
// reads successfully and yields no records.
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

// `records` counts the records appended before the failure. For example, an unterminated second
// object still makes a second record, so the first case expects 2. Content after a complete array
// makes "[] []" fail with no records.
TEST(ReadComponentList, BadJsonFailsAndKeepsTheRecordsReadBeforeIt) {
    struct Case {
        const char* answer;
        u64 records;
    };
    // HTML and a truncated object fail at the top level and leave the list empty.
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
// and "url" is skipped, and so is a component whose "type" names no kind this installer knows; the log says which.
// One with a known type and either member is a component (a bad name is refused later).
TEST(SkipObjectsThatAreNotComponents, RemovesAndLogsObjectsWithoutFileNameAndUrlAndComponentsOfUnknownTypes) {
    // The expected log line for an object with neither member. `place` is the object's 1-based
    // position in the answer, counted before anything is removed.
    auto const neither = [](int place) {
        return "Object " + std::to_string(place) +
               " of the server's answer has neither \"file_name\" nor \"url\": not a component, skipped";
    };
    // The expected log line for an unknown type. `quoted_name` is the file name in quotes, with
    // control characters shown as \xNN.
    auto const unknown = [](int place, const std::string& quoted_name) {
        return "Object " + std::to_string(place) + " of the server's answer, " + quoted_name +
               ", is of a type this installer does not know: skipped";
    };
    struct Case {
        const char* answer;
        std::vector<std::string> kept;
        std::vector<std::string> lines;
    };
    // In the first case the objects at places 2 and 4 go. The url-only "vst2" object at place 3
    // stays with an empty file name, so `kept` holds "" for it.
    std::vector<Case> const cases = {
        {R"([{"file_name": "a.zip", "url": "https://x/a.zip", "type": "library"}, {"type": "bundle", "title": "All"},
             {"url": "https://x/b", "type": "vst2"}, {}, {"file_name": "c.zip", "type": "presets"}])",
         {"a.zip", "", "c.zip"}, {neither(2), neither(4)}},
        {R"([{}, {"version": "1.0.0"}])", {}, {neither(1), neither(2)}},
        // An empty text names nothing, as a missing member does.
        {R"([{"file_name": "", "type": "vst2"}, {"url": "", "file_name": "d.zip", "type": "vst2"},
             {"url": "", "file_name": "", "type": "vst2"}])",
         {"d.zip"}, {neither(1), neither(3)}},
        {R"([])", {}, {}},
        // A kind added later, one in other letters, a type that is no text, and none at all: never installed as a
        // 64-bit plug-in, which a record starts as.
        {R"([{"file_name": "Sabrel.vst3", "url": "https://x/Sabrel.vst3", "type": "vst3"},
             {"file_name": "e.zip", "type": "Library"}, {"file_name": "f.zip", "type": 3}, {"file_name": "g.zip"},
             {"file_name": "h.zip", "type": "library"}])",
         {"h.zip"},
         {unknown(1, "\"Sabrel.vst3\""), unknown(2, "\"e.zip\""), unknown(3, "\"f.zip\""), unknown(4, "\"g.zip\"")}},
        // Without a file name the address is all there is; the server's name reaches the log as one line.
        {R"([{"url": "https://x/i", "type": "notice"}, {"file_name": "j\nk.zip", "type": "sample pack"}])", {},
         {unknown(1, "\"\""), unknown(2, "\"j\\x0ak.zip\"")}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.answer);
        auto result = Read(c.answer);
        ASSERT_TRUE(result.ok);
        (void)test::Logged().Take();
        // The log was emptied just above, so only these skip lines are compared. The returned
        // count equals the number of objects removed, one log line each.
        EXPECT_EQ(SkipObjectsThatAreNotComponents(result.list), c.lines.size());
        std::vector<std::string> kept;
        for (auto const& component : result.list)
            kept.push_back(Text(component.file_name));
        EXPECT_EQ(kept, c.kept);
        std::vector<std::string> lines;
        // Every skip is logged at Info level, never as a warning or error.
        for (auto const& line : test::Logged().Take()) {
            EXPECT_EQ(line.level, LogLevel::Info) << line.text;
            lines.push_back(line.text);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

// A second read appends after the records already in the list. Texts are allocated from the
// allocator passed in, separate from the list's own.
TEST(ReadComponentList, AppendsAfterTheListAndTakesTextsFromTheGivenAllocator) {
    // Counts the blocks allocated from it and not yet freed, which shows who owns the texts.
    test::CountingAllocator texts;
    DynamicArray<Component> list(GeneralPurposeAllocator::Instance());
    ASSERT_TRUE(ReadComponentList(R"([{"file_name": "first.zip"}])"_s, list, texts).Succeeded());
    // Escaped texts are decoded into scratch memory first: the record must hold a copy of its own.
    ASSERT_TRUE(ReadComponentList(R"([{"file_name": "sec\u006fnd.zip", "url": "https://x/\u0041"}])"_s, list, texts)
                    .Succeeded());
    // Two records, one from each read: the first was not replaced.
    ASSERT_EQ(list.size, 2u);
    EXPECT_EQ(Text(list[0].file_name), "first.zip");
    EXPECT_EQ(Text(list[1].file_name), "second.zip");
    EXPECT_EQ(Text(list[1].url), "https://x/A");
    for (auto const& component : list) {
        // The list itself uses the general-purpose allocator, yet each text points at `texts`.
        EXPECT_EQ(component.file_name.allocator, &texts);
        EXPECT_EQ(component.url.allocator, &texts);
    }
    // Clearing the list must free every text block. This shows the records own their texts and
    // give them back when removed.
    EXPECT_GT(texts.live_blocks, 0);
    list.Clear();
    EXPECT_EQ(texts.live_blocks, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Failure messages

TEST(DownloadLinkFailureMessage, NamesTheServersMeaningOnlyForItsHttpStatuses) {
    // A server status with no text of its own: its message is the formatted error code.
    ErrorCode const other_http = HttpErrorCode(500, "test");
    ErrorCode const tls = Win32ErrorCode(12175, "test");
    // The same numbers in another category are not the server's answer.
    ErrorCode const win32_401 = Win32ErrorCode(401, "test");
    struct Case {
        ErrorCode error;
        std::string expected;
    };
    // Only HTTP 401 and 404 have fixed texts. Every other error, HTTP or not, falls back to its
    // formatted code.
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
    // Win32 401 formats differently from the HTTP text, so matching by number alone would fail
    // here.
    EXPECT_NE(Text(DownloadLinkFailureMessage(win32_401)), "Incorrect username or password");
}

TEST(BadResponseMessage, QuotesTheReadersError) {
    DynamicArray<Component> list(GeneralPurposeAllocator::Instance());
    // A member with no value makes the reader fail, which provides a real error to format.
    auto const read = ReadComponentList("[{\"url\": }]"_s, list, GeneralPurposeAllocator::Instance());
    ASSERT_TRUE(read.HasError());
    std::string const message = Text(BadResponseMessage(read.Error()));
    EXPECT_EQ(message, "Bad response from server: " + Text(Format("{}"_s, read.Error())));
    // The formatted error adds text after the prefix, so the message never ends at the colon.
    EXPECT_GT(message.size(), std::string("Bad response from server: ").size());
}

// ---------------------------------------------------------------------------------------------------------
// File names

TEST(FileNameFault, AcceptsOnlyPlainFileNames) {
    // Each fault text is exactly what FileNameFault returns. An empty result means the name is
    // plain.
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
    // Where several rules apply, the order of checks decides. "../x.zip" is reported as a folder
    // rather than for its leading dot, and "C:x.zip" for the colon. A device name counts only when
    // the stem before the first dot is one, with or without trailing spaces, and in any case: "AUX
    // .zip" and "Nul.tar.gz" are refused, but "CONSOLE.zip" and "COM10.zip" are not.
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
    // The name is printed with each failure, since control and NUL bytes are easy to miss.
    for (auto const& c : cases)
        EXPECT_EQ(Text(FileNameFault(S(c.name))), c.fault) << "name: \"" << c.name << "\"";
}

// A component with only its file name set; every other member keeps its initial value.
Component Named(const std::string& file_name) {
    Component component;
    Assign(component.file_name, S(file_name));
    return component;
}

// Only the first bad name in list order is reported. The message is the name in quotes, then the
// fault, then a final period.
TEST(FirstFileNameProblem, QuotesTheFirstComponentWhoseNameIsNotPlain) {
    struct Case {
        std::vector<std::string> names;
        const char* expected;
    };
    // The third case holds both "../x.zip" and the empty name "". Only the earlier one is quoted.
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
        // An empty list, or one whose names are all plain, gives the empty text.
        EXPECT_EQ(Text(FirstFileNameProblem(list.Items())), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Names and install status

TEST(NameSuffixes, DropOnlyTheExactTrailingWord) {
    // Each function removes one trailing " Library" or " Presets", space included, and matches
    // case exactly.
    struct Case {
        const char* name;
        const char* without_library;
        const char* without_presets;
    };
    // "StringsLibrary" and "Library" have no space before the word, so they stay whole. A doubled
    // suffix loses only its last word.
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
        // FromNullTerminated passes each name as a String, so "" is tested as a zero-length text.
        EXPECT_EQ(Text(WithoutLibrarySuffix(FromNullTerminated(c.name))), c.without_library) << c.name;
        EXPECT_EQ(Text(WithoutPresetsSuffix(FromNullTerminated(c.name))), c.without_presets) << c.name;
    }
}

// A component as the server offers it: its file at the server's address, of `kind` and `version`.
Component Offered(const std::string& file_name, ComponentKind kind, Optional<Version> version = {}) {
    // Builds the offered component on Named, so the rest of its members start at their initial
    // values.
    Component component = Named(file_name);
    AssignFormat(component.url, "https://example.com/files/{}"_s, S(file_name));
    component.kind = kind;
    // Marked known so that the status reflects the kind given, not an unrecognised type.
    component.kind_known = true;
    component.version = version;
    return component;
}

// Each case is a recorded version and an offered one. Offered newer gives Upgrade, equal or older
// gives AlreadyInstalled, and a missing version on either side gives NotInstalled.
TEST(InstalledStatus, PluginsCompareTheServersVersionWithTheRecordedOne) {
    struct Case {
        Optional<Version> recorded;
        Optional<Version> offered;
        InstallStatus expected;
    };
    Version const v2_0_3 {2, 0, 3, {}};
    Version const v2_0_3_beta1 {2, 0, 3, u8(1)};
    Version const v2_0_3_beta2 {2, 0, 3, u8(2)};
    // A beta sorts before the release with the same three numbers, and beta 2 after beta 1. So
    // offering 2.0.3-Beta1 where 2.0.3 is recorded is AlreadyInstalled.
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
    // The plug-in's file is in its folder: only the versions decide.
    std::string const folder = test::TestHomeFolder() + "/installed-status-plugins";
    // The plug-in file exists for every case, so the file check passes and only the version
    // comparison changes the result.
    std::filesystem::create_directories(folder);
    test::WriteText(folder + "/Sabrel.dll", "the plug-in");
    // All three plug-in kinds must give the same answer for each pair of versions.
    for (ComponentKind const kind : {ComponentKind::Vst2_64bit, ComponentKind::Vst2_32bit, ComponentKind::Au}) {
        for (auto const& c : cases) {
            // A fresh configuration for each case, with only the plug-in's version set.
            Sabrel::ConfigFileContent config;
            config.sabrel_version = c.recorded;
            EXPECT_EQ(InstalledStatus(Offered("Sabrel.dll", kind, c.offered), S(folder), config), c.expected)
                << "kind " << (u32)kind << ", recorded "
                << (c.recorded ? Text(FormatVersion(*c.recorded, GeneralPurposeAllocator::Instance())) : "none")
                << ", offered "
                << (c.offered ? Text(FormatVersion(*c.offered, GeneralPurposeAllocator::Instance())) : "none");
        }
    }
}

// One version is recorded for every format of the plug-in: a format counts as installed only where its own item is,
// the file, or for an archive the folder it unpacks to.
TEST(InstalledStatus, APluginCountsOnlyWhereItsFileIs) {
    // Two separate install folders. A plug-in is looked for only in the folder passed with it.
    std::string const base = test::TestHomeFolder() + "/installed-status-plugin-files";
    // `vst64` and `vst32` are the folders passed to InstalledStatus below.
    std::string const vst64 = base + "/vst", vst32 = base + "/vst32";
    std::filesystem::create_directories(vst64 + "/Sabrel Bundle");
    std::filesystem::create_directories(vst32);
    // Only the 64-bit file is written. The 32-bit folder stays empty.
    test::WriteText(vst64 + "/sabrel64.so", "the 64-bit plug-in");
    // A file named like the archive. It counts for nothing, because an archive counts as installed
    // only through the folder it unpacks to.
    test::WriteText(vst64 + "/Packed.zip", "an archive, not what it unpacks to");
    Version const v2_0_4 {2, 0, 4, {}};
    struct Case {
        const char* name;
        Component component;
        std::string folder;
        InstallStatus expected;
    };
    // "Sabrel Bundle.zip" is installed because the folder "Sabrel Bundle" exists, whatever its
    // kind. "Packed.zip" is not, although a file with that exact name is there.
    Case const cases[] = {
        {"the 64-bit plug-in in its folder", Offered("sabrel64.so", ComponentKind::Vst2_64bit, v2_0_4), vst64,
         InstallStatus::AlreadyInstalled},
        {"the 32-bit plug-in never installed", Offered("sabrel32.so", ComponentKind::Vst2_32bit, v2_0_4), vst32,
         InstallStatus::NotInstalled},
        {"the 32-bit plug-in's file only in the 64-bit folder", Offered("sabrel64.so", ComponentKind::Vst2_32bit, v2_0_4),
         vst32, InstallStatus::NotInstalled},
        {"a newer one offered where the older is", Offered("sabrel64.so", ComponentKind::Vst2_64bit, Version {2, 0, 5, {}}),
         vst64, InstallStatus::Upgrade},
        {"a newer one offered where none is", Offered("sabrel32.so", ComponentKind::Vst2_32bit, Version {2, 0, 5, {}}),
         vst32, InstallStatus::NotInstalled},
        {"an archive whose folder is there", Offered("Sabrel Bundle.zip", ComponentKind::Au, v2_0_4), vst64,
         InstallStatus::AlreadyInstalled},
        {"an archive that lies there unpacked never", Offered("Packed.zip", ComponentKind::Vst2_64bit, v2_0_4), vst64,
         InstallStatus::NotInstalled},
        {"a folder that does not exist", Offered("sabrel64.so", ComponentKind::Vst2_64bit, v2_0_4), base + "/none",
         InstallStatus::NotInstalled},
        {"no folder", Offered("sabrel64.so", ComponentKind::Vst2_64bit, v2_0_4), "", InstallStatus::NotInstalled},
    };
    // The recorded version matches every offered 2.0.4. So where 2.0.4 is offered, the item's
    // presence alone decides between AlreadyInstalled and NotInstalled.
    Sabrel::ConfigFileContent config;
    config.sabrel_version = v2_0_4;
    for (auto const& c : cases)
        EXPECT_EQ(InstalledStatus(c.component, S(c.folder), config), c.expected) << c.name;
}

// The folder passed in plays no part here. Libraries are matched against the names in the
// configuration.
TEST(InstalledStatus, LibrariesAreFoundByNameWithoutRegardToCase) {
    Sabrel::ConfigFileContent config;
    // The configuration holds the names without " Library", as shown by "Strings" and "Grand
    // Piano".
    config.AddOrUpdateLibrary("Strings"_s, "/libraries/Strings.lib"_s);
    config.AddOrUpdateLibrary("Grand Piano"_s, "/libraries/Grand Piano.lib"_s);
    // The plug-in's version plays no part for libraries.
    config.sabrel_version = Version {9, 9, 9, {}};
    struct Case {
        const char* file_name;
        InstallStatus expected;
    };
    // Only a single space before "Library" is removed. "Strings  Library" becomes "Strings ",
    // which matches no name. " Library.zip" becomes the empty name, which matches nothing either.
    Case const cases[] = {
        {"Strings Library.zip", InstallStatus::AlreadyInstalled},
        {"STRINGS Library.zip", InstallStatus::AlreadyInstalled},
        {"grand piano Library.zip", InstallStatus::AlreadyInstalled},
        // Named without " Library", as the configuration names it.
        {"Strings.zip", InstallStatus::AlreadyInstalled},
        {"Strings  Library.zip", InstallStatus::NotInstalled},
        {"Brass Library.zip", InstallStatus::NotInstalled},
        {" Library.zip", InstallStatus::NotInstalled},
    };
    // The version offered is below the recorded 9.9.9. It still does not make a library
    // AlreadyInstalled, because only the name is compared.
    for (auto const& c : cases)
        EXPECT_EQ(InstalledStatus(Offered(c.file_name, ComponentKind::Library, Version {1, 0, 0, {}}), "/libraries"_s,
                                  config),
                  c.expected)
            << c.file_name;
}

// Presets have always been looked for in a folder named without " Presets"; the archive "Factory Presets.zip"
// unpacks to "Factory Presets", which counts too. Only a folder counts, and only in the folder given.
TEST(InstalledStatus, PresetsAreInstalledWhenTheirFolderExistsNamedWithOrWithoutPresets) {
    // "Factory" and "Bright Presets" are real folders. "Plain" and "Dark Presets" are files, which
    // never count.
    std::string const presets = test::TestHomeFolder() + "/installed-status-presets";
    std::filesystem::create_directories(presets + "/Factory");
    std::filesystem::create_directories(presets + "/Bright Presets");
    // A file with the very name a folder would have: still NotInstalled.
    test::WriteText(presets + "/Plain", "a file, not a folder");
    test::WriteText(presets + "/Dark Presets", "a file, not a folder");
    Sabrel::ConfigFileContent config;
    // The configuration's presets folder is not where these are looked for: the install folder is.
    config.SetPresetsFolder(S(test::TestHomeFolder() + "/installed-status-other-presets"));
    struct Case {
        const char* file_name;
        std::string folder;
        InstallStatus expected;
    };
    // "Bright.zip" is NotInstalled even though "Bright Presets" exists. Only the folder named
    // exactly after the archive stem, or that stem without " Presets", counts. So "Factory
    // Presets.zip" is found through "Factory".
    Case const cases[] = {
        {"Factory Presets.zip", presets, InstallStatus::AlreadyInstalled},
        {"Factory.zip", presets, InstallStatus::AlreadyInstalled},
        {"Bright Presets.zip", presets, InstallStatus::AlreadyInstalled},
        {"Bright.zip", presets, InstallStatus::NotInstalled},
        {"Other Presets.zip", presets, InstallStatus::NotInstalled},
        {"Plain.zip", presets, InstallStatus::NotInstalled},
        {"Dark Presets.zip", presets, InstallStatus::NotInstalled},
        {"Factory Presets.zip", test::TestHomeFolder() + "/installed-status-other-presets", InstallStatus::NotInstalled},
        {"Factory Presets.zip", "", InstallStatus::NotInstalled},
    };
    // The folder given decides. The configuration's presets folder is not searched, and an empty
    // folder finds nothing.
    for (auto const& c : cases)
        EXPECT_EQ(InstalledStatus(Offered(c.file_name, ComponentKind::Presets), S(c.folder), config), c.expected)
            << c.file_name << " in " << c.folder;
}

} // namespace
