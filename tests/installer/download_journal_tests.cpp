// The journal of a run folder: what it writes reads back the same; cut short at any length, changed into something
// unusable or not there at all, it is no readable journal, and never half of one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hv_libs/core/hv_filesystem.h"
#include "installer/download_journal.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"

using namespace HV;
using HV::test::S;
using HV::test::Text;

namespace fs = std::filesystem;

namespace {

// Builds one journal entry with the fields every test compares. A null version leaves `version`
// empty instead of parsed. The address is derived from the file name, so "Sabrel.dll" gets a url
// ending in "/files/Sabrel.dll?token=abc", which the unusable-member cases below search for word
// for word.
JournaledDownload Download(const std::string& file_name, ComponentKind kind, const char* version, u64 size,
                           const std::string& destination, JournaledState state) {
    JournaledDownload download;
    Assign(download.file_name, S(file_name));
    download.kind = kind;
    if (version) download.version = ParseVersionString(FromNullTerminated(version));
    download.size = size;
    Assign(download.url, S("https://127.0.0.1:8443/files/" + file_name + "?token=abc"));
    Assign(download.destination, S(destination));
    download.state = state;
    return download;
}

// Two downloads of a run: a library part-way, with its validator and checksum, and a plug-in without a version or
// a checksum, finished.
DownloadJournal SampleJournal() {
    DownloadJournal journal;
    journal.owner.id = 4242;
    Assign(journal.owner.start, "0f1e2d3c-boot/123456"_s);
    // The library's size, 5000000000, is above 2^32, so a reader that narrowed sizes to 32 bits
    // would fail the round trip. Its destination is component folder 2, while the plug-in's is
    // folder 0.
    JournaledDownload library = Download("Strings Library.zip", ComponentKind::Library, "1.0.0", 5000000000ull,
                                         "2/Strings Library.zip", JournaledState::PartWay);
    Assign(library.validator, "\"3a2b1c\""_s);
    // The checksum is 64 copies of 'a', the text that the checksum case below replaces with 63
    // digits and a 'g'.
    Assign(library.sha256, S(std::string(64, 'a')));
    journal.downloads.Append(std::move(library));
    JournaledDownload plugin =
        Download("Sabrel.dll", ComponentKind::Vst2_64bit, nullptr, 200000, "0/Sabrel.dll", JournaledState::Finished);
    // Only the finished plug-in records its finished bytes; the part-way library keeps the value
    // Download leaves it with.
    plugin.finished_bytes = 200000;
    journal.downloads.Append(std::move(plugin));
    return journal;
}

// Serializes a freshly built sample and copies it into a std::string, so tests can search, cut and
// edit it as plain text.
std::string SampleText() { return Text(JournalText(SampleJournal(), GeneralPurposeAllocator::Instance())); }

// Compares field by field. The download count is asserted, not just expected, because the loop
// indexes both lists and must not run past the shorter. A version's value is compared only when
// both sides have one, after checking that they agree on having one.
void ExpectSame(const DownloadJournal& read, const DownloadJournal& written) {
    EXPECT_EQ(read.owner.id, written.owner.id);
    EXPECT_EQ(Text(read.owner.start), Text(written.owner.start));
    ASSERT_EQ(read.downloads.size, written.downloads.size);
    for (u64 i = 0; i < read.downloads.size; ++i) {
        SCOPED_TRACE(i);
        JournaledDownload const& a = read.downloads[i];
        JournaledDownload const& b = written.downloads[i];
        EXPECT_EQ(Text(a.file_name), Text(b.file_name));
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.version.HasValue(), b.version.HasValue());
        if (a.version && b.version) {
            EXPECT_TRUE(*a.version == *b.version);
        }
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(Text(a.url), Text(b.url));
        EXPECT_EQ(Text(a.validator), Text(b.validator));
        EXPECT_EQ(Text(a.sha256), Text(b.sha256));
        EXPECT_EQ(Text(a.destination), Text(b.destination));
        EXPECT_EQ(a.state, b.state);
        EXPECT_EQ(a.finished_bytes, b.finished_bytes);
    }
}

// Gives each test an empty folder below the test home, named by `name`. remove_all runs first so
// that a journal left by an earlier run cannot be read by mistake.
std::string FreshFolder(const std::string& name) {
    std::string const folder = test::TestHomeFolder() + "/journal-" + name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

TEST(DownloadJournal, WhatIsWrittenReadsBackTheSameAndNothingElseStaysInTheFolder) {
    DownloadJournal const written = SampleJournal();
    auto const from_text = ReadJournalText(S(SampleText()));
    ASSERT_TRUE(from_text.HasValue()) << SampleText();
    ExpectSame(*from_text, written);

    std::string const folder = FreshFolder("round-trip");
    // The first write creates the file and the second replaces an existing one, so both paths of
    // the writer are read back.
    ASSERT_FALSE(WriteJournal(S(folder), written).HasError());
    // Written again over itself, as every change of the run writes it.
    ASSERT_FALSE(WriteJournal(S(folder), written).HasError());
    auto const from_file = ReadJournal(S(folder));
    ASSERT_TRUE(from_file.HasValue());
    ExpectSame(*from_file, written);
    // Lists every entry left in the folder after the two writes: a temporary file left beside the
    // journal would show up as a second name.
    std::vector<std::string> names;
    for (auto const& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string> {Text(k_journal_file_name)});

    // A fresh folder with no journal file yields no value, not an empty journal.
    EXPECT_FALSE(ReadJournal(S(FreshFolder("none"))).HasValue());
}

// A process killed while the system wrote the file, or a disk that lost its end: whatever length is left, the
// journal is read whole or not at all. Only the line end after the journal may go.
TEST(DownloadJournal, CutShortAtEveryLengthItIsNoReadableJournal) {
    std::string const text = SampleText();
    // `whole` is the length up to and including the last closing brace. Every prefix shorter than
    // that must be rejected; every longer one lacks only part of the trailing line end and must
    // still read.
    size_t const whole = text.rfind('}') + 1;
    std::string const folder = FreshFolder("cut");
    std::string const path = folder + "/" + Text(k_journal_file_name);
    // The loop runs from 0 to the full size inclusive, so both the empty file and the complete
    // text are checked.
    for (size_t length = 0; length <= text.size(); ++length) {
        SCOPED_TRACE(length);
        std::string const cut = text.substr(0, length);
        EXPECT_EQ(ReadJournalText(S(cut)).HasValue(), length >= whole);
        // The file is rewritten each round, so the folder holds exactly the `length` bytes that
        // the text reader was just given, and the two readers are held to the same answer.
        test::WriteText(path, cut);
        auto const read = ReadJournal(S(folder));
        ASSERT_EQ(read.HasValue(), length >= whole);
        // A prefix that reads must equal the whole sample, never a journal with fewer downloads.
        if (read) ExpectSame(*read, SampleJournal());
    }
}

// A journal changed into one that cannot be trusted, member by member, is no readable journal: its destinations
// could otherwise name files outside its folder's component folders, or a download this installer cannot match.
TEST(DownloadJournal, AnUnusableMemberMakesTheWholeJournalUnreadable) {
    std::string const text = SampleText();
    // Each case replaces the first occurrence of `from` in the sample text with `to`. `readable`
    // defaults to false, so only the cases listed with true expect the changed text to read.
    struct Case {
        const char* what;
        std::string from;
        std::string to;
        bool readable = false;
    };
    std::vector<Case> const cases = {
        {"another format", "\"format\": 1", "\"format\": 2"},
        {"a format in words", "\"format\": 1", "\"format\": \"1\""},
        {"no format", "\"format\": 1,", ""},
        {"no owner", "\"owner\"", "\"someone\""},
        {"an owner that is a text", "\"owner\": {", "\"owner\": \"4242\", \"x\": {"},
        {"a negative process id", "\"process_id\": 4242", "\"process_id\": -4242"},
        {"no process start", "\"process_start\": \"0f1e2d3c-boot/123456\"", "\"process_start\": \"\""},
        {"no downloads", "\"downloads\"", "\"uploads\""},
        {"downloads in an object", "\"downloads\": [", "\"downloads\": {\"a\": ["},
        {"a download that is a number", "\"downloads\": [", "\"downloads\": [7, "},
        {"a file name with a folder", "\"file_name\": \"Sabrel.dll\"", "\"file_name\": \"../Sabrel.dll\""},
        {"a destination outside the component folders", "\"destination\": \"0/Sabrel.dll\"",
         "\"destination\": \"../Sabrel.dll\""},
        {"an absolute destination", "\"destination\": \"0/Sabrel.dll\"", "\"destination\": \"/0/Sabrel.dll\""},
        {"a destination that is not an index", "\"destination\": \"0/Sabrel.dll\"",
         "\"destination\": \"x/Sabrel.dll\""},
        {"a destination of another file", "\"destination\": \"0/Sabrel.dll\"",
         "\"destination\": \"0/Strings Library.zip\""},
        {"two downloads in one component folder", "\"destination\": \"0/Sabrel.dll\"",
         "\"destination\": \"2/Sabrel.dll\"", true},
        {"a kind this installer does not know", "\"kind\": \"Library\"", "\"kind\": \"Sampler\""},
        {"an unreadable version", "\"version\": \"1.0.0\"", "\"version\": \"one\""},
        {"a state this installer does not know", "\"state\": \"part-way\"", "\"state\": \"paused\""},
        {"finished without its bytes", "\"bytes\": 200000", "\"count\": 200000"},
        {"a size in words", "\"size\": 200000", "\"size\": \"200000\""},
        {"a negative size", "\"size\": 200000", "\"size\": -200000"},
        {"a checksum that is not 64 hexadecimal digits", std::string(64, 'a'), std::string(63, 'a') + "g"},
        {"no address", "\"url\": \"https://127.0.0.1:8443/files/Sabrel.dll?token=abc\"", "\"url\": \"\""},
        {"a second journal after it", "\n}\n", "\n}\n{}\n"},
        {"words after it", "\n}\n", "\n}\nmore\n"},
        // What this format does not have is passed over: a later installer may add to it.
        {"a member this format does not have", "\"format\": 1,", "\"format\": 1, \"note\": [1, {\"a\": 2}],", true},
        {"a download member this format does not have", "\"state\": \"finished\"",
         "\"state\": \"finished\", \"speed\": 3.5", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string changed = text;
        size_t const at = changed.find(c.from);
        // Asserting that `from` is found makes a change in the writer's spelling, such as its
        // spacing after colons, fail here instead of quietly testing the unchanged text.
        ASSERT_NE(at, std::string::npos) << c.from << " in\n" << text;
        changed.replace(at, c.from.size(), c.to);
        EXPECT_EQ(ReadJournalText(S(changed)).HasValue(), c.readable) << changed;
    }
    // One destination twice: the plug-in's record made the library's.
    std::string twice = text;
    std::string const library_destination = "\"destination\": \"2/Strings Library.zip\"";
    // Changing both the plug-in's file name and its destination keeps that record consistent with
    // itself, unlike the "destination of another file" case. The only fault left is that two
    // downloads share one destination.
    for (std::string const from : {"\"file_name\": \"Sabrel.dll\"", "\"destination\": \"0/Sabrel.dll\""}) {
        size_t const at = twice.find(from);
        ASSERT_NE(at, std::string::npos);
        // The replacement is chosen by which of the two needles is being replaced: the file name
        // gets the library's name, and the destination gets the library's destination.
        twice.replace(at, from.size(), from.find("file_name") != std::string::npos
                                           ? "\"file_name\": \"Strings Library.zip\""
                                           : library_destination);
    }
    EXPECT_FALSE(ReadJournalText(S(twice)).HasValue()) << twice;
    // Empty text, text of only whitespace, JSON of another shape and text that is no JSON are each
    // rejected.
    for (std::string const other : {"", "   \n", "[]", "{}", "null", "not json"})
        EXPECT_FALSE(ReadJournalText(S(other)).HasValue()) << other;
}

// The cases show that the name matches exactly and with case, and that a temporary is the name, a
// dot, a non-empty run of hexadecimal digits in either letter case, and ".tmp". So "A0" counts,
// while "x1", an empty run or no run at all do not.
TEST(DownloadJournal, ItsFileAndItsTemporariesAreKnownByName) {
    struct Case {
        std::string name;
        bool journal;
    };
    Case const cases[] = {
        {"journal.json", true},
        {"journal.json.9e3779b97f4a7c15.tmp", true},
        {"journal.json.A0.tmp", true},
        {"journal.json.tmp", false},
        {"journal.json..tmp", false},
        {"journal.json.x1.tmp", false},
        {"journal.json.1", false},
        {"Journal.json", false},
        {"my journal.json", false},
        {"journal.json.download", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(IsJournalFileName(S(c.name)), c.journal) << c.name;
}

TEST(DownloadJournal, TheDestinationIsTheComponentsIndexAndItsFileName) {
    // The destination is the decimal index, a slash and the file name unchanged, spaces included.
    // These are the forms used by the sample journal's destinations.
    EXPECT_EQ(Text(JournalDestination(0, "Sabrel.dll"_s, GeneralPurposeAllocator::Instance())), "0/Sabrel.dll");
    EXPECT_EQ(Text(JournalDestination(12, "Strings Library.zip"_s, GeneralPurposeAllocator::Instance())),
              "12/Strings Library.zip");
}

} // namespace
