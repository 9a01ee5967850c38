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

    auto const created = AbsolutePath::Create("/user/foo/bar"_s);
    ASSERT_TRUE(created.HasValue());
    EXPECT_EQ(*created, "/user/foo/bar"_ap);
    EXPECT_EQ(String(*created), "/user/foo/bar"_s);
    EXPECT_FALSE(AbsolutePath::Create("relative/file.txt"_s).HasValue());
    EXPECT_FALSE(AbsolutePath::Create(""_s).HasValue());
}

} // namespace
