// Files in use on Linux: an installation over a plug-in or a sample that a program has open and mapped asks nothing
// and replaces it by rename, so the program keeps reading the bytes it had while the path has the new ones.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/installer/files_in_use_test_support.h"

using namespace HV;
using files_in_use_test::k_held_files;
using files_in_use_test::VersionContent;

namespace {

// A program's hold on a file, as a DAW has a plug-in it loaded or a sample it streams: the file open and mapped.
class OpenAndMapped {
  public:
    explicit OpenAndMapped(const std::string& path) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat info {};
        fstat(fd, &info);
        size = (size_t)info.st_size;
        void* const mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED) mapping = (const char*)mapped;
    }
    ~OpenAndMapped() {
        if (mapping) munmap((void*)mapping, size);
        if (fd >= 0) close(fd);
    }
    OpenAndMapped(const OpenAndMapped&) = delete;
    OpenAndMapped& operator=(const OpenAndMapped&) = delete;

    std::string Mapped() const { return mapping ? std::string(mapping, size) : std::string(); }
    std::string Read() const {
        std::string content(size, '\0');
        ssize_t const got = pread(fd, content.data(), size, 0);
        content.resize(got > 0 ? (size_t)got : 0);
        return content;
    }
    // The links the held file has left in the file system: 0 once another file has taken its name.
    nlink_t Links() const {
        struct stat info {};
        fstat(fd, &info);
        return info.st_nlink;
    }

    int fd = -1;
    size_t size = 0;
    const char* mapping = nullptr;
};

class FilesInUsePosixTest : public files_in_use_test::InstallOverTest {};

// Whether replaced in place (written over, or cut short and written) or by rename, the path would show the new bytes;
// only a rename leaves the holder's mapping and reads with the old ones, and its file without a name. An install
// folder on another file system than Downloads is filled by a copy beside the file, renamed over it.
TEST_F(FilesInUsePosixTest, AHeldFileIsReplacedByRenameAndItsHolderKeepsTheOldBytes) {
    test::TemporaryFolder const other_file_system("files-in-use-", "/dev/shm");
    ASSERT_FALSE(other_file_system.path.empty());
    struct Place {
        const char* description;
        std::string folder;
    };
    std::vector<Place> places = {{"beside Downloads", folder + "/beside"}};
    bool const other_is_other = !test::OnSameFileSystem(test::TestHomeFolder(), "/dev/shm");
    if (other_is_other) places.push_back({"on another file system", other_file_system.path});

    for (auto const& held : k_held_files) {
        for (auto const& place : places) {
            SCOPED_TRACE(std::string(held.description) + ", " + place.description);
            installer_test::ResetProcessState();
            installer_test::PlaceEveryKindBelow(folder);
            Serve(1);
            std::string const kind_folder = place.folder + "/" + std::to_string((u32)held.kind);
            std::string const path = InstallFirstVersion(held, kind_folder);
            std::string const name = std::filesystem::path(path).filename().string();
            std::string const old_bytes = VersionContent(name, 1);
            ASSERT_EQ(test::ReadText(path), old_bytes);

            OpenAndMapped const holder(path);
            ASSERT_GE(holder.fd, 0);
            ASSERT_NE(holder.mapping, nullptr);
            Serve(2);
            files_in_use_test::QuestionAnswerer const window(installer, [](const std::string& text, int) {
                ADD_FAILURE() << "asked: " << text;
                return FilesInUseAnswer::Cancel;
            });
            ASSERT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(installer_test::Errors());

            EXPECT_EQ(test::ReadText(path), VersionContent(name, 2));
            EXPECT_TRUE(holder.Mapped() == old_bytes) << "the mapping shows other bytes";
            EXPECT_TRUE(holder.Read() == old_bytes) << "the open file reads other bytes";
            EXPECT_EQ(holder.Links(), 0u) << "the held file still has a name";
        }
    }
    if (!other_is_other) GTEST_SKIP() << "/dev/shm and the test home are on one file system here";
}

} // namespace
