// Fuzzes the path functions in both forms: every result is a view into the path it came from, the in-place
// forms agree with the view forms, and a plain file name joined onto a folder stays directly in that folder.
#include <cstdlib>
#include <vector>

#include "hv_libs/core/hv_path.h"
#include "installer/component_list.h"

using namespace HV;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Whether `part` is a view into `whole` (an empty view anywhere counts).
bool IsWithin(String part, String whole) {
    if (part.size == 0) return true;
    return part.data >= whole.data && part.data + part.size <= whole.data + whole.size;
}

bool IsPrefix(String part, String whole) { return part.size == 0 || (part.data == whole.data && part.size <= whole.size); }

bool IsSuffix(String part, String whole) {
    return part.size == 0 || (IsWithin(part, whole) && part.data + part.size == whole.data + whole.size);
}

// A buffer of exactly the text's size, so that reading one byte past it is caught.
std::vector<char> Exact(const unsigned char* data, size_t size) { return std::vector<char>(data, data + size); }

String View(const std::vector<char>& text) { return {text.data(), text.size()}; }

bool IsSeparator(char c, PathFormat format) { return c == '/' || (format == PathFormat::Windows && c == '\\'); }

void CheckOneForm(String path, PathFormat format) {
    String const trimmed = Path::TrimDirectorySeparatorsEnd(path, format);
    Check(IsPrefix(trimmed, path));
    Check(Path::TrimDirectorySeparatorsEnd(trimmed, format) == trimmed);
    Check(Path::IsAbsolute(trimmed, format) == Path::IsAbsolute(path, format));

    DynamicString in_place(path);
    Path::TrimDirectorySeparatorsEnd(in_place, format);
    Check(in_place.Items() == trimmed);

    String const folder = Path::Directory(path, format);
    Check(IsPrefix(folder, path));
    // An absolute path's folder is absolute too: no path climbs out of its root.
    if (Path::IsAbsolute(path, format) && folder.size) Check(Path::IsAbsolute(folder, format));
    AbsolutePath const absolute_folder = Path::Directory(AbsolutePath::Unchecked(path), format);
    Check(absolute_folder.Empty() || absolute_folder.Text() == folder);

    if (Path::IsAbsolute(path, format)) (void)Path::IsSyntacticallyValid(AbsolutePath::Unchecked(path), format);
}

// Windows takes ":" only after a drive letter, so the folder rules read any other ":" as the end of a drive.
// A bare drive "C:" is the current folder of that drive, which no path can name with a separator after it:
// joining onto it gives the drive's root, as designed. No folder of the installer is either.
bool IsWindowsFolder(String folder) {
    for (u64 i = 0; i < folder.size; ++i)
        if (folder[i] == ':' && i != 1) return false;
    return !(folder.size == 2 && folder[1] == ':');
}

// `name` is a plain file name: joined onto `folder`, it is the last component of the result, and the folder
// of the result is `folder` itself.
void CheckJoin(String folder, String name, PathFormat format) {
    DynamicString joined(folder);
    Path::JoinAppend(joined, name, format);
    String const result = joined.Items();
    Check(result.EndsWith(name));
    String const trimmed_folder = Path::TrimDirectorySeparatorsEnd(folder, format);
    if (format == PathFormat::Windows && !IsWindowsFolder(trimmed_folder)) return;
    if (trimmed_folder.size == 0) {
        Check(result == name);
        return;
    }
    Check(result.size > name.size && IsSeparator(result[result.size - name.size - 1], format));
    Check(Path::Directory(result, format) == trimmed_folder);
    if (format == PathFormat::Unix) Check(Path::Filename(result) == name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size < 2) return 0;
    // The first byte splits the rest into a folder and a name.
    u64 const split = data[0] % (size - 1);
    auto const folder_buffer = Exact(data + 1, split);
    auto const name_buffer = Exact(data + 1 + split, size - 1 - split);
    auto const whole_buffer = Exact(data + 1, size - 1);
    String const folder = View(folder_buffer), name = View(name_buffer), whole = View(whole_buffer);

    for (PathFormat const format : {PathFormat::Unix, PathFormat::Windows}) {
        CheckOneForm(whole, format);
        CheckOneForm(folder, format);
        if (FileNameFault(name).size == 0) CheckJoin(folder, name, format);
    }

    String const file_name = Path::Filename(whole);
    Check(IsSuffix(file_name, whole));
    Check(IsSuffix(Path::Extension(whole), file_name));
    if (auto const absolute = AbsolutePath::Create(whole))
        (void)Path::IsSyntacticallyValid(*absolute, PathFormat::Automatic);
    return 0;
}
