// Pure text operations on file-system paths; nothing here touches the file system.
#pragma once

#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_span.h"

namespace HV {

// The rules a path function applies. The system keeps paths with "/" and splits and joins them by the
// Unix rules, but decides whether a path is absolute by the Windows rules.
enum class PathFormat : u8 {
    // Separators "/" and "\"; absolute as "C:/", "C:\", or two leading slashes or backslashes (network and
    // device paths). A drive root keeps its separator.
    Windows = 0,
    // Separator "/"; absolute when starting with "/".
    Unix = 1,
    // The format of the platform the program runs on.
    Automatic = 2,
};

// A view (owning nothing) of a path known to be absolute. Made by Create, or from a literal "/a/b"_ap,
// which is taken unchanged.
class AbsolutePath {
  public:
    constexpr AbsolutePath() = default;

    // A value when `path` is absolute by the running platform's rules, none otherwise.
    static Optional<AbsolutePath> Create(String path);
    // For text the caller already knows to be absolute; nothing is checked.
    static constexpr AbsolutePath Unchecked(String path) {
        AbsolutePath result;
        result.m_text = path;
        return result;
    }

    constexpr String Text() const { return m_text; }
    constexpr operator String() const { return m_text; }
    constexpr bool Empty() const { return m_text.size == 0; }

    friend constexpr bool operator==(AbsolutePath a, AbsolutePath b) { return a.m_text == b.m_text; }

  private:
    String m_text {};
};

// A path on its way to a person: Format prints it in its display form (Path::AppendDisplayForm). Made by
// Path::Displayed; it views the text, which must outlive it.
struct DisplayedPath {
    String path;
    PathFormat format;
};

namespace Path {

// ---------------------------------------------------------------------------------------------------------
// Implemented once

bool IsAbsolute(String path, PathFormat format = PathFormat::Unix);

// `path` without trailing separators; a root ("/", "C:/", "C:\") is kept whole.
String TrimDirectorySeparatorsEnd(String path, PathFormat format = PathFormat::Unix);
void TrimDirectorySeparatorsEnd(DynamicString& path, PathFormat format = PathFormat::Unix);

// The folder part: the text before the last separator with trailing separators removed; a root stays a
// root. Empty when there is no separator.
String Directory(String path, PathFormat format = PathFormat::Unix);
String Directory(const DynamicString& path, PathFormat format = PathFormat::Unix);
// Empty when the folder part is not itself absolute by `format`.
AbsolutePath Directory(AbsolutePath path, PathFormat format = PathFormat::Unix);

// The part after the last "/", or the whole path when there is none.
String Filename(String path);
// The file name's text from its first "." on, the "." included; empty when there is no ".".
String Extension(String path);

// Appends `component` to `path` with exactly one separator between them ("/" for Unix, "\" for Windows).
void JoinAppend(DynamicString& path, String component, PathFormat format = PathFormat::Unix);

void ConvertToWindowsSeparators(DynamicString& path);
void ConvertToUnixSeparators(DynamicString& path);

// Whether the platform could accept `path` as written, by these rules:
// - every format: not empty, absolute by `format`, valid UTF-8 and no zero byte;
// - Windows in addition: the drive is an ASCII letter; no control character (below 0x20) and none of
//   < > : " | ? * except the drive's colon and the "?" or "." of a "\\?\" or "\\.\" device prefix; a
//   network path names its server; no component ends with "." or " " (except "." and ".." themselves);
//   no component is a reserved device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 in any case,
//   also with an extension, as in "nul.txt").
// Lengths are not checked: the limits depend on the file system and on long-path support.
bool IsSyntacticallyValid(AbsolutePath path, PathFormat format = PathFormat::Unix);

// The form of `path` that a person reads and types, appended to `out`: every separator a "\" for Windows
// ("C:\Program Files\VSTPlugins", whatever the system keeps), the text unchanged for Unix. Only this form
// reaches the window and the messages; ConvertFromDisplayForm takes it back.
void AppendDisplayForm(DynamicString& out, String path, PathFormat format = PathFormat::Automatic);
// A path a person typed or picked, in place, into the form the system keeps: every separator a "/" for
// Windows, unchanged for Unix (where "\" is a file name's character).
void ConvertFromDisplayForm(DynamicString& path, PathFormat format = PathFormat::Automatic);
// `path` for Format, which prints its display form: Format("Not enough free space on {}"_s, Displayed(folder)).
DisplayedPath Displayed(String path, PathFormat format = PathFormat::Automatic);

} // namespace Path

template <>
struct Printer<DisplayedPath> {
    static void Print(DynamicString& out, const DisplayedPath& value, const FormatOptions&) {
        Path::AppendDisplayForm(out, value.path, value.format);
    }
};

} // namespace HV

// Text known to be an absolute path, taken unchanged: "/user/foo/bar"_ap.
constexpr HV::AbsolutePath operator""_ap(const char* text, HV::usize size) {
    return HV::AbsolutePath::Unchecked({text, size});
}

// ---------------------------------------------------------------------------------------------------------
// Implemented per platform (hv_path_posix.cpp, hv_path_windows.cpp)

namespace HV::platform {
// What PathFormat::Automatic stands for here: never Automatic itself.
HV::PathFormat NativePathFormat();
} // namespace HV::platform
