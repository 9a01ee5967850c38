// Tests of the path rules that depend on the running platform, on Windows.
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

// The running platform's format is the Windows one.
TEST(Path, AutomaticIsTheRunningPlatformsFormat) {
    EXPECT_EQ(platform::NativePathFormat(), PathFormat::Windows);
    EXPECT_TRUE(Path::IsAbsolute("C:/file.txt"_s, PathFormat::Automatic));
    EXPECT_TRUE(Path::IsAbsolute("\\\\server\\share"_s, PathFormat::Automatic));
    EXPECT_FALSE(Path::IsAbsolute("/file.txt"_s, PathFormat::Automatic));
    EXPECT_TRUE(Path::Directory("C:\\a\\b"_s, PathFormat::Automatic) == "C:\\a"_s);
    EXPECT_TRUE(Path::TrimDirectorySeparatorsEnd("C:\\"_s, PathFormat::Automatic) == "C:\\"_s);
    // A person sees and types paths with backslashes; the system keeps them with slashes.
    EXPECT_TRUE(Format("{}"_s, Path::Displayed("C:/Program Files/VSTPlugins"_s)).Items() ==
                "C:\\Program Files\\VSTPlugins"_s);
    DynamicString typed("C:\\Program Files\\VSTPlugins"_s);
    Path::ConvertFromDisplayForm(typed);
    EXPECT_TRUE(typed.Items() == "C:/Program Files/VSTPlugins"_s);

    auto const created = AbsolutePath::Create("C:/user/foo/bar"_s);
    ASSERT_TRUE(created.HasValue());
    EXPECT_EQ(*created, "C:/user/foo/bar"_ap);
    EXPECT_FALSE(AbsolutePath::Create("/user/foo/bar"_s).HasValue());
    EXPECT_FALSE(AbsolutePath::Create("relative/file.txt"_s).HasValue());
    EXPECT_FALSE(AbsolutePath::Create(""_s).HasValue());
}

} // namespace
