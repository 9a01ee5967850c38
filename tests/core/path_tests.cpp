// Tests of the path text operations under both formats.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "hv_libs/core/hv_path.h"

namespace HV {
// GoogleTest looks up PrintTo in the value's namespace, so a failed check on a String prints its
// text in quotes, copied by size from data.
void PrintTo(String text, std::ostream* out) { *out << '"' << std::string(text.data, text.size) << '"'; }
void PrintTo(AbsolutePath path, std::ostream* out) { PrintTo(path.Text(), out); }
} // namespace HV

using namespace HV;

namespace {

// A format passed explicitly makes each result the same on every platform.
constexpr auto k_windows = PathFormat::Windows;
constexpr auto k_unix = PathFormat::Unix;

struct PathCase {
    String path;
    String expected;
};

// SCOPED_TRACE takes a std::string, so each case's input is copied out by size to label its
// failures.
std::string Text(String s) { return std::string(s.data, s.size); }

} // namespace

// Under Unix only "/" is a separator: a trailing run of them goes, but a path made only of them
// keeps one, so "////" gives "/", and "foo\\" is unchanged.
TEST(Path, TrimDirectorySeparatorsEndUnix) {
    PathCase const cases[] = {
        {"foo/"_s, "foo"_s},   {"/"_s, "/"_s},       {""_s, ""_s},          {"/foo////"_s, "/foo"_s},
        {"/foo/"_s, "/foo"_s}, {"/foo"_s, "/foo"_s}, {"////"_s, "/"_s},     {"foo\\"_s, "foo\\"_s},
        {"foo"_s, "foo"_s},    {"a/b/"_s, "a/b"_s},  {"relative//"_s, "relative"_s},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(Text(c.path));
        EXPECT_EQ(Path::TrimDirectorySeparatorsEnd(c.path, k_unix), c.expected);
        // The overload without a format gives the Unix result for every case here.
        EXPECT_EQ(Path::TrimDirectorySeparatorsEnd(c.path), c.expected);
        // The in-place overload must agree with the one that returns a view.
        DynamicString in_place(c.path);
        Path::TrimDirectorySeparatorsEnd(in_place, k_unix);
        EXPECT_EQ(in_place.Items(), c.expected);
    }
}

// Under Windows both "/" and "\\" separate. A drive root keeps the first separator after the colon
// ("C:\\\\/" gives "C:\\"), and a leading pair is a network root that stays ("////" gives "//"),
// while "//server//" loses its trailing pair.
TEST(Path, TrimDirectorySeparatorsEndWindows) {
    PathCase const cases[] = {
        {"foo////\\\\"_s, "foo"_s},
        {"C:/foo////"_s, "C:/foo"_s},
        {"C:/foo/"_s, "C:/foo"_s},
        {"C:/foo"_s, "C:/foo"_s},
        {"C:/"_s, "C:/"_s},
        {"C:\\"_s, "C:\\"_s},
        {"C:////"_s, "C:/"_s},
        {"C:\\\\/"_s, "C:\\"_s},
        {"\\\\?\\C:\\"_s, "\\\\?\\C:\\"_s},
        {"C:"_s, "C:"_s},
        {""_s, ""_s},
        {"//"_s, "//"_s},
        {"\\\\"_s, "\\\\"_s},
        {"////"_s, "//"_s},
        {"//server//"_s, "//server"_s},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(Text(c.path));
        EXPECT_EQ(Path::TrimDirectorySeparatorsEnd(c.path, k_windows), c.expected);
        DynamicString in_place(c.path);
        Path::TrimDirectorySeparatorsEnd(in_place, k_windows);
        EXPECT_EQ(in_place.Items(), c.expected);
    }
}

TEST(Path, DirectoryWindows) {
    PathCase const cases[] = {
        {"C:/foo/file.txt"_s, "C:/foo"_s},
        {"C:/file.txt"_s, "C:/"_s},
        {"C:\\foo\\file.txt"_s, "C:\\foo"_s},
        {"C:\\file.txt"_s, "C:\\"_s},
        {"C:/"_s, "C:/"_s},
        {""_s, ""_s},
        {"C:"_s, ""_s},
        {"relative/file.txt"_s, "relative"_s},
        {"C://file.txt"_s, "C:/"_s},
        {"C://///file.txt"_s, "C:/"_s},
        {"C:/folder////file.txt"_s, "C:/folder"_s},
        {"C:\\foo"_s, "C:\\"_s},
        {"C:/foo"_s, "C:/"_s},
        {"C:/foo\\bar"_s, "C:/foo"_s},
        {"\\\\?\\C:\\foo"_s, "\\\\?\\C:\\"_s},
        {"//server/share/file"_s, "//server/share"_s},
        // A network root has no folder above it: the two leading separators stand for the root.
        {"//server"_s, "//"_s},
        {"\\\\server"_s, "\\\\"_s},
        {"//"_s, "//"_s},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(Text(c.path));
        EXPECT_EQ(Path::Directory(c.path, k_windows), c.expected);
        DynamicString const owned(c.path);
        EXPECT_EQ(Path::Directory(owned, k_windows), c.expected);
    }
}

// A path with no "/" has no folder, so "file.txt" gives empty text, as does "C:\\foo\\bar", whose
// backslashes belong to one name under Unix; "////folder" folds to "/".
TEST(Path, DirectoryUnix) {
    PathCase const cases[] = {
        {"/file.txt"_s, "/"_s},     {"/folder/file.txt"_s, "/folder"_s}, {"/folder////file.txt"_s, "/folder"_s},
        {"/"_s, "/"_s},             {""_s, ""_s},                        {"///"_s, "/"_s},
        {"/folder"_s, "/"_s},       {"////folder"_s, "/"_s},             {"foo/bar"_s, "foo"_s},
        {"/user/foo/bar"_s, "/user/foo"_s}, {"file.txt"_s, ""_s},        {"C:\\foo\\bar"_s, ""_s},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(Text(c.path));
        EXPECT_EQ(Path::Directory(c.path, k_unix), c.expected);
        EXPECT_EQ(Path::Directory(c.path), c.expected);
    }
}

// An empty AbsolutePath comes back when the folder found is not absolute under the format asked
// for: "C:/foo" under Unix has folder "C:", with no leading "/", and "/foo" under Windows has
// folder "/", with no drive.
TEST(Path, DirectoryOfAnAbsolutePath) {
    struct Case {
        AbsolutePath path;
        PathFormat format;
        AbsolutePath expected;
    };
    Case const cases[] = {
        {"/"_ap, k_unix, "/"_ap},
        {"/foo"_ap, k_unix, "/"_ap},
        {"/user/foo/bar"_ap, k_unix, "/user/foo"_ap},
        {"C:\\foo"_ap, k_windows, "C:\\"_ap},
        {"C:/foo"_ap, k_windows, "C:/"_ap},
        {"C:/foo/bar"_ap, k_windows, "C:/foo"_ap},
        // No folder part, or one that is not absolute by the format asked for: empty.
        {"C:/foo"_ap, k_unix, AbsolutePath {}},
        {"/foo"_ap, k_windows, AbsolutePath {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(Text(c.path));
        AbsolutePath const folder = Path::Directory(c.path, c.format);
        EXPECT_EQ(folder, c.expected);
    }
}

// Under the default format "C:\\dir\\file.txt" is one file name. The extension runs from the first
// dot of the file name, so "Factory.v2.zip" gives ".v2.zip" and ".hidden" is all extension; dots
// in folders are not looked at.
TEST(Path, FilenameAndExtension) {
    struct Case {
        String path, filename, extension;
    };
    Case const cases[] = {
        {"foo"_s, "foo"_s, ""_s},
        {"/file.txt"_s, "file.txt"_s, ".txt"_s},
        {"/a.b/file"_s, "file"_s, ""_s},
        {"dir/Factory.v2.zip"_s, "Factory.v2.zip"_s, ".v2.zip"_s},
        {"/folder/"_s, ""_s, ""_s},
        {""_s, ""_s, ""_s},
        {".hidden"_s, ".hidden"_s, ".hidden"_s},
        {"C:\\dir\\file.txt"_s, "C:\\dir\\file.txt"_s, ".txt"_s},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(Text(c.path));
        EXPECT_EQ(Path::Filename(c.path), c.filename);
        EXPECT_EQ(Path::Extension(c.path), c.extension);
    }
}

// One separator is kept however many meet at the join, so "foo///" and "///bar" give "foo/bar".
// The component's leading separators are dropped even onto an empty path ("" with "/bar" gives
// "bar"), and an empty or separator-only component changes nothing.
TEST(Path, JoinAppend) {
    struct Case {
        String path, component;
        PathFormat format;
        String expected;
    };
    // Under Windows the added separator is "\\" ("C:/dir" with "foo" gives "C:/dir\\foo"), an
    // existing one is kept, and "//" stays a network root; under Unix "//" is first cut to "/".
    Case const cases[] = {
        {"foo"_s, "bar"_s, k_unix, "foo/bar"_s},
        {"foo/"_s, "bar"_s, k_unix, "foo/bar"_s},
        {"foo"_s, "/bar"_s, k_unix, "foo/bar"_s},
        {"foo/"_s, "/bar"_s, k_unix, "foo/bar"_s},
        {"foo///"_s, "///bar"_s, k_unix, "foo/bar"_s},
        {""_s, "/bar"_s, k_unix, "bar"_s},
        {"foo"_s, ""_s, k_unix, "foo"_s},
        {"foo"_s, "/"_s, k_unix, "foo"_s},
        {""_s, ""_s, k_unix, ""_s},
        {"/"_s, "foo"_s, k_unix, "/foo"_s},
        {"/"_s, ""_s, k_unix, "/"_s},
        {"foo"_s, "bar/baz"_s, k_unix, "foo/bar/baz"_s},
        {"C:/"_s, "foo"_s, k_windows, "C:/foo"_s},
        {"C:\\"_s, "foo"_s, k_windows, "C:\\foo"_s},
        {"C:/dir"_s, "foo"_s, k_windows, "C:/dir\\foo"_s},
        {"C:/dir\\"_s, "\\foo"_s, k_windows, "C:/dir\\foo"_s},
        {"//"_s, "server"_s, k_windows, "//server"_s},
        {"\\\\"_s, "server"_s, k_windows, "\\\\server"_s},
        {"//"_s, "/server"_s, k_windows, "//server"_s},
        {"//"_s, "server"_s, k_unix, "/server"_s},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(Text(c.path) + " + " + Text(c.component));
        DynamicString path(c.path);
        Path::JoinAppend(path, c.component, c.format);
        EXPECT_EQ(path.Items(), c.expected);
    }

    DynamicString path("foo"_s);
    Path::JoinAppend(path, "bar"_s);
    Path::JoinAppend(path, "baz"_s);
    EXPECT_EQ(path.Items(), "foo/bar/baz"_s);
}

// A component taken from the path itself must survive the path's buffer growing under it.
TEST(Path, JoinAppendOfAPartOfItself) {
    // Filename gives a view into the path's own buffer, which the join may move as it grows; each
    // of the six rounds adds "/archive.zip", so the name ends up there seven times.
    DynamicString path("/downloads/archive.zip"_s);
    for (int i = 0; i < 6; ++i)
        Path::JoinAppend(path, Path::Filename(path.Items()));
    EXPECT_EQ(path.Items(), "/downloads/archive.zip/archive.zip/archive.zip/archive.zip/archive.zip/archive.zip/archive.zip"_s);

    // The path's trailing "/" serves as the separator and the component's own trailing "/" is
    // kept, giving "dir/dir/".
    DynamicString with_trailing("dir/"_s);
    Path::JoinAppend(with_trailing, with_trailing.Items());
    EXPECT_EQ(with_trailing.Items(), "dir/dir/"_s);
}

// Each conversion rewrites every separator, so on a path with one kind the two undo each other.
TEST(Path, SeparatorConversion) {
    DynamicString path("foo/bar/baz"_s);
    Path::ConvertToWindowsSeparators(path);
    EXPECT_EQ(path.Items(), "foo\\bar\\baz"_s);
    Path::ConvertToUnixSeparators(path);
    EXPECT_EQ(path.Items(), "foo/bar/baz"_s);

    DynamicString mixed("C:\\a/b\\c"_s);
    Path::ConvertToUnixSeparators(mixed);
    EXPECT_EQ(mixed.Items(), "C:/a/b/c"_s);
}

// What a person reads of a path, and what comes back from what they typed: "\\" on Windows whatever the system
// keeps, the text as it is on Unix. Both ways, and printed by Format, which appends after what is there.
TEST(Path, DisplayFormBothWays) {
    struct Case {
        String path;
        PathFormat format;
        String displayed;
        // What ConvertFromDisplayForm makes of `displayed`.
        String back;
    };
    // Under Windows the display form uses "\\" and reading it back gives "/" throughout, so the
    // mixed "C:\\Users/Public\\Documents" does not come back as it went in.
    Case const cases[] = {
        {"C:/Program Files/VSTPlugins"_s, k_windows, "C:\\Program Files\\VSTPlugins"_s, "C:/Program Files/VSTPlugins"_s},
        {"C:/"_s, k_windows, "C:\\"_s, "C:/"_s},
        {"C:\\Users/Public\\Documents"_s, k_windows, "C:\\Users\\Public\\Documents"_s, "C:/Users/Public/Documents"_s},
        {"//server/share/Libraries"_s, k_windows, "\\\\server\\share\\Libraries"_s, "//server/share/Libraries"_s},
        {"D:/Sample Libraries/Strings (2).zip"_s, k_windows, "D:\\Sample Libraries\\Strings (2).zip"_s,
         "D:/Sample Libraries/Strings (2).zip"_s},
        {"/home/ana/.vst"_s, k_unix, "/home/ana/.vst"_s, "/home/ana/.vst"_s},
        // A Unix file name may hold a backslash: it is shown and kept as it is.
        {"/home/ana/back\\slash"_s, k_unix, "/home/ana/back\\slash"_s, "/home/ana/back\\slash"_s},
        {""_s, k_windows, ""_s, ""_s},
        {""_s, k_unix, ""_s, ""_s},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(Text(c.path));
        // Starting from "before " checks that the display form is added after the existing text
        // rather than replacing it.
        DynamicString displayed("before "_s);
        Path::AppendDisplayForm(displayed, c.path, c.format);
        EXPECT_EQ(Text(displayed.Items()), "before " + Text(c.displayed));
        EXPECT_EQ(Text(Format("on {}: full"_s, Path::Displayed(c.path, c.format)).Items()),
                  "on " + Text(c.displayed) + ": full");
        DynamicString back(c.displayed);
        Path::ConvertFromDisplayForm(back, c.format);
        EXPECT_EQ(back.Items(), c.back);
    }
}

// Under Unix a path is absolute only with a leading "/". Under Windows it needs a drive letter
// with a separator after the colon, so "C:" and "C:file" are not, or a leading pair of separators
// as in a network or "\\\\?\\" path.
TEST(Path, IsAbsolute) {
    struct Case {
        String path;
        PathFormat format;
        bool absolute;
    };
    Case const cases[] = {
        {"/file.txt"_s, k_unix, true},
        {"file.txt"_s, k_unix, false},
        {""_s, k_unix, false},
        {"C:/"_s, k_unix, false},
        {"C:"_s, k_windows, false},
        {"C:/"_s, k_windows, true},
        {"C:\\"_s, k_windows, true},
        {"C:file"_s, k_windows, false},
        {"//server/share"_s, k_windows, true},
        {"\\\\?\\C:\\"_s, k_windows, true},
        {"/file.txt"_s, k_windows, false},
        {"relative/file.txt"_s, k_windows, false},
        {""_s, k_windows, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(Text(c.path));
        EXPECT_EQ(Path::IsAbsolute(c.path, c.format), c.absolute);
    }
}

// Under Unix only an empty or relative path, a NUL or malformed UTF-8 fails; ":" and "?" pass.
// Under Windows the drive must be a letter, names may not hold :?*<>"| or control characters nor
// end in a dot or space, and CON, NUL, AUX, COM1 or LPT9 fail in any case and with an extension,
// while COM10 and "console" pass. Under "\\\\?\\" a trailing dot passes but "|" still fails; "//"
// and "///share" have no server name.
TEST(Path, IsSyntacticallyValid) {
    struct Case {
        AbsolutePath path;
        PathFormat format;
        bool valid;
    };
    Case const cases[] = {
        {"/file.txt"_ap, k_unix, true},
        {"/"_ap, k_unix, true},
        {"/dir with spaces/na\xC3\xAFve:name?.txt"_ap, k_unix, true},
        {AbsolutePath {}, k_unix, false},
        {"relative"_ap, k_unix, false},
        {AbsolutePath::Unchecked("/bad\0name"_s), k_unix, false},
        {"/bad\xC3"_ap, k_unix, false},
        {"/overlong\xC0\xAF"_ap, k_unix, false},

        {"C:/Users/Public/Documents"_ap, k_windows, true},
        {"C:\\"_ap, k_windows, true},
        {"c:/a/./b/../c"_ap, k_windows, true},
        {"D:/Sample Libraries/Strings (2).zip"_ap, k_windows, true},
        {"//server/share/file.txt"_ap, k_windows, true},
        {"\\\\?\\C:\\very\\long\\path"_ap, k_windows, true},
        {"\\\\?\\C:\\trailing dot."_ap, k_windows, true},
        {"\\\\.\\COM1"_ap, k_windows, true},
        {"C:/file.txt"_ap, k_windows, true},
        {"C:/console.txt"_ap, k_windows, true},
        {"C:/COM10"_ap, k_windows, true},
        {"/file.txt"_ap, k_windows, false},
        {"1:/file.txt"_ap, k_windows, false},
        {"C:/a:b"_ap, k_windows, false},
        {"C:/what?"_ap, k_windows, false},
        {"C:/a*b"_ap, k_windows, false},
        {"C:/a<b"_ap, k_windows, false},
        {"C:/a>b"_ap, k_windows, false},
        {"C:/a\"b"_ap, k_windows, false},
        {"C:/a|b"_ap, k_windows, false},
        {"C:/tab\there"_ap, k_windows, false},
        {"C:/name."_ap, k_windows, false},
        {"C:/name /file"_ap, k_windows, false},
        {"C:/CON"_ap, k_windows, false},
        {"C:/dir/nul.txt"_ap, k_windows, false},
        {"C:/Aux"_ap, k_windows, false},
        {"C:/com1/x"_ap, k_windows, false},
        {"C:/LPT9.log"_ap, k_windows, false},
        {"//"_ap, k_windows, false},
        {"///share"_ap, k_windows, false},
        {"\\\\?\\C:\\a|b"_ap, k_windows, false},
        {"C:/bad\xFF"_ap, k_windows, false},
    };
    for (auto const& c : cases) {
        // The format goes into the trace since some texts are checked under both.
        SCOPED_TRACE(Text(c.path) + (c.format == k_windows ? " (Windows)" : " (Unix)"));
        EXPECT_EQ(Path::IsSyntacticallyValid(c.path, c.format), c.valid);
    }
}
