// Tests of the path rules that depend on the running platform, on POSIX systems.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "hv_libs/core/hv_path.h"

namespace HV {
void PrintTo(String text, std::ostream* out) { *out << '"' << std::string(text.data, text.size) << '"'; }
void PrintTo(AbsolutePath path, std::ostream* out) { PrintTo(path.Text(), out); }
} // namespace HV

using namespace HV;

namespace {

constexpr auto k_unix = PathFormat::Unix;

// The running platform's format is the Unix one.
TEST(Path, AutomaticIsTheRunningPlatformsFormat) {
    EXPECT_EQ(platform::NativePathFormat(), k_unix);
    EXPECT_TRUE(Path::IsAbsolute("/file.txt"_s, PathFormat::Automatic));
    EXPECT_FALSE(Path::IsAbsolute("C:/file.txt"_s, PathFormat::Automatic));
    EXPECT_EQ(Path::Directory("/a/b"_s, PathFormat::Automatic), "/a"_s);
    // A person sees and types paths as the system keeps them.
    EXPECT_EQ(Format("{}"_s, Path::Displayed("/home/ana/.vst"_s)).Items(), "/home/ana/.vst"_s);
    DynamicString typed("/home/ana/Presets\\x"_s);
    Path::ConvertFromDisplayForm(typed);
    EXPECT_EQ(typed.Items(), "/home/ana/Presets\\x"_s);

    auto const created = AbsolutePath::Create("/user/foo/bar"_s);
    ASSERT_TRUE(created.HasValue());
    EXPECT_EQ(*created, "/user/foo/bar"_ap);
    EXPECT_EQ(String(*created), "/user/foo/bar"_s);
    EXPECT_FALSE(AbsolutePath::Create("relative/file.txt"_s).HasValue());
    EXPECT_FALSE(AbsolutePath::Create(""_s).HasValue());
}

// A backslash is an ordinary character of a name here: a folder whose name ends with one still gets a "/"
// before the joined name, or the name would land beside the folder instead of in it.
TEST(Path, JoinAppendAfterABackslashInAFolderName) {
    struct Case {
        String folder, expected;
    };
    Case const cases[] = {
        {"/home/u/Presets\\"_s, "/home/u/Presets\\/file.txt"_s},
        {"/home/u/Presets\\/"_s, "/home/u/Presets\\/file.txt"_s},
        {"\\"_s, "\\/file.txt"_s},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.folder.data, c.folder.size));
        for (PathFormat const format : {k_unix, PathFormat::Automatic}) {
            DynamicString path(c.folder);
            Path::JoinAppend(path, "file.txt"_s, format);
            EXPECT_EQ(path.Items(), c.expected);
            EXPECT_EQ(Path::Directory(path.Items(), format), Path::TrimDirectorySeparatorsEnd(c.folder, format));
        }
    }
}

} // namespace
