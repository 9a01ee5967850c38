// Helpers for tests that work with real files: text conversions between std::string and the library's views,
// whole-file reads and writes, and the check of an error's context text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_error_code.h"
#include "hv_libs/core/hv_path.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"

namespace HV::test {

inline String S(const std::string& text) { return {text.data(), text.size()}; }
inline std::string Text(Span<const char> text) { return std::string(text.data, text.size); }
inline std::string Text(const DynamicString& text) { return Text(text.Items()); }

// A new folder in `parent` (by default the system's temporary folder) whose name starts with `prefix`, removed
// with everything in it at the end; its owner first gets back every permission inside it, so that a test may
// close parts of it. The path is empty when the folder could not be made.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::string& prefix, const std::string& parent = {})
        : path(MakeTemporaryFolder(prefix, parent)) {}
    ~TemporaryFolder() {
        if (path.empty()) return;
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (auto const& entry : fs::recursive_directory_iterator(path, ignored))
            if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    std::string At(const std::string& relative) const { return path + "/" + relative; }

    std::string const path;
};

// A test with a new folder of its own below the test home, named after `prefix`, removed at the end.
class FolderTest : public testing::Test {
  protected:
    explicit FolderTest(const std::string& prefix) : temp(prefix, TestHomeFolder()) {}
    void SetUp() override { ASSERT_FALSE(folder.empty()); }
    std::string At(const std::string& relative) const { return temp.At(relative); }

    TemporaryFolder temp;
    std::string const& folder = temp.path;
};

inline void WriteText(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The running platform's fact: the POSIX one or the Windows one.
template <typename T>
T ByPlatform(T posix, T windows) {
    return platform::NativePathFormat() == PathFormat::Windows ? windows : posix;
}

// What one line end written in text mode ("wt") becomes in the file.
inline std::string TextModeLineEnd() { return ByPlatform<std::string>("\n", "\r\n"); }

// A path with every separator written as "/", to compare paths that the platform spells with either.
inline std::string WithSlashes(std::string path) {
    for (auto& c : path)
        if (c == '\\') c = '/';
    return path;
}

// A path as the installer's messages and window show it to a person ("\\" between components on Windows).
inline std::string Displayed(const std::string& path) {
    DynamicString shown;
    Path::AppendDisplayForm(shown, String {path.data(), path.size()});
    return std::string(shown.data, shown.size);
}

// The operation named first, then the unit; the line is not checked.
inline void ExpectContext(ErrorCode error, const std::string& operation, const std::string& unit) {
    ASSERT_NE(error.context, nullptr);
    std::string const context = error.context;
    EXPECT_EQ(context.rfind(operation + ". File: ", 0), 0u) << context;
    EXPECT_NE(context.find(unit), std::string::npos) << context;
}

} // namespace HV::test
