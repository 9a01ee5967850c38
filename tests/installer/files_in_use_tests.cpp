// Files in use, on every platform: what the user is told about the files that programs hold, and the question's round
// trip between the installer thread and the window (played here by the test).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hv_libs/core/hv_format.h"
#include "installer/files_in_use.h"
#include "tests/installer/installer_test_support.h"
#include "tests/support/test_files.h"

using namespace HV;
using HV::test::Displayed;
using HV::test::S;
using HV::test::Text;

namespace {

struct Holder {
    std::string name;
    u32 process_id;
};

FilesInUse InUse(const std::vector<std::string>& files, const std::vector<Holder>& holders) {
    FilesInUse in_use;
    for (auto const& file : files)
        in_use.files.Append(DynamicString(S(file)));
    for (auto const& holder : holders)
        in_use.holders.Append(FileHolder {DynamicString(S(holder.name)), holder.process_id});
    return in_use;
}

// The files are named one per line, three at most, in the display form; the programs by name and process, or, where
// the system names none, not at all.
TEST(FilesInUseTest, TheMessageNamesTheFilesAndThePrograms) {
    std::string const a = "C:/Program Files/VSTPlugins/Sabrel.dll", b = "C:/Libraries/Strings/Cello.wav",
                      c = "C:/Libraries/Strings/Violin.wav", d = "C:/Libraries/Strings/Viola.wav";
    std::string const start = "Sabrel cannot be installed while its files are in use:\n";
    struct Case {
        const char* description;
        std::vector<std::string> files;
        std::vector<Holder> holders;
        std::string message;
    };
    Case const cases[] = {
        {"one file, one program", {a}, {{"REAPER", 4120}},
         start + Displayed(a) + "\n\nClose this program and press Retry: REAPER (process 4120)."},
        {"two files, two programs", {a, b}, {{"REAPER", 4120}, {"Bitwig Studio", 77}},
         start + Displayed(a) + "\n" + Displayed(b) +
             "\n\nClose these programs and press Retry: REAPER (process 4120), Bitwig Studio (process 77)."},
        {"three files", {a, b, c}, {{"REAPER", 4120}},
         start + Displayed(a) + "\n" + Displayed(b) + "\n" + Displayed(c) +
             "\n\nClose this program and press Retry: REAPER (process 4120)."},
        {"five files", {a, b, c, d, d + "2"}, {{"REAPER", 4120}},
         start + Displayed(a) + "\n" + Displayed(b) + "\n" + Displayed(c) +
             "\nand 2 more\n\nClose this program and press Retry: REAPER (process 4120)."},
        {"one file, no program named", {a}, {{"", 0}},
         start + Displayed(a) + "\n\nClose the program that uses it and press Retry."},
        {"two files, no program named", {a, b}, {{"", 0}},
         start + Displayed(a) + "\n" + Displayed(b) + "\n\nClose the programs that use them and press Retry."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(Text(FilesInUseMessage("Sabrel"_s, InUse(c.files, c.holders))), c.message);
    }
}

// The installer thread asks and waits; the window answers Retry or Cancel, or the run is cancelled otherwise (a
// signal, the end of the session), which withdraws the question: an answer the window gives after that is refused.
TEST(FilesInUseTest, TheQuestionWaitsForTheAnswerOrACancel) {
    struct Case {
        const char* description;
        // What the window does with the question; none: it leaves the question open and the run is cancelled.
        FilesInUseAnswer window;
        FilesInUseAnswer result;
    };
    Case const cases[] = {
        {"Retry", FilesInUseAnswer::Retry, FilesInUseAnswer::Retry},
        {"Cancel", FilesInUseAnswer::Cancel, FilesInUseAnswer::Cancel},
        {"a cancel without the question", FilesInUseAnswer::None, FilesInUseAnswer::Cancel},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        FilesInUseQuestion question;
        std::atomic<bool> cancel {false};
        installer_test::updates.store(0);
        std::atomic<FilesInUseAnswer> result {FilesInUseAnswer::Asked};
        std::thread installer([&] {
            result = AskAboutFilesInUse(question, {installer_test::CountUpdate, nullptr}, cancel, "Close REAPER"_s);
        });

        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (question.state.load() != FilesInUseAnswer::Asked && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(question.state.load(), FilesInUseAnswer::Asked);
        {
            SpinLockGuard const guard(question.text_lock);
            EXPECT_EQ(Text(question.text), "Close REAPER");
        }
        EXPECT_GE(installer_test::updates.load(), 1) << "the window was not told";
        // The installer waits for as long as nobody answers.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(result.load(), FilesInUseAnswer::Asked);

        FilesInUseAnswer expected = FilesInUseAnswer::Asked;
        if (c.window != FilesInUseAnswer::None) {
            EXPECT_TRUE(question.state.compare_exchange_strong(expected, c.window));
            installer.join();
        } else {
            int const told = installer_test::updates.load();
            cancel = true;
            auto const given_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (result.load() == FilesInUseAnswer::Asked && std::chrono::steady_clock::now() < given_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_NE(result.load(), FilesInUseAnswer::Asked) << "the cancel did not end the wait";
            EXPECT_FALSE(question.state.compare_exchange_strong(expected, FilesInUseAnswer::Retry))
                << "a withdrawn question took an answer";
            // Ends a wait that the cancel did not end, so that the test does.
            if (result.load() == FilesInUseAnswer::Asked) question.state.store(FilesInUseAnswer::Cancel);
            installer.join();
            EXPECT_GT(installer_test::updates.load(), told) << "the window was not told of the withdrawal";
        }
        EXPECT_EQ(result.load(), c.result);
        EXPECT_EQ(question.state.load(), FilesInUseAnswer::None);
    }
}

} // namespace
