// Files in use on Windows: a file that a program has open or loaded is found, with the programs holding it, exactly
// while the move cannot replace it; an installation over it asks the user to close them and waits, Retry once it is
// let go completes the installation, and Cancel stops the run as the window's Cancel does, keeping the download.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hv_libs/core/hv_filesystem.h"
#include "tests/installer/files_in_use_test_support.h"
#include "tests/support/test_log.h"

using namespace HV;
using files_in_use_test::k_held_files;
using files_in_use_test::VersionContent;
using HV::test::Displayed;
using HV::test::S;
using HV::test::Text;

namespace fs = std::filesystem;

namespace {

// wine: its Restart Manager (rstrtmgr, wine 8) is a stub that answers every call with success and names no program,
// whoever holds the files; the installer then tells of "the program" that uses them.
bool RestartManagerNamesHolders() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
}

std::wstring Wide(const std::string& path) { return fs::path(path).make_preferred().wstring(); }

// A library that any program may load, which a plug-in stands in for: its bytes.
std::string LoadableLibrary() {
    wchar_t system[MAX_PATH] = {};
    UINT const length = GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_GT(length, 0u);
    return test::ReadFileContent((fs::path(std::wstring(system, length)) / L"rstrtmgr.dll").string()).value_or("");
}

enum class HoldKind {
    // As a program that reads a file and lets nobody else at it.
    OpenSharingNothing,
    // As a program that reads a file and lets others read, write and delete it.
    OpenSharingEverything,
    // As a DAW has a plug-in it loaded.
    Loaded,
};

// A program's hold on a file, let go when released or destroyed.
class Hold {
  public:
    Hold(HoldKind kind, const std::string& path) {
        if (kind == HoldKind::Loaded) {
            m_module = LoadLibraryW(Wide(path).c_str());
            return;
        }
        DWORD const share = kind == HoldKind::OpenSharingNothing ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        m_file = CreateFileW(Wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~Hold() { Release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    bool Holds() const { return m_module || m_file != INVALID_HANDLE_VALUE; }
    void Release() {
        if (m_module) FreeLibrary(m_module);
        if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
        m_module = nullptr;
        m_file = INVALID_HANDLE_VALUE;
    }

  private:
    HMODULE m_module = nullptr;
    HANDLE m_file = INVALID_HANDLE_VALUE;
};

// The message's ending: the program named where the system names it (this test program holds the file), else "the
// program".
void ExpectHolderNamed(const std::string& ending, bool several_files) {
    if (!RestartManagerNamesHolders()) {
        EXPECT_EQ(ending, several_files ? "Close the programs that use them and press Retry."
                                        : "Close the program that uses it and press Retry.");
        return;
    }
    EXPECT_EQ(ending.rfind("Close this program and press Retry: ", 0), 0u) << ending;
    std::string const process = "(process " + std::to_string(GetCurrentProcessId()) + ").";
    EXPECT_TRUE(ending.size() > process.size() && ending.substr(ending.size() - process.size()) == process) << ending;
}

class FilesInUseWindowsTest : public test::FolderTest {
  protected:
    FilesInUseWindowsTest() : FolderTest("files-in-use-") {}
};

// In use is what the move cannot replace: a file held in any way, sharing everything too (a rename over an open file
// is refused whatever it shares), or loaded; not a file that nobody holds, nor a held file the move leaves alone.
// Each held file can be replaced once it is let go.
TEST_F(FilesInUseWindowsTest, AFileIsInUseExactlyWhileAProgramHoldsIt) {
    std::string const library = LoadableLibrary();
    ASSERT_FALSE(library.empty());
    struct Case {
        const char* description;
        std::optional<HoldKind> hold;
        // The held file, in the install folder.
        const char* held;
        bool in_use;
    };
    Case const cases[] = {
        {"nobody holds it", std::nullopt, "plugin.dll", false},
        {"open, sharing nothing", HoldKind::OpenSharingNothing, "plugin.dll", true},
        {"open, sharing everything", HoldKind::OpenSharingEverything, "plugin.dll", true},
        {"loaded", HoldKind::Loaded, "plugin.dll", true},
        {"another file of the folder is held", HoldKind::OpenSharingNothing, "other.dll", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        test::TemporaryFolder const root("case-", folder);
        fs::create_directories(root.At("download"));
        fs::create_directories(root.At("installed"));
        test::WriteText(root.At("download/plugin.dll"), "the new plug-in");
        test::WriteText(root.At("installed/plugin.dll"), library);
        test::WriteText(root.At("installed/other.dll"), library);
        std::optional<Hold> hold;
        if (c.hold) {
            hold.emplace(*c.hold, root.At("installed/") + c.held);
            ASSERT_TRUE(hold->Holds());
        }

        FilesInUse const in_use = FindFilesInUse(S(root.At("download/plugin.dll")), S(root.At("installed")));
        ASSERT_EQ(in_use.files.size, c.in_use ? 1u : 0u);
        auto const moved = MoveIntoFolder(S(root.At("download/plugin.dll")), S(root.At("installed")));
        EXPECT_EQ(moved.HasError(), c.in_use) << "the move's result and the check disagree";
        if (!c.in_use) {
            EXPECT_EQ(in_use.holders.size, 0u);
            continue;
        }
        EXPECT_EQ(test::WithSlashes(Text(in_use.files[0])), test::WithSlashes(root.At("installed/plugin.dll")));
        ASSERT_EQ(in_use.holders.size, 1u);
        if (RestartManagerNamesHolders()) {
            EXPECT_EQ(in_use.holders[0].process_id, GetCurrentProcessId());
            EXPECT_GT(in_use.holders[0].name.size, 0u);
        } else {
            EXPECT_EQ(in_use.holders[0].process_id, 0u);
            EXPECT_EQ(in_use.holders[0].name.size, 0u);
        }
        hold->Release();
        EXPECT_EQ(FindFilesInUse(S(root.At("download/plugin.dll")), S(root.At("installed"))).files.size, 0u);
        EXPECT_FALSE(MoveIntoFolder(S(root.At("download/plugin.dll")), S(root.At("installed"))).HasError());
        EXPECT_EQ(test::ReadText(root.At("installed/plugin.dll")), "the new plug-in");
    }
}

class InstallOverAHeldFileTest : public files_in_use_test::InstallOverTest {
  protected:
    // The downloads of the held file's component the server has answered so far (not the looks at an archive's end).
    size_t Downloads(const files_in_use_test::HeldFile& held) const {
        std::string const file = std::string("/files/") + (held.kind == ComponentKind::Library ? "Strings%20Library.zip" : held.component);
        size_t count = 0;
        for (auto const& request : server->Requests())
            if (request.path == file && !request.ReadsPart()) ++count;
        return count;
    }
};

// An installation over the plug-in a DAW has loaded, or over a sample it has open, asks the user to close the program
// before anything is moved, and asks again on a Retry while the file is still held. Retry once it is let go completes
// the installation. Cancel stops the run as the window's Cancel does ("Installation was cancelled"), with the installed
// file as it was and the download kept, which the next run installs once the file is let go.
TEST_F(InstallOverAHeldFileTest, TheUserIsAskedToCloseTheProgramUntilItLetsGo) {
    std::string const library = LoadableLibrary();
    ASSERT_FALSE(library.empty());
    struct Case {
        const char* description;
        const files_in_use_test::HeldFile& held;
        HoldKind hold;
        bool cancel;
    };
    Case const cases[] = {
        {"the plug-in loaded, Retry", k_held_files[0], HoldKind::Loaded, false},
        {"a sample open, Retry", k_held_files[1], HoldKind::OpenSharingNothing, false},
        {"the plug-in loaded, Cancel", k_held_files[0], HoldKind::Loaded, true},
        {"a sample open, Cancel", k_held_files[1], HoldKind::OpenSharingNothing, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        installer_test::ResetProcessState();
        installer_test::PlaceEveryKindBelow(folder);
        // The first version's plug-in is a library a program can load.
        Serve(1, library);
        size_t const fetched_before = Downloads(c.held);
        static int counter = 0;
        std::string const path = InstallFirstVersion(c.held, folder + "/case-" + std::to_string(counter++));
        std::string const first = test::ReadText(path);
        Hold hold(c.hold, path);
        ASSERT_TRUE(hold.Holds());
        Serve(2);

        std::string const name = c.held.kind == ComponentKind::Library ? "Strings Library" : "Sabrel";
        std::string const start = name + " cannot be installed while its files are in use:\n" + Displayed(path) + "\n\n";
        files_in_use_test::QuestionAnswerer window(installer, [&](const std::string&, int number) {
            if (c.cancel) return FilesInUseAnswer::Cancel;
            // The first Retry comes while the program still holds the file.
            if (number > 1) hold.Release();
            return FilesInUseAnswer::Retry;
        });
        (void)test::Logged().Take();
        WorkerState const state = Install();
        auto const questions = window.Questions();
        ASSERT_EQ(questions.size(), c.cancel ? 1u : 2u);
        for (auto const& question : questions) {
            ASSERT_EQ(question.rfind(start, 0), 0u) << question;
            ExpectHolderNamed(question.substr(start.size()), false);
        }
        // The log tells each question, on one line, and its answer.
        std::vector<std::string> told;
        for (auto const& line : test::Logged().Take()) {
            if (line.text.rfind("Asking the user to close programs: ", 0) == 0)
                told.push_back(line.text.find(Displayed(path)) != std::string::npos ? "question" : line.text);
            else if (line.text.rfind("The user chose ", 0) == 0)
                told.push_back(line.text);
        }
        std::vector<std::string> const expected_told =
            c.cancel ? std::vector<std::string> {"question", "The user chose Cancel"}
                     : std::vector<std::string> {"question", "The user chose Retry", "question", "The user chose Retry"};
        EXPECT_EQ(told, expected_told);
        std::string const file_name = fs::path(path).filename().string();
        if (!c.cancel) {
            EXPECT_EQ(state, WorkerState::Succeeded) << ::testing::PrintToString(installer_test::Errors());
            EXPECT_EQ(test::ReadText(path), VersionContent(file_name, 2));
            continue;
        }
        EXPECT_EQ(state, WorkerState::Failed);
        EXPECT_EQ(installer_test::Errors(), std::vector<std::string> {"Installation was cancelled"});
        EXPECT_TRUE(installer.cancel.load());
        // The next run, once the program has let go (a file it shares with nobody can be read only then), installs
        // the kept download without fetching it again.
        hold.Release();
        EXPECT_TRUE(test::ReadText(path) == first) << "the held file changed";
        size_t const fetched = Downloads(c.held);
        EXPECT_EQ(fetched, fetched_before + 2) << "not once per version";
        Select({c.held.component});
        EXPECT_EQ(Install(), WorkerState::Succeeded) << ::testing::PrintToString(installer_test::Errors());
        EXPECT_EQ(test::ReadText(path), VersionContent(file_name, 2));
        EXPECT_EQ(Downloads(c.held), fetched) << "the download was not kept";
    }
}

} // namespace
