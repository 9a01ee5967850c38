// Unpacking zip archives: which addresses name one, where the entries go, what is refused, and the message of
// every failure. The archives are real, written by Python's zipfile (tests/installer/make_test_zip.py), and
// unpacked into real temporary folders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_path.h"
#include "installer/archive_extraction.h"
#include "tests/installer/installer_test_support.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"

using namespace HV;
using HV::test::ReadText;
using HV::test::S;
using HV::test::Text;
using HV::test::WriteText;
namespace fs = std::filesystem;
using installer_test::Entry;
using installer_test::RunZipScript;
using installer_test::WriteZip;

namespace {

// `path` below `base` with "/" between its parts, as UTF-8: the form the tables write names in.
std::string RelativeText(const fs::path& path, const fs::path& base) {
    auto const text = fs::relative(path, base).generic_u8string();
    return std::string(text.begin(), text.end());
}

std::string ReadPath(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(IsZipUrl, NamesAZipOnlyByTheLastPieceFromItsFirstDot) {
    struct Case {
        const char* url;
        bool expected;
    };
    Case const cases[] = {
        {"https://example.com/files/Strings.zip", true},
        {"https://example.com/files/Strings.zip?ticket=1&size=2", true},
        // A query may itself hold a "/" or ".zip": the address ends at the first "?".
        {"https://example.com/files/Strings.zip?next=/a/b.exe", true},
        {"https://example.com/files/Strings.exe?name=x.zip", false},
        {"https://example.com/files/Strings.ZIP", false},
        {"https://example.com/files/Strings.tar.zip", false},
        {"https://example.com/files/Strings", false},
        {"https://example.com/files/folder.zip/", false},
        {"https://example.com/v1.2/Strings", false},
        {"https://example.com/files/Strings.zipx", false},
        {"Strings.zip", true},
        {".zip", true},
        {"", false},
    };
    for (auto const& c : cases) EXPECT_EQ(IsZipUrl(FromNullTerminated(c.url)), c.expected) << c.url;
}

// ---------------------------------------------------------------------------------------------------------
// Unpacking

// Bytes that do not compress and do not repeat within a chunk, so a chunk written twice or out of order shows.
std::string Pattern(size_t size, unsigned seed) {
    std::string out(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = (char)(x >> 24);
    }
    return out;
}

// A fresh folder per test: <root>/Downloads/Strings Library.zip is the download, <root>/Downloads/Strings
// Library the unpack folder.
class ArchiveExtractionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = HV::test::TestHomeFolder() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root);
        fs::create_directories(root + "/Downloads");
        zip = root + "/Downloads/Strings Library.zip";
        unpack = root + "/Downloads/Strings Library";
        component.file_name = DynamicString("Strings Library.zip"_s);
        component.url = DynamicString("https://example.com/files/Strings%20Library.zip"_s);
        component.download_path = DynamicString(S(zip));
        component.install_source = DynamicString(S(zip));
    }
    void TearDown() override { fs::remove_all(root); }

    bool Extract() { return ExtractArchive(component, message); }

    // Every item under the root (links not followed), as paths relative to it.
    std::set<std::string> Items() const {
        std::set<std::string> items;
        for (auto const& item : fs::recursive_directory_iterator(root))
            items.insert(RelativeText(item.path(), root));
        return items;
    }
    bool AnyLink() const {
        for (auto const& item : fs::recursive_directory_iterator(root))
            if (item.is_symlink()) return true;
        return false;
    }

    std::string root;
    std::string zip;
    std::string unpack;
    Component component;
    DynamicString message;
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

constexpr char k_information[] =
    "There is an error with the zip file for Strings Library. The installer failed to extract file information, ";

TEST_F(ArchiveExtractionTest, UnpacksOrRefusesEachArchive) {
    std::string const big_stored = Pattern(3 * k_archive_chunk_size + 17, 1);
    std::string const big_deflated = Pattern(2 * k_archive_chunk_size + 5, 2) + std::string(300000, 'a');
    struct Case {
        const char* title;
        std::vector<Entry> entries;
        // Empty when the archive unpacks. Otherwise the message, or its start when `fragment` is set; {root}
        // and {unpack} stand for the folders.
        std::string message;
        // Part of a text that is not ours (libarchive's, the file system's) that the message must hold.
        std::string fragment;
        // The files under the unpack folder afterwards, with their content.
        std::map<std::string, std::string> files;
    };
    std::vector<Case> const cases = {
        {"a folder entry and a file in it land in the folder named after the download",
         {{"Strings Library/", "", "folder"}, {"Strings Library/a.bin", "abc"}},
         "",
         "",
         {{"Strings Library/a.bin", "abc"}}},
        {"an empty entry is an empty file; folders are made for a file without a folder entry",
         {{"empty.txt", ""}, {"deep/er/than/that/b.txt", "b", "file", "stored"}},
         "",
         "",
         {{"empty.txt", ""}, {"deep/er/than/that/b.txt", "b"}}},
        {"stored and deflated entries larger than a chunk keep every byte",
         {{"stored.bin", big_stored, "file", "stored"}, {"deflated.bin", big_deflated}},
         "",
         "",
         {{"stored.bin", big_stored}, {"deflated.bin", big_deflated}}},
        // libarchive turns backslashes into slashes only in names without a slash, so these names mix both.
        {"a backslash separates folders; a name that stays inside is written there",
         {{"dir/sub\\b.txt", "b"}, {"./dot.txt", "d"}},
         "",
         "",
         {{"dir/sub/b.txt", "b"}, {"dot.txt", "d"}}},
        {"a UTF-8 name is written as it is, whatever the thread's locale",
         {{"caf\xc3\xa9/\xc3\xbc.txt", "u"}},
         "",
         "",
         {{"caf\xc3\xa9/\xc3\xbc.txt", "u"}}},
        {"a name starting with ../",
         {{"first.txt", "1"}, {"../evil.txt", "x"}},
         std::string(k_information) +
             "index 1: the entry \"../evil.txt\" is refused: its name leads out of its folder with \"..\"",
         "",
         {{"first.txt", "1"}}},
        {"a .. component deeper in the name",
         {{"a/../../evil.txt", "x"}},
         std::string(k_information) +
             "index 0: the entry \"a/../../evil.txt\" is refused: its name leads out of its folder with \"..\"",
         "",
         {}},
        {"backslashes around ..",
         {{"a/b\\..\\..\\evil.txt", "x"}},
         std::string(k_information) +
             "index 0: the entry \"a/b\\..\\..\\evil.txt\" is refused: its name leads out of its folder with \"..\"",
         "",
         {}},
        {"a .. followed by a space, which Windows reads as ..",
         {{"a/.. /.. /evil.txt", "x"}},
         std::string(k_information) +
             "index 0: the entry \"a/.. /.. /evil.txt\" is refused: its name leads out of its folder with \"..\"",
         "",
         {}},
        // The test folder's own absolute form: on Windows it starts with its drive.
        {"an absolute name",
         {{"{root}/abs-evil.txt", "x"}},
         std::string(k_information) + "index 0: the entry \"{root}/abs-evil.txt\" is refused: its name " +
             (platform::NativePathFormat() == PathFormat::Windows ? "starts with a drive letter" : "is an absolute path"),
         "",
         {}},
        {"an absolute name with a backslash",
         {{"\\x/abs-evil.txt", "x"}},
         std::string(k_information) +
             "index 0: the entry \"\\x/abs-evil.txt\" is refused: its name is an absolute path",
         "",
         {}},
        {"a drive letter with a separator",
         {{"C:/evil.txt", "x"}},
         std::string(k_information) +
             "index 0: the entry \"C:/evil.txt\" is refused: its name starts with a drive letter",
         "",
         {}},
        {"a drive-relative name",
         {{"z:evil.txt", "x"}},
         std::string(k_information) +
             "index 0: the entry \"z:evil.txt\" is refused: its name starts with a drive letter",
         "",
         {}},
        {"a link entry, and a file written through it",
         {{"link", "{root}", "link"}, {"link/evil.txt", "x"}},
         std::string(k_information) +
             "index 0: the entry \"link\" is refused: it is a link, which the installer does not create",
         "",
         {}},
        {"a damaged stored entry fails its CRC check",
         {{"good.txt", "fine"}, {"bad.bin", Pattern(1000, 3), "file", "stored", true}},
         "There is an error with the zip file for Strings Library. The installer failed to extract file data, "
         "index 1: ",
         "CRC",
         {{"good.txt", "fine"}}},
        {"a file where a folder is needed",
         {{"x", "file"}, {"x/y.txt", "y"}},
         "Failed to create folder \"{unpack/x}\": ",
         "",
         {{"x", "file"}}},
        {"a folder where a file is to be written",
         {{"x/", "", "folder"}, {"x", "file"}},
         "Failed to write file \"{unpack/x}\": ",
         "",
         {}},
    };

    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        fs::remove_all(unpack);
        fs::remove(zip);
        std::vector<Entry> entries = c.entries;
        for (auto& e : entries) e.name = Replace(e.name, "{root}", root), e.data = Replace(e.data, "{root}", root);
        ASSERT_TRUE(WriteZip(zip, entries));
        std::set<std::string> const before = Items();

        bool const ok = Extract();
        EXPECT_EQ(Text(component.install_source), unpack);
        std::string const expected = Replace(Replace(c.message, "{root}", root), "{unpack/x}", test::Displayed(unpack + "/x"));
        if (expected.empty()) {
            EXPECT_TRUE(ok) << Text(message);
        } else {
            EXPECT_FALSE(ok);
            std::string const text = Text(message);
            if (c.fragment.empty() && expected.back() != ' ') {
                EXPECT_EQ(text, expected);
            } else {
                EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
                EXPECT_GT(text.size(), expected.size()) << "the reason is missing";
                EXPECT_NE(text.find(c.fragment, expected.size()), std::string::npos) << text;
            }
        }

        // Nothing appears outside the unpack folder, and no link anywhere.
        for (auto const& item : Items()) {
            if (!before.contains(item)) {
                EXPECT_EQ(item.rfind("Downloads/Strings Library", 0), 0u) << "written outside: " << item;
            }
        }
        EXPECT_FALSE(AnyLink());

        std::map<std::string, std::string> files;
        if (fs::exists(unpack))
            for (auto const& item : fs::recursive_directory_iterator(unpack))
                if (item.is_regular_file()) files[RelativeText(item.path(), unpack)] = ReadPath(item.path());
        // The entry that failed may leave part of its data; the caller's clean-up deletes the folder.
        if (!expected.empty()) std::erase_if(files, [&](auto const& f) { return !c.files.contains(f.first); });
        EXPECT_EQ(files.size(), c.files.size());
        for (auto const& [path, content] : c.files) {
            EXPECT_TRUE(files.contains(path)) << path;
            EXPECT_TRUE(files[path] == content) << path << ": " << files[path].size() << " bytes, " << content.size()
                                                << " expected";
        }
    }
}

// libarchive's seekable reader does not recognise an archive that holds nothing but its end record. No
// component is such an archive; the user gets the reader's words and no folder.
TEST_F(ArchiveExtractionTest, AnArchiveWithoutEntriesIsNotRecognised) {
    ASSERT_TRUE(WriteZip(zip, {}));
    EXPECT_FALSE(Extract());
    EXPECT_EQ(Text(message), "There is an error with the zip file for Strings Library. The installer could not start "
                             "decompressing the file: Unrecognized archive format");
    EXPECT_FALSE(fs::exists(unpack));
}

TEST_F(ArchiveExtractionTest, AFileTooShortForAZipFailsAtTheStart) {
    // The first 21 bytes of an end record: one byte short of the smallest archive.
    WriteText(zip, std::string("PK\x05\x06", 4) + std::string(17, '\0'));
    EXPECT_FALSE(Extract());
    EXPECT_EQ(Text(message), "There is an error with the zip file for Strings Library. The installer could not start "
                             "decompressing the file: Unrecognized archive format");
    EXPECT_FALSE(fs::exists(unpack));
}

TEST_F(ArchiveExtractionTest, AMissingDownloadCannotBeRead) {
    EXPECT_FALSE(Extract());
    std::string const start = "Failed to read the zip file \"" + test::Displayed(zip) + "\": ";
    std::string const text = Text(message);
    EXPECT_EQ(text.substr(0, start.size()), start) << text;
    EXPECT_GT(text.size(), start.size());
    EXPECT_FALSE(fs::exists(unpack));
}

TEST_F(ArchiveExtractionTest, AFileInTheWayOfTheUnpackFolder) {
    ASSERT_TRUE(WriteZip(zip, {{"a.txt", "a"}}));
    WriteText(unpack, "in the way");
    EXPECT_FALSE(Extract());
    std::string const start = "Failed to create folder \"" + test::Displayed(unpack) + "\": ";
    EXPECT_EQ(Text(message).substr(0, start.size()), start) << Text(message);
    EXPECT_EQ(ReadText(unpack), "in the way");
}

// The size an archive unpacks to comes from its directory: the entries' unpacked sizes, whatever their method,
// and nothing is unpacked or checked to find it. An archive that cannot be read that far has no size.
TEST_F(ArchiveExtractionTest, UnpackedSizeAddsUpTheEntriesWithoutUnpackingThem) {
    struct Case {
        const char* title;
        // Nothing written for a missing download.
        std::optional<std::vector<Entry>> entries;
        std::optional<u64> size;
    };
    std::vector<Case> const cases = {
        {"stored and deflated entries in a folder",
         std::vector<Entry> {{"Strings Library/", "", "folder"},
                             {"Strings Library/Cello.wav", Pattern(70000, 3), "file", "stored"},
                             {"Strings Library/Violin.wav", std::string(300000, 'v')}},
         370000},
        {"only a folder and an empty file", std::vector<Entry> {{"S/", "", "folder"}, {"S/empty.txt", ""}}, 0},
        {"a damaged entry, measured but not unpacked",
         std::vector<Entry> {{"a.bin", Pattern(1000, 4), "file", "stored", true}}, 1000},
        {"no entries, which the reader does not recognise", std::vector<Entry> {}, std::nullopt},
        {"a missing download", std::nullopt, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        fs::remove(zip);
        if (c.entries) {
            ASSERT_TRUE(WriteZip(zip, *c.entries));
        }
        auto const size = ArchiveUnpackedSize(S(zip));
        EXPECT_EQ(size.HasValue(), c.size.has_value());
        if (size.HasValue() && c.size) {
            EXPECT_EQ(size.Value(), *c.size);
        }
        EXPECT_FALSE(fs::exists(unpack));
    }
    WriteText(zip, "not an archive at all");
    EXPECT_FALSE(ArchiveUnpackedSize(S(zip)).HasValue());
}

// An archive over 4 GiB: its first entry is larger than 32 bits can count and the second starts beyond 4 GiB,
// so both the sizes and the offsets come from the zip64 records. The archive is sparse, but the unpacked entry
// takes its full size on disk.
TEST_F(ArchiveExtractionTest, AZip64ArchiveOver4GiBUnpacks) {
    constexpr u64 big = (u64(4) << 30) + (1 << 20) + 5;
    auto const space = fs::space(root);
    if (space.available < big + (u64(1) << 30)) {
        GTEST_SKIP() << "needs " << ((big >> 20) + 1024) << " MiB free in " << root << ", has "
                     << (space.available >> 20) << " MiB";
    }
    ASSERT_TRUE(RunZipScript({"zip64", HV::test::platform::ServerPath(zip), std::to_string(big)}));
    ASSERT_GT(fs::file_size(zip), u64(4) << 30);
    auto const size = ArchiveUnpackedSize(S(zip));
    ASSERT_TRUE(size.HasValue());
    EXPECT_EQ(size.Value(), big + 18);

    EXPECT_TRUE(Extract()) << Text(message);
    EXPECT_EQ(fs::file_size(unpack + "/big.bin"), big);
    EXPECT_EQ(ReadText(unpack + "/after.txt"), "after the big one\n");
    // Zeros at the start, across the 4 GiB mark and at the end.
    std::ifstream in(unpack + "/big.bin", std::ios::binary);
    for (u64 offset : {u64(0), (u64(4) << 30) - 512, big - 1024}) {
        std::string bytes(1024, 'x');
        in.seekg((std::streamoff)offset);
        in.read(bytes.data(), (std::streamsize)bytes.size());
        EXPECT_EQ(bytes, std::string(1024, '\0')) << offset;
    }
}

} // namespace
