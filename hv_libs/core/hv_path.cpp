// Path text operations: separators, roots, folder and file-name parts, joining and validity.
#include "hv_libs/core/hv_path.h"

#include "hv_libs/core/hv_string.h"

namespace HV {

namespace {

PathFormat Resolve(PathFormat format) {
    return format == PathFormat::Automatic ? platform::NativePathFormat() : format;
}

bool IsSeparator(char c, PathFormat format) { return c == '/' || (format == PathFormat::Windows && c == '\\'); }

s64 FindLastSeparator(String path, PathFormat format) {
    for (u64 i = path.size; i-- > 0;)
        if (IsSeparator(path.data[i], format)) return (s64)i;
    return -1;
}

bool ContainsSeparator(String path, PathFormat format) { return FindLastSeparator(path, format) >= 0; }

u64 SizeWithoutTrailingSeparators(String path, u64 end, PathFormat format) {
    while (end > 0 && IsSeparator(path.data[end - 1], format))
        --end;
    return end;
}

bool StartsWithDrive(String path) { return path.size >= 2 && path.data[1] == ':'; }

} // namespace

Optional<AbsolutePath> AbsolutePath::Create(String path) {
    if (!Path::IsAbsolute(path, PathFormat::Automatic)) return k_nullopt;
    return Unchecked(path);
}

namespace Path {

bool IsAbsolute(String path, PathFormat format) {
    if (Resolve(format) == PathFormat::Unix) return path.size >= 1 && path.data[0] == '/';
    if (path.StartsWith("//"_s) || path.StartsWith("\\\\"_s)) return true;
    return path.size >= 3 && path.data[1] == ':' && (path.data[2] == '/' || path.data[2] == '\\');
}

String TrimDirectorySeparatorsEnd(String path, PathFormat format) {
    format = Resolve(format);
    u64 end = SizeWithoutTrailingSeparators(path, path.size, format);
    if (IsAbsolute(path, format)) {
        if (format == PathFormat::Unix) {
            if (end == 0) end = 1;
        } else if (end > 0 && path.data[end - 1] == ':' && end < path.size) {
            // A drive root keeps the separator after its colon: "C:/" stays "C:/".
            ++end;
        } else if (end < 2) {
            // The two separators that start a network path are its root: "//" stays "//", so that a server
            // name joined to it stays a network path.
            end = 2;
        }
    }
    return path.SubSpan(0, end);
}

void TrimDirectorySeparatorsEnd(DynamicString& path, PathFormat format) {
    path.size = TrimDirectorySeparatorsEnd(path.Items(), format).size;
}

String Directory(String path, PathFormat format) {
    format = Resolve(format);
    s64 const last_separator = FindLastSeparator(path, format);
    if (last_separator < 0) return {};
    u64 end = SizeWithoutTrailingSeparators(path, (u64)last_separator, format);

    bool const absolute = IsAbsolute(path, format);
    if (absolute) {
        if (format == PathFormat::Unix) {
            if (end == 0) end = 1;
        } else if (end > 0 && path.data[end - 1] == ':' && end < (u64)last_separator + 1) {
            ++end;
        }
    }
    String result = path.SubSpan(0, end);

    // What is left of an absolute Windows path without any separator is its root: the drive with its
    // separator, or the two leading separators of a network or device path.
    if (format == PathFormat::Windows && absolute && !ContainsSeparator(result, format))
        result = path.SubSpan(0, StartsWithDrive(path) ? 3 : 2);
    return result;
}

String Directory(const DynamicString& path, PathFormat format) { return Directory(path.Items(), format); }

AbsolutePath Directory(AbsolutePath path, PathFormat format) {
    String const folder = Directory(path.Text(), format);
    if (!IsAbsolute(folder, format)) return {};
    return AbsolutePath::Unchecked(folder);
}

String Filename(String path) {
    s64 const last_slash = FindLast(path, '/');
    return last_slash < 0 ? path : path.SubSpan((u64)last_slash + 1);
}

String Extension(String path) {
    String const name = Filename(path);
    s64 const first_dot = Find(name, '.');
    return first_dot < 0 ? String {} : name.SubSpan((u64)first_dot);
}

void JoinAppend(DynamicString& path, String component, PathFormat format) {
    // The component may view this very string (a file name taken from it, say); growing the buffer would
    // leave it pointing at freed memory, so such a component is copied first. The copy comes from the
    // heap: a scratch scope here could release memory that `path` itself takes from the scratch allocator.
    auto const address = [](const char* p) { return (uintptr_t)p; };
    if (path.data && address(component.data) >= address(path.data) &&
        address(component.data) < address(path.data + path.capacity)) {
        DynamicString const copy(component, GeneralPurposeAllocator::Instance());
        JoinAppend(path, copy.Items(), format);
        return;
    }

    format = Resolve(format);
    TrimDirectorySeparatorsEnd(path, format);
    u64 skipped = 0;
    while (skipped < component.size && IsSeparator(component.data[skipped], format))
        ++skipped;
    component = component.SubSpan(skipped);

    // A trailing "\" already ends the folder only where it is a separator: in the Windows form, or on a system
    // that reads it as one. Elsewhere it is part of the folder's name, and the component needs its own "/".
    char const last = path.size ? path.Last() : '\0';
    bool const ends_with_separator = IsSeparator(last, format) || IsSeparator(last, platform::NativePathFormat());
    if (path.size != 0 && component.size != 0 && !ends_with_separator)
        path.Append(format == PathFormat::Windows ? '\\' : '/');
    Append(path, component);
}

void ConvertToWindowsSeparators(DynamicString& path) {
    for (char& c : path)
        if (c == '/') c = '\\';
}

void ConvertToUnixSeparators(DynamicString& path) {
    for (char& c : path)
        if (c == '\\') c = '/';
}

void AppendDisplayForm(DynamicString& out, String path, PathFormat format) {
    u64 const start = out.size;
    Append(out, path);
    if (Resolve(format) != PathFormat::Windows) return;
    for (u64 i = start; i < out.size; ++i)
        if (out[i] == '/') out[i] = '\\';
}

void ConvertFromDisplayForm(DynamicString& path, PathFormat format) {
    if (Resolve(format) == PathFormat::Windows) ConvertToUnixSeparators(path);
}

DisplayedPath Displayed(String path, PathFormat format) { return {path, format}; }

namespace {

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(String a, String b) {
    if (a.size != b.size) return false;
    for (u64 i = 0; i < a.size; ++i)
        if (AsciiLower(a.data[i]) != AsciiLower(b.data[i])) return false;
    return true;
}

// Windows opens the device instead of a file for these names, whatever the folder and extension.
bool IsReservedDeviceName(String component) {
    s64 const dot = Find(component, '.');
    String const base = dot < 0 ? component : component.SubSpan(0, (u64)dot);
    for (String const name : {"con"_s, "prn"_s, "aux"_s, "nul"_s})
        if (EqualsIgnoringAsciiCase(base, name)) return true;
    if (base.size == 4 && base.data[3] >= '1' && base.data[3] <= '9')
        return EqualsIgnoringAsciiCase(base.SubSpan(0, 3), "com"_s) || EqualsIgnoringAsciiCase(base.SubSpan(0, 3), "lpt"_s);
    return false;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsDriveRoot(String text) {
    return text.size >= 3 && IsAsciiLetter(text.data[0]) && text.data[1] == ':' &&
           IsSeparator(text.data[2], PathFormat::Windows);
}

bool IsWindowsNameCharacter(char c) {
    if ((u8)c < 0x20) return false;
    for (char const reserved : {'<', '>', ':', '"', '|', '?', '*'})
        if (c == reserved) return false;
    return true;
}

bool IsValidWindowsPath(String path) {
    // Behind a device prefix the system takes names verbatim, so only the character rules apply there.
    bool device_path = false;
    String rest;
    if (path.size >= 4 && IsSeparator(path.data[0], PathFormat::Windows) &&
        IsSeparator(path.data[1], PathFormat::Windows) && (path.data[2] == '?' || path.data[2] == '.') &&
        IsSeparator(path.data[3], PathFormat::Windows)) {
        device_path = true;
        rest = path.SubSpan(4);
        if (rest.size >= 2 && rest.data[1] == ':') {
            if (!IsDriveRoot(rest)) return false;
            rest = rest.SubSpan(3);
        }
    } else if (StartsWithDrive(path)) {
        if (!IsDriveRoot(path)) return false;
        rest = path.SubSpan(3);
    } else {
        // A network path: "//server/share/...", and the server must be named.
        rest = path.SubSpan(2);
        if (rest.size == 0 || IsSeparator(rest.data[0], PathFormat::Windows)) return false;
    }

    for (char const c : rest)
        if (!IsSeparator(c, PathFormat::Windows) && !IsWindowsNameCharacter(c)) return false;
    if (device_path) return true;

    u64 start = 0;
    while (start <= rest.size) {
        u64 end = start;
        while (end < rest.size && !IsSeparator(rest.data[end], PathFormat::Windows))
            ++end;
        String const component = rest.SubSpan(start, end - start);
        bool const dots_only = component == "."_s || component == ".."_s;
        if (component.size && !dots_only) {
            if (component.Last() == '.' || component.Last() == ' ') return false;
            if (IsReservedDeviceName(component)) return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace

bool IsSyntacticallyValid(AbsolutePath path, PathFormat format) {
    format = Resolve(format);
    String const text = path.Text();
    if (text.size == 0 || !IsAbsolute(text, format)) return false;
    if (Contains(text, '\0') || !IsValidUtf8(text)) return false;
    if (format == PathFormat::Unix) return true;
    return IsValidWindowsPath(text);
}

} // namespace Path

} // namespace HV
