// Tests of hv_filesystem's well-known folders on POSIX, where HOME, XDG_* and the user-dirs file name them; the
// test program points them into its own folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "hv_libs/core/hv_filesystem.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"

namespace HV {
namespace {

namespace fs = std::filesystem;

using test::S;
using test::Text;
using test::WriteText;
using test::TemporaryFolder;

// Sets or clears an environment variable for one test and restores it afterwards.
class EnvironmentOverride {
  public:
    // Reads the variable before overriding it. m_old keeps its text and m_had records whether it
    // was set at all, so an empty value and an unset one are restored differently. A null `value`
    // unsets the variable for as long as the override lives.
    EnvironmentOverride(const char* name, const char* value) : m_name(name) {
        if (const char* old = getenv(name)) m_old = old;
        m_had = getenv(name) != nullptr;
        test::SetEnvironment(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // Puts back exactly what the constructor found, and unsets the variable when it had none. An
    // override declared inside a loop body is therefore undone before the next case runs.
    ~EnvironmentOverride() { test::SetEnvironment(m_name, m_had ? std::optional<std::string>(m_old) : std::nullopt); }

  private:
    // Kept as the caller's pointer, not copied. The string it points to must outlive the override,
    // because the destructor passes it to SetEnvironment again.
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// Expected base folders are derived from the test home folder, which the test program uses as
// HOME: data goes under ".local/share" and configuration under ".config".
class KnownDirectoryTest : public testing::Test {
  protected:
    std::string home = test::TestHomeFolder();
    std::string data_home = home + "/.local/share";
    std::string config_home = home + "/.config";
};

// LocalAppData, UserData and Public all resolve to the data home, and ProgramData to the
// configuration home. Documents and Downloads resolve to folders directly in the home folder.
// Every call must also leave its folder existing.
TEST_F(KnownDirectoryTest, EachTypeNamesItsFolderAndCreatesIt) {
    struct Case {
        KnownDirectoryType type;
        std::string expected;
    };
    Case const cases[] = {
        {KnownDirectoryType::LocalAppData, data_home},  {KnownDirectoryType::UserData, data_home},
        {KnownDirectoryType::Public, data_home},        {KnownDirectoryType::ProgramData, config_home},
        {KnownDirectoryType::Documents, home + "/Documents"}, {KnownDirectoryType::Downloads, home + "/Downloads"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        std::error_code ignored;
        // Removing the folder first makes the is_directory check below prove that KnownDirectory
        // created it. The error_code overload keeps a missing or non-empty folder from throwing.
        fs::remove(c.expected, ignored); // an empty folder, if an earlier test made it
        auto folder = KnownDirectory(c.type, ""_s);
        ASSERT_FALSE(folder.HasError());
        EXPECT_EQ(Text(folder.Value().Items()), c.expected);
        EXPECT_TRUE(fs::is_directory(c.expected));
    }
    // A type value that none of the named types uses must be refused with InvalidArguments, not
    // mapped to some folder.
    auto unknown = KnownDirectory(KnownDirectoryType(99), ""_s);
    ASSERT_TRUE(unknown.HasError());
    EXPECT_EQ(unknown.Error(), HVErrorType::InvalidArguments);
}

TEST_F(KnownDirectoryTest, SubfoldersAreAppendedAndCreated) {
    struct Case {
        String subfolder;
        std::string expected;
    };
    // Separators at either end of the subfolder collapse into one between it and the base.
    // "//Single" gives data_home + "/Single", and "Halvorn/Sabrel/" loses its trailing slash.
    Case const cases[] = {
        {"/Halvorn/Logs"_s, data_home + "/Halvorn/Logs"},
        {"Halvorn/Sabrel/"_s, data_home + "/Halvorn/Sabrel"},
        {"//Single"_s, data_home + "/Single"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        auto folder = KnownDirectory(KnownDirectoryType::Public, c.subfolder);
        ASSERT_FALSE(folder.HasError());
        EXPECT_EQ(Text(folder.Value().Items()), c.expected);
        EXPECT_TRUE(fs::is_directory(c.expected));
    }
}

TEST_F(KnownDirectoryTest, BaseFoldersFollowTheVariables) {
    struct Case {
        const char* data_home_value; // null: unset
        std::string expected;
    };
    std::string const elsewhere = home + "/elsewhere/data";
    // Only an absolute XDG_DATA_HOME is taken. Unset, empty and relative values all fall back to
    // home + "/.local/share".
    Case const cases[] = {
        {elsewhere.c_str(), elsewhere},
        {nullptr, home + "/.local/share"},
        {"", home + "/.local/share"},
        // Relative values are to be ignored.
        {"relative/data", home + "/.local/share"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        // Destroyed at the end of each iteration, so every case starts from the value the variable
        // had when the test began.
        EnvironmentOverride data("XDG_DATA_HOME", c.data_home_value);
        auto folder = KnownDirectory(KnownDirectoryType::LocalAppData, ""_s);
        ASSERT_FALSE(folder.HasError());
        EXPECT_EQ(Text(folder.Value().Items()), c.expected);
        EXPECT_TRUE(fs::is_directory(c.expected));
    }
}

TEST_F(KnownDirectoryTest, UserDirsFileNamesDocumentsAndDownloads) {
    TemporaryFolder config("fs-", home);
    ASSERT_FALSE(config.path.empty());
    // Pointing XDG_CONFIG_HOME at a fresh folder makes the user-dirs.dirs written below the only
    // such file that KnownDirectory can read.
    EnvironmentOverride config_home_override("XDG_CONFIG_HOME", config.path.c_str());
    std::string const absolute_downloads = config.At("fetched here");
    struct Case {
        const char* description;
        std::string file; // empty: no file at all
        std::string documents, downloads;
    };
    // $HOME expands to the home folder and an absolute path is taken as written. Later assignments
    // override earlier ones, backslash escapes are undone, and whitespace around '=' and carriage
    // returns are tolerated. A relative value, an unquoted one, a longer variable name, an
    // unterminated quote or a commented line leaves the defaults in place.
    Case const cases[] = {
        {"no file", "", home + "/Documents", home + "/Downloads"},
        {"as xdg-user-dirs-update writes it",
         "# This file is written by xdg-user-dirs-update\n"
         "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOWNLOAD_DIR=\"" + absolute_downloads + "\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Mes documents\"\n",
         home + "/Mes documents", absolute_downloads},
        {"escapes, spaces, carriage returns and the last assignment",
         "  XDG_DOCUMENTS_DIR = \"$HOME/first\"\r\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/say \\\"hi\\\" \\\\ there/\"\r\n"
         "XDG_DOWNLOAD_DIR=\"$HOME\"\r\n",
         home + "/say \"hi\" \\ there", home},
        {"lines of other shapes are skipped",
         "XDG_DOCUMENTS_DIR=\"relative/docs\"\n"
         "XDG_DOCUMENTS_DIR=$HOME/unquoted\n"
         "XDG_DOCUMENTS_DIRECTORY=\"$HOME/other\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/unterminated\n"
         "#XDG_DOWNLOAD_DIR=\"$HOME/commented\"\n",
         home + "/Documents", home + "/Downloads"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        std::error_code ignored;
        // Cleared before each case so that each case, including "no file", sees only the file it
        // writes itself.
        fs::remove(config.At("user-dirs.dirs"), ignored);
        if (!c.file.empty()) WriteText(config.At("user-dirs.dirs"), c.file);

        auto documents = KnownDirectory(KnownDirectoryType::Documents, ""_s);
        ASSERT_FALSE(documents.HasError());
        EXPECT_EQ(Text(documents.Value().Items()), c.documents);
        EXPECT_TRUE(fs::is_directory(c.documents));

        // The subfolder is appended after the user-dirs lookup, so it lands below whatever folder
        // the file named.
        auto downloads = KnownDirectory(KnownDirectoryType::Downloads, "/Sabrel/Temp"_s);
        ASSERT_FALSE(downloads.HasError());
        EXPECT_EQ(Text(downloads.Value().Items()), c.downloads + "/Sabrel/Temp");
        EXPECT_TRUE(fs::is_directory(c.downloads + "/Sabrel/Temp"));
    }
}

} // namespace
} // namespace HV
