// Tests of hv_file: opening, writing, sizes and reading whole files, with their errors, in real folders.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "hv_libs/core/hv_file.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"

namespace HV {
namespace {

namespace fs = std::filesystem;

using test::S;
using test::Text;
using test::WriteText;
using test::ReadText;
using test::ExpectContext;

// Each test here works in a folder set up by test::FolderTest with the prefix "file-".
class FileTest : public test::FolderTest {
  protected:
    FileTest() : FolderTest("file-") {}
};

// Each failing open must return an error and create nothing in the folder. Failures found before
// any system call, such as invalid UTF-8 in the path or mode, carry no operation name, so their
// context is not checked.
TEST_F(FileTest, OpenFailuresAreReturnedAndOpenNothing) {
    fs::create_directory(At("a folder"));
    struct Case {
        const char* description;
        std::string path;
        String mode;
        ErrorCode expected;
        std::string operation; // empty when no call is made
    };
    // The call named in the context differs by platform, so the expected name is chosen per
    // platform.
    std::string const open_call = test::ByPlatform("fopen", "_wfopen_s");
    // Opening a folder is not mapped to a library type; it comes back as the raw errno code
    // EISDIR.
    Case const cases[] = {
        {"missing file for reading", At("missing.bin"), "rb"_s, {HVErrorType::DoesNotExist, nullptr}, open_call},
        {"missing parent for writing", At("no/such/file.bin"), "wb"_s, {HVErrorType::DoesNotExist, nullptr}, open_call},
        {"a folder for reading", At("a folder"), "rb"_s, {EISDIR, &errno_error_category, nullptr}, open_call},
        {"a folder for writing", At("a folder"), "wb"_s, {EISDIR, &errno_error_category, nullptr}, open_call},
        {"path that is not UTF-8", At("bad\xC3\x28.bin"), "wb"_s, {HVErrorType::TextEncodingInvalid, nullptr}, ""},
        {"mode that is not UTF-8", At("fine.bin"), "w\xFF"_s, {HVErrorType::TextEncodingInvalid, nullptr}, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        auto file = OpenFile(S(c.path), c.mode);
        ASSERT_TRUE(file.HasError());
        EXPECT_EQ(file.Error(), c.expected);
        if (!c.operation.empty()) ExpectContext(file.Error(), c.operation, "hv_libs/core/hv_file");
    }
    // The refused paths created nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator {}), 1);
}

TEST_F(FileTest, WrittenBytesReadBackWhole) {
    std::string const path = At("data.bin");
    // Adding i / 255 shifts the i * 7 pattern once every 255 bytes, so 256-byte blocks do not
    // repeat exactly. For example, i = 255 gives 1785 + 1 = 1786, which is stored as 250.
    std::string content(100000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + i / 255);
    {
        // The inner scope ends the File's life before the file is read back.
        auto file = OpenFile(S(path), "wb"_s);
        ASSERT_FALSE(file.HasError());
        auto written = file.Value().Write(S(content));
        ASSERT_FALSE(written.HasError());
        EXPECT_EQ(written.Value(), content.size());
        // Writing an empty span succeeds and reports 0 bytes.
        auto nothing = file.Value().Write({});
        ASSERT_FALSE(nothing.HasError());
        EXPECT_EQ(nothing.Value(), 0u);
    }
    test::CountingAllocator allocator;
    {
        auto read = ReadEntireFile(S(path), allocator);
        ASSERT_FALSE(read.HasError());
        EXPECT_EQ(read.Value().allocator, &allocator);
        EXPECT_EQ(Text(read.Value().Items()), content);
    }
    // A live_blocks count of 0 shows that the read result gave its memory back to the allocator it
    // was given when it went out of scope.
    EXPECT_EQ(allocator.live_blocks, 0);
}

// ReadText reads the file through a separate stream right after each Write, so finding the text
// already there means Write does not hold it back. The "wt" mode makes line ends follow the
// platform's text mode.
TEST_F(FileTest, EveryWriteReachesTheFileBeforeItReturns) {
    std::string const path = At("log.txt");
    auto file = OpenFile(S(path), "wt"_s);
    ASSERT_FALSE(file.HasError());
    std::string const end = test::TextModeLineEnd();
    ASSERT_FALSE(file.Value().Write("first line\n"_s).HasError());
    EXPECT_EQ(ReadText(path), "first line" + end);
    ASSERT_FALSE(file.Value().Write("second line\n"_s).HasError());
    EXPECT_EQ(ReadText(path), "first line" + end + "second line" + end);
}

TEST_F(FileTest, ReadFromStartReturnsWhatThereIs) {
    std::string const path = At("ten.txt");
    WriteText(path, "0123456789");
    struct Case {
        u64 size;
        std::string expected;
    };
    // Sizes above the 10 bytes return only what exists, and 0 returns an empty result. Asking for
    // 10 after 4 shows that reading starts over from the beginning.
    Case const cases[] = {{0, ""}, {4, "0123"}, {10, "0123456789"}, {1000, "0123456789"}};
    auto file = OpenFile(S(path), "rb"_s);
    ASSERT_FALSE(file.HasError());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.size);
        // Reading always starts over, wherever the previous read stopped.
        auto read = file.Value().ReadFromStart(c.size, DefaultAllocator());
        ASSERT_FALSE(read.HasError());
        EXPECT_EQ(read.Value().size, c.expected.size());
        EXPECT_EQ(Text(read.Value().Items()), c.expected);
    }
}

TEST_F(FileTest, FileSizeLeavesThePositionAtTheStart) {
    struct Case {
        std::string content;
        u64 expected;
    };
    Case const cases[] = {{"", 0}, {"abc", 3}, {std::string(70000, 'x'), 70000}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        std::string const path = At("sized.bin");
        WriteText(path, c.content);
        // "r+b" opens without truncating, so the "Z" replaces the first byte. For the empty case
        // it becomes the file's only byte, which is still index 0.
        auto file = OpenFile(S(path), "r+b"_s);
        ASSERT_FALSE(file.HasError());
        auto size = file.Value().FileSize();
        ASSERT_FALSE(size.HasError());
        EXPECT_EQ(size.Value(), c.expected);
        // The next write lands at the start, not at the end where the size was measured.
        ASSERT_FALSE(file.Value().Write("Z"_s).HasError());
        EXPECT_EQ(ReadText(path)[0], 'Z');
    }
}

TEST_F(FileTest, SizesBeyondFourGigabytesAreExact) {
    std::string const path = At("sparse.bin");
    // 5 << 30 plus 3 is 5368709123 bytes. Any cut to 32 bits would give 1073741827 instead, so the
    // exact comparison catches it.
    u64 const size = (5ull << 30) + 3;
    WriteText(path, "");
    fs::resize_file(path, size);
    auto file = OpenFile(S(path), "rb"_s);
    ASSERT_FALSE(file.HasError());
    auto measured = file.Value().FileSize();
    ASSERT_FALSE(measured.HasError());
    EXPECT_EQ(measured.Value(), size);
}

// The file is opened "wb" and so cannot be read, and the read fails with FailedReadingFile and an
// empty operation name. It still rewinds, which is why "KE" overwrites "ke" and leaves "KEpt".
TEST_F(FileTest, AFailedReadLeavesTheFileUsable) {
    std::string const path = At("write-only.bin");
    auto file = OpenFile(S(path), "wb"_s);
    ASSERT_FALSE(file.HasError());
    ASSERT_FALSE(file.Value().Write("kept"_s).HasError());
    auto read = file.Value().ReadFromStart(4, DefaultAllocator());
    ASSERT_TRUE(read.HasError());
    EXPECT_EQ(read.Error(), HVErrorType::FailedReadingFile);
    ExpectContext(read.Error(), "", "hv_libs/core/hv_file");
    // Reading rewound to the start, so this write replaces the first bytes.
    auto written = file.Value().Write("KE"_s);
    ASSERT_FALSE(written.HasError());
    EXPECT_EQ(ReadText(path), "KEpt");
}

TEST_F(FileTest, AFullDiskFailsTheWrite) {
    // /dev/full opens without error, but writes to it fail with ENOSPC. The error stays in the
    // errno category, and only the source unit in its context is checked.
    auto file = OpenFile("/dev/full"_s, "wb"_s);
    ASSERT_FALSE(file.HasError());
    auto written = file.Value().Write("does not fit"_s);
    ASSERT_TRUE(written.HasError());
    EXPECT_EQ(written.Error(), (ErrorCode {ENOSPC, &errno_error_category, nullptr}));
    EXPECT_NE(std::string(written.Error().context).find("hv_libs/core/hv_file"), std::string::npos);
}

// Both move construction and move assignment hand over the stream, and the moved-from File reports
// not open. Writes through second and then third land in the same file in order, giving "still
// open!".
TEST_F(FileTest, AMovedFileOwnsTheStream) {
    std::string const path = At("moved.txt");
    auto opened = OpenFile(S(path), "wb"_s);
    ASSERT_FALSE(opened.HasError());
    File first = opened.ReleaseValue();
    File second = std::move(first);
    EXPECT_FALSE(first.IsOpen());
    ASSERT_TRUE(second.IsOpen());
    ASSERT_FALSE(second.Write("still open"_s).HasError());
    File third;
    third = std::move(second);
    EXPECT_FALSE(second.IsOpen());
    ASSERT_FALSE(third.Write("!"_s).HasError());
    EXPECT_EQ(ReadText(path), "still open!");
}

} // namespace
} // namespace HV
