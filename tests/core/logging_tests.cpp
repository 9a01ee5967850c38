// Tests of the logger registry, the three loggers, assertion reports reaching the loggers, and ending the
// process with the loggers flushed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_process.h"
#include "hv_libs/core/hv_string.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"

using namespace HV;
namespace fs = std::filesystem;

namespace {

// Copies the bytes, because the String may point into storage that does not outlive the call.
std::string ToStd(String text) { return std::string(text.data, text.size); }

// Messages in the order they arrived, shared by several loggers to see the order between them.
struct Journal {
    // Guards lines, because loggers are called from several threads at once.
    std::mutex mutex;
    std::vector<std::string> lines;

    void Add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    // Returns a copy taken under the lock, so a test can read it while other threads still log.
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// The arguments of one Log call, stored as received.
struct Received {
    std::string message;
    LogLevel level;
    bool add_newline;
};

// Keeps every call it receives. Loggers stay registered after their test ends, so a shared journal is
// owned jointly.
class RecordingLogger : public Logger {
  public:
    // Without a journal, the logger fills only its own list of calls.
    explicit RecordingLogger(std::string name = {}, std::shared_ptr<Journal> journal = nullptr)
        : m_name(std::move(name)), m_journal(std::move(journal)) {}

    // The journal line is "name:message" and is added before the logger's own list. Each is under
    // its own lock, so the journal keeps the order in which the registry called the loggers
    // sharing it.
    void Log(String message, LogLevel level, bool add_newline) override {
        if (m_journal) m_journal->Add(m_name + ":" + ToStd(message));
        std::lock_guard lock(m_mutex);
        m_received.push_back({ToStd(message), level, add_newline});
    }
    // A copy under the lock, for the same reason as Journal::Lines.
    std::vector<Received> ReceivedCalls() {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

  private:
    std::string m_name;
    std::shared_ptr<Journal> m_journal;
    std::mutex m_mutex;
    std::vector<Received> m_received;
};

// The journal is passed by copy, so the new logger becomes one more owner of it.
SharedHandle<RecordingLogger> MakeRecorder(std::string name = {}, std::shared_ptr<Journal> journal = nullptr) {
    return MakeShared<RecordingLogger>(std::move(name), journal);
}

// A log file's text, its lines ended by "\n" as written: the file is written in text mode, so each line end is
// the platform's, and one that is not fails the test.
std::string ReadFile(const std::string& path) {
    // Binary mode, so that the platform's line ends reach the loop below unchanged.
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    std::string const raw = content.str();
    std::string const end = test::TextModeLineEnd();
    std::string text;
    // Each match of the platform's line end becomes '\n'. With "\r\n" as the end, "a\r\nb" gives
    // "a\nb", while a lone '\n' fails the check but is still copied. Where the end is "\n" itself,
    // the first branch takes every '\n'.
    for (size_t at = 0; at < raw.size();) {
        if (raw.compare(at, end.size(), end) == 0) {
            text += '\n';
            at += end.size();
        } else {
            EXPECT_NE(raw[at], '\n') << "a line end that is not the platform's in " << path;
            text += raw[at++];
        }
    }
    return text;
}

void WriteFile(const std::string& path, const std::string& text) {
    // Binary and truncating, so the file holds exactly text, with no earlier content and no
    // changed line ends.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

// getline drops each '\n', and a trailing newline does not yield a final empty line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// Converts seconds since 1970 to the filesystem clock, so that tests can give files exact relative
// ages; 1000 is older than 2000.
fs::file_time_type FileTime(s64 seconds_since_1970) {
    return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds_since_1970)));
}

// Where the file loggers' folders go, with "/" between its names.
std::string PublicFolder() {
    auto folder = KnownDirectory(KnownDirectoryType::Public, ""_s);
    EXPECT_FALSE(folder.HasError());
    // Slashes are unified so that the path can be joined and compared with the test's "/"-built
    // paths.
    return test::WithSlashes(ToStd(folder.Value().Items()));
}

// The name every log file of this test program starts with: the program's file name, dots as dashes.
std::string ProgramLogName() {
    auto executable = ExecutableFileName();
    EXPECT_FALSE(executable.HasError());
    // BaseFileName gives "<name>-log.txt", as the naming test shows; cutting ".txt" leaves
    // "<name>-log", to which the logger adds "-1.txt" and so on. "My.Setup.exe" gives
    // "My-Setup-exe-log".
    DynamicString base = RotatingFileLogger::BaseFileName(executable.Value().Items());
    std::string name = ToStd(base.Items());
    return name.substr(0, name.size() - std::string(".txt").size());
}

// The text that the tests expect as the first line of every new log file.
std::string HeaderLine() { return "Operating System: " + ToStd(OperatingSystemName().Items()); }

// One file-logger line: milliseconds with six decimals, " | ", the thread's number in four hex digits
// right-aligned in 16, " | ", then the text, which is returned (with the label) when the line has that form.
bool SplitFileLine(const std::string& line, std::string& label, std::string& text) {
    // A label is taken only from lowercase hex digits, as the line form requires.
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    auto is_hex = [&](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); };
    u64 pos = 0;
    while (pos < line.size() && is_digit(line[pos]))
        ++pos;
    // At least one digit, then a '.'; for example, "12.345678 |" followed by twelve spaces,
    // "001a", " | " and the text.
    if (pos == 0 || pos >= line.size() || line[pos] != '.') return false;
    for (u64 i = 1; i <= 6; ++i)
        if (pos + i >= line.size() || !is_digit(line[pos + i])) return false;
    // Skips the dot and the six decimals.
    pos += 7;
    // The twelve spaces pad the four hex digits out to 16 columns.
    std::string const label_field = " | " + std::string(12, ' ');
    if (line.compare(pos, label_field.size(), label_field) != 0) return false;
    pos += label_field.size();
    for (u64 i = 0; i < 4; ++i)
        if (pos + i >= line.size() || !is_hex(line[pos + i])) return false;
    label = line.substr(pos, 4);
    pos += 4;
    if (line.compare(pos, 3, " | ") != 0) return false;
    // The text is everything after the separator and may be empty.
    text = line.substr(pos + 3);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The registry

TEST(LoggerRegistry, CountsRepeatedRegistrationsAndDeliversOnce) {
    // Loggers from earlier tests in this process stay registered and receive these messages too,
    // so each test checks only new recorders of its own.
    auto twice = MakeRecorder();
    auto once = MakeRecorder();
    AddLogger(twice);
    AddLogger(twice);
    AddLogger(once);

    EXPECT_EQ(LoggerRegistrationCount(*twice), 2u);
    EXPECT_EQ(LoggerRegistrationCount(*once), 1u);
    // A recorder that was never registered counts zero.
    EXPECT_EQ(LoggerRegistrationCount(*MakeRecorder()), 0u);

    // Although twice is registered two times, the message must reach it once; Log always asks for
    // a line end.
    Log("counted"_s, LogLevel::Warning);
    for (auto* recorder : {twice.Get(), once.Get()}) {
        auto const calls = recorder->ReceivedCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].message, "counted");
        EXPECT_EQ(calls[0].level, LogLevel::Warning);
        EXPECT_TRUE(calls[0].add_newline);
    }
}

TEST(LoggerRegistry, SendsToEveryLoggerInRegistrationOrder) {
    auto journal = std::make_shared<Journal>();
    // More loggers than the list's first room, so the order survives its growth.
    std::vector<std::string> expected;
    for (int i = 0; i < 7; ++i) {
        std::string const name = "logger" + std::to_string(i);
        AddLogger(MakeRecorder(name, journal));
        // Each expected entry is a logger's name and the message, in the order the loggers were
        // added.
        expected.push_back(name + ":in order");
    }
    Log("in order"_s, LogLevel::Info);
    // Comparing the whole journal also shows that no logger got the message twice.
    EXPECT_EQ(journal->Lines(), expected);
}

TEST(LoggerRegistry, ALoggerMayLogFromInsideItsOwnLog) {
    // Logs a reply through the registry while it is being called by it; replies are not answered again.
    class EchoLogger : public Logger {
      public:
        void Log(String message, LogLevel, bool) override {
            // HV::Log names the registry's function; unqualified, Log here would name this member
            // itself.
            if (ToStd(message) == "question") HV::Log("reply"_s, LogLevel::Info);
        }
    };
    auto journal = std::make_shared<Journal>();
    // Registered before the recorder, so the reply reaches "after" before the question has got
    // past the echo.
    AddLogger(MakeShared<EchoLogger>());
    AddLogger(MakeRecorder("after", journal));

    Log("question"_s, LogLevel::Info);
    // The reply went through the whole registry while the question was still on its way.
    EXPECT_EQ(journal->Lines(), (std::vector<std::string> {"after:reply", "after:question"}));
}

TEST(LoggerRegistry, LoggersAddedWhileOthersLogLoseNothing) {
    auto first = MakeRecorder();
    AddLogger(first);

    // 4 threads each sending 500 numbered messages.
    constexpr int k_threads = 4;
    constexpr int k_messages = 500;
    std::atomic<bool> go {false};
    std::vector<Thread> threads(k_threads);
    for (int t = 0; t < k_threads; ++t) {
        // The threads wait on go, so that their logging overlaps with the registrations below.
        threads[t].Start([&go, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < k_messages; ++i) {
                ScratchScope scratch;
                DefaultAllocatorScope scratch_default(scratch.Allocator());
                // Each message is formatted with a scratch allocator as the default for that one
                // iteration.
                Log(Format("{} {}"_s, t, i).Items(), LogLevel::Info);
            }
        }, "Logging"_s);
    }
    std::vector<SharedHandle<RecordingLogger>> late;
    go.store(true);
    // Twelve loggers are added while the threads log, each at some point in their runs.
    for (int i = 0; i < 12; ++i) {
        late.push_back(MakeRecorder());
        AddLogger(late.back());
    }
    for (auto& thread : threads)
        thread.Join();

    // The first logger was there before any message, so it gets all 2000.
    EXPECT_EQ(first->ReceivedCalls().size(), u64(k_threads * k_messages));
    // Each late logger sees, from each thread, a gap-free run of the messages sent after it arrived.
    for (auto& logger : late) {
        std::map<int, std::vector<int>> by_thread;
        for (auto const& call : logger->ReceivedCalls()) {
            int thread, index;
            // Each message is "<thread> <index>", as formatted by the workers.
            ASSERT_EQ(std::sscanf(call.message.c_str(), "%d %d", &thread, &index), 2);
            by_thread[thread].push_back(index);
        }
        for (auto const& [thread, indices] : by_thread) {
            for (u64 i = 0; i < indices.size(); ++i)
                ASSERT_EQ(indices[i], indices[0] + (int)i) << "thread " << thread;
            // A thread that had finished before this logger was added has no entry and is not
            // checked; the others must reach their last message.
            EXPECT_EQ(indices.back(), k_messages - 1);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Assertion reports

TEST(LoggerRegistry, AnAssertionReportReachesEachLoggerOnceAtTheErrorLevel) {
    struct Case {
        const char* message;
        std::string expected;
    };
    // Without a message, the quoted part after the expression is left out of the report.
    Case const cases[] = {
        {"the message",
         "[ASSERTION FAILED]: value == 1,  \"the message\"\n  in \"hv_libs/core/hv_example.cpp\", line 42\n"
         "  function \"Check\"\n"},
        {nullptr,
         "[ASSERTION FAILED]: value == 1\n  in \"hv_libs/core/hv_example.cpp\", line 42\n  function \"Check\"\n"},
    };
    for (auto const& c : cases) {
        auto recorder = MakeRecorder();
        AddLogger(recorder);
        std::string thrown;
        try {
            // AssertionFailed throws a runtime_error whose text is the same report that the
            // loggers receive.
            AssertionFailed("value == 1", SourceLocation {"hv_libs/core/hv_example.cpp", 42, "Check"}, c.message);
        } catch (std::runtime_error const& e) {
            thrown = e.what();
        }
        EXPECT_EQ(thrown, c.expected);
        auto const calls = recorder->ReceivedCalls();
        // One call per recorder at the Error level; each case registers a new recorder, so an
        // earlier one does not count here.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].message, c.expected);
        EXPECT_EQ(calls[0].level, LogLevel::Error);
        EXPECT_TRUE(calls[0].add_newline);
    }
}

TEST(LoggerRegistry, WithoutLoggersAnAssertionReportGoesToStandardError) {
    // A fresh process, so that no logger from another test is registered.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto fail_without_loggers = [] {
        // The ^ and $ anchors make the report the whole of standard error, so this message, logged
        // with no logger, must not appear there.
        Log("nobody hears this"_s, LogLevel::Error);
        try {
            HV_ASSERT(1 + 1 == 3, "no logger");
        } catch (std::runtime_error const&) {
            // _Exit skips the test program's own clean-up of its temporary home.
            fs::remove_all(test::TestHomeFolder());
            // Exit code 5 shows that the assertion threw and was caught; 0 would mean that it did
            // not throw.
            std::_Exit(5);
        }
        std::_Exit(0);
    };
    // Where the system has no regular expressions gtest uses its own simple ones, which know "\d" and no
    // bracket classes; POSIX's know the classes and no "\d".
    std::string const digits = test::ByPlatform<std::string>("[0-9]+", "\\d+");
    EXPECT_EXIT(fail_without_loggers(), testing::ExitedWithCode(5),
                "^\\[ASSERTION FAILED\\]: 1 \\+ 1 == 3,  \"no logger\"\n  in \"tests/core/logging_tests\\.cpp\", "
                "line " + digits + "\n  function \"operator\\(\\)\"\n$");
}

// The finished page names the file a support person asks for: the first file logger's, and none without one.
TEST(LoggerRegistry, TheLogFileIsTheFirstRegisteredFileLoggersFile) {
    // A fresh process, so that no file logger from another test is registered.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto register_in_turn = [] {
        // Each step that goes wrong ends the child with its own number.
        auto end = [](int code) {
            fs::remove_all(test::TestHomeFolder());
            std::_Exit(code);
        };
        // Before any file logger is registered the name is empty.
        if (RegisteredLogFile().size != 0) end(1);
        AddLogger(MakeRecorder());
        AddLogger(MakeShared<DebugOutputLogger>());
        // A recorder and a debug-output logger have no file, so the name is still empty.
        if (RegisteredLogFile().size != 0) end(2);
        auto first = RotatingFileLogger::Create("Halvorn/Logs"_s);
        auto second = RotatingFileLogger::Create("Halvorn/Other Logs"_s);
        if (first.HasError() || second.HasError()) end(3);
        std::string const first_path = ToStd(first.Value()->FilePath());
        // ReleaseValue hands each logger to the registry; first_path was taken before that.
        AddLogger(first.ReleaseValue());
        AddLogger(second.ReleaseValue());
        DynamicString const registered = RegisteredLogFile();
        // The registered file must be the first file logger's, not the second's.
        if (first_path.empty() || ToStd(registered.Items()) != first_path) end(4);
        end(0);
    };
    EXPECT_EXIT(register_in_turn(), testing::ExitedWithCode(0), "");
}

TEST(LoggerRegistry, AnAssertionFailingInsideALoggerStillReportsAndThrows) {
    // Fails its own assertion the first time it is asked to log an error.
    class FailingLogger : public Logger {
      public:
        void Log(String, LogLevel level, bool) override {
            // exchange(true) lets only the first Error call fail, so the inner report's own
            // logging does not fail again.
            if (level == LogLevel::Error && !failed.exchange(true)) HV_ASSERT_NOT_REACHED("logger broke");
        }
        std::atomic<bool> failed {false};
    };
    auto failing = MakeShared<FailingLogger>();
    AddLogger(failing);

    std::string thrown;
    // Both reports are expected on standard error, the inner one included, even though a logger is
    // registered.
    std::string const errors = test::CaptureStandardError([&] {
        try {
            AssertionFailed("outer", SourceLocation {"hv_libs/core/hv_example.cpp", 1, "Outer"}, nullptr);
        } catch (std::runtime_error const& e) {
            thrown = e.what();
        }
    });
    // Shows that the logger was reached and its own assertion did fail.
    EXPECT_TRUE(failing->failed.load());
    // The outer report is the one raised; neither report is lost.
    EXPECT_EQ(thrown.rfind("[ASSERTION FAILED]: outer\n", 0), 0u) << thrown;
    EXPECT_NE(errors.find("[ASSERTION FAILED]: assert-not-reached,  \"logger broke\""), std::string::npos) << errors;
    EXPECT_NE(errors.find("[ASSERTION FAILED]: outer\n"), std::string::npos) << errors;
}

// ---------------------------------------------------------------------------------------------------------
// The trace line

TEST(Logger, TraceNamesTheFileLineAndFunction) {
    struct Case {
        SourceLocation location;
        std::string message;
        std::string expected;
    };
    // Trace keeps only the file's name, right-aligns the line number in four columns after
    // padding, and adds " | " and the message only when the message is not empty.
    Case const cases[] = {
        {{"/work/hv_libs/core/hv_file.cpp", 7, "Open"}, "",
         "Trace:                         hv_file.cpp(  7), Open"},
        {{"hv_file.cpp", 1234, "Open"}, "opened",
         "Trace:                         hv_file.cpp(1234), Open | opened"},
    };
    for (auto const& c : cases) {
        RecordingLogger recorder;
        // Trace is called on the logger itself, not through the registry, and it arrives as one
        // Info call with a line end.
        recorder.Trace(c.location, String {c.message.data(), c.message.size()});
        auto const calls = recorder.ReceivedCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].message, c.expected);
        EXPECT_EQ(calls[0].level, LogLevel::Info);
        EXPECT_TRUE(calls[0].add_newline);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Debugger output and standard output

TEST(DebugOutputLogger, PrefixesWarningsAndErrorsInTheDebuggerOutput) {
    struct Case {
        std::string message;
        LogLevel level;
        bool add_newline;
        std::string expected;
    };
    // Warnings and errors get a bracketed prefix, even for an empty message, and the line end is
    // added only when asked for.
    Case const cases[] = {
        {"plain", LogLevel::Info, true, "plain\n"},
        {"careful", LogLevel::Warning, true, "[WARNING] careful\n"},
        {"broken", LogLevel::Error, true, "[ERROR] broken\n"},
        {"no line end", LogLevel::Error, false, "[ERROR] no line end"},
        {"", LogLevel::Warning, true, "[WARNING] \n"},
    };
    DebugOutputLogger logger;
    for (auto const& c : cases) {
        std::string const written = test::CaptureDebugOutput(
            [&] { logger.Log(String {c.message.data(), c.message.size()}, c.level, c.add_newline); });
        EXPECT_EQ(written, c.expected);
    }
}

TEST(DebugOutputLogger, TextBeyondAnyAnsiCodePageArrivesWhole) {
    if (test::DebugOutputIsNarrowedToAnsi())
        GTEST_SKIP() << "this system narrows debugger text to its ANSI code page before a debugger sees it (wine)";
    DebugOutputLogger logger;
    // The multi-byte UTF-8 text must reach the debugger output byte for byte.
    std::string const written = test::CaptureDebugOutput(
        [&] { logger.Log("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x8E\xB5"_s, LogLevel::Info, true); });
    EXPECT_EQ(written, "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x8E\xB5\n");
}

TEST(DebugOutputLogger, TextThatIsNotUtf8IsReplacedByANote) {
    String const invalid = "bad \xFF byte"_s;
    // Widen fails on the 0xFF byte, and its error context is reused to build the expected note.
    auto const failure = Widen(invalid);
    ASSERT_TRUE(failure.HasError());
    std::string const expected =
        "ERROR: failed to widen log string: \n" + std::string(failure.Error().context) + "\n";

    DebugOutputLogger logger;
    // The note is the same for Info and Error, with no level prefix.
    for (LogLevel level : {LogLevel::Info, LogLevel::Error}) {
        std::string const written = test::CaptureDebugOutput([&] { logger.Log(invalid, level, true); });
        EXPECT_EQ(written, expected);
    }
}

TEST(StdoutLogger, TagsWarningsAndErrorsInRed) {
    struct Case {
        LogLevel level;
        bool add_newline;
        std::string expected;
    };
    // Only the bracketed tag is colored; the code that ends the color comes before the space, and
    // Info has no tag.
    Case const cases[] = {
        {LogLevel::Info, true, "text\n"},
        {LogLevel::Info, false, "text"},
        {LogLevel::Warning, true, "\x1b[31m[WARNING]\x1b[0m text\n"},
        {LogLevel::Error, false, "\x1b[31m[ERROR]\x1b[0m text"},
    };
    StdoutLogger logger;
    for (auto const& c : cases) {
        std::string const written = test::CaptureStandardOutput([&] { logger.Log("text"_s, c.level, c.add_newline); });
        EXPECT_EQ(written, c.expected);
    }
}

// ---------------------------------------------------------------------------------------------------------
// RotatingFileLogger

TEST(RotatingFileLogger, NamesFilesAfterTheProgramWithDotsAsDashes) {
    struct Case {
        std::string executable;
        std::string expected;
    };
    // Each dot becomes a dash and "-log.txt" is appended, so ".." gives two dashes followed by
    // "-log.txt".
    Case const cases[] = {
        {"My.Setup.exe", "My-Setup-exe-log.txt"},
        {"sabrel_installer", "sabrel_installer-log.txt"},
        {"..", "---log.txt"},
        // What a failed program-name lookup leaves.
        {"", "-log.txt"},
    };
    for (auto const& c : cases) {
        DynamicString const name = RotatingFileLogger::BaseFileName(String {c.executable.data(), c.executable.size()});
        EXPECT_EQ(ToStd(name.Items()), c.expected);
    }
}

TEST(RotatingFileLogger, ChoosesTheFirstMissingFileElseTheOldest) {
    // Modification times in seconds since 1970 for files 1, 2 and 3; -1 means the file is absent.
    struct Case {
        const char* name;
        s64 times[3];
        const char* expected_suffix;
    };
    // The first of files 1 to 3 that is absent wins, even when later ones exist; otherwise the
    // oldest wins, and a tie goes to the lowest number.
    Case const cases[] = {
        {"no files", {-1, -1, -1}, "-1.txt"},
        {"first present", {1000, -1, -1}, "-2.txt"},
        {"first two present", {1000, 2000, -1}, "-3.txt"},
        {"gap before the others", {-1, 2000, 3000}, "-1.txt"},
        {"second oldest", {3000, 1000, 2000}, "-2.txt"},
        {"third oldest", {3000, 2000, 1000}, "-3.txt"},
        {"all equal", {5000, 5000, 5000}, "-1.txt"},
        {"oldest shared by two", {4000, 1000, 1000}, "-2.txt"},
    };
    std::string const folder = test::TestHomeFolder() + "/rotation";
    for (auto const& c : cases) {
        // The folder is recreated for each case, so that no file carries over from the case
        // before.
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (int i = 0; i < 3; ++i) {
            if (c.times[i] < 0) continue;
            std::string const path = folder + "/app-log-" + std::to_string(i + 1) + ".txt";
            WriteFile(path, "old\n");
            fs::last_write_time(path, FileTime(c.times[i]));
        }
        std::string const base = folder + "/app-log.txt";
        DynamicString const chosen = RotatingFileLogger::ChooseFile(String {base.data(), base.size()});
        EXPECT_EQ(ToStd(chosen.Items()), folder + "/app-log" + c.expected_suffix) << c.name;
    }
}

TEST(RotatingFileLogger, CreatesFilesInTurnEachStartingWithTheHeader) {
    // Create puts its files under the public folder plus the given relative folder, as this
    // expected path shows.
    std::string const folder = PublicFolder() + "/Halvorn/Logs";
    std::string const stem = folder + "/" + ProgramLogName();
    fs::remove_all(folder);

    // Creation order 1, 2, 3; then, with times set so that 2 is oldest, 2 again, emptied of its old text.
    for (int round = 0; round < 4; ++round) {
        if (round == 3) {
            // File 2 gets old text and the oldest time, so Create must pick it again and empty it
            // down to the header.
            WriteFile(stem + "-2.txt", "text from an earlier run\n");
            s64 const times[] = {3000, 1000, 2000};
            for (int i = 0; i < 3; ++i)
                fs::last_write_time(stem + "-" + std::to_string(i + 1) + ".txt", FileTime(times[i]));
        }
        auto logger = RotatingFileLogger::Create("Halvorn/Logs"_s);
        ASSERT_FALSE(logger.HasError());
        std::string const path = ToStd(logger.Value()->FilePath());
        // Rounds 0, 1 and 2 give files 1, 2 and 3, and round 3 gives 2.
        std::string const expected_number = round == 3 ? "2" : std::to_string(round + 1);
        EXPECT_EQ(test::WithSlashes(path), stem + "-" + expected_number + ".txt");
        // The handle is dropped before reading, so that the logger has finished with its file.
        logger.Value().Reset();
        EXPECT_EQ(ReadFile(path), HeaderLine() + "\n") << path;
    }
}

TEST(RotatingFileLogger, WritesTimeThreadLevelAndMessage) {
    struct Case {
        LogLevel level;
        bool add_newline;
        std::string message;
        std::string expected_text;
    };
    // Info lines carry only the message; Warning and Error put the level's name and a space before
    // it, and no line end is added when add_newline is false.
    Case const cases[] = {
        {LogLevel::Error, true, "x", "Error x\n"},
        {LogLevel::Warning, true, "careful", "Warning careful\n"},
        {LogLevel::Info, true, "x", "x\n"},
        {LogLevel::Info, false, "no line end", "no line end"},
        {LogLevel::Error, true, "", "Error \n"},
    };
    for (auto const& c : cases) {
        // Each case creates a new logger in the same folder, so rotation may pick a different
        // file; only this logger's own path is read.
        auto logger = RotatingFileLogger::Create("LogTests/Lines"_s);
        ASSERT_FALSE(logger.HasError());
        std::string const path = ToStd(logger.Value()->FilePath());
        logger.Value()->Log(String {c.message.data(), c.message.size()}, c.level, c.add_newline);
        logger.Value().Reset();

        std::string const content = ReadFile(path);
        std::string const header = HeaderLine() + "\n";
        ASSERT_EQ(content.rfind(header, 0), 0u) << content;
        std::string const line = content.substr(header.size());
        std::string label, text;
        // What follows the header must be a single line in the file-logger form.
        ASSERT_TRUE(SplitFileLine(line, label, text)) << line;
        EXPECT_EQ(text, c.expected_text);
    }
}

TEST(RotatingFileLogger, KeepsEveryLineWhenDestroyedRightAfterManyCalls) {
    constexpr int k_threads = 4;
    // 4 threads × 2500 lines, so the file must hold 10000 lines after the header.
    constexpr int k_lines_per_thread = 2500;
    auto created = RotatingFileLogger::Create("LogTests/Many"_s);
    ASSERT_FALSE(created.HasError());
    SharedHandle<RotatingFileLogger> logger = created.ReleaseValue();
    std::string const path = ToStd(logger->FilePath());

    std::vector<Thread> threads(k_threads);
    for (int t = 0; t < k_threads; ++t) {
        threads[t].Start([&logger, t] {
            for (int i = 0; i < k_lines_per_thread; ++i) {
                ScratchScope scratch;
                DefaultAllocatorScope scratch_default(scratch.Allocator());
                logger->Log(Format("thread {} line {}"_s, t, i).Items(), LogLevel::Info, true);
            }
        }, "Logging"_s);
    }
    for (auto& thread : threads)
        thread.Join();
    // The logger is released right after the joins, with no wait, and every line must still be in
    // the file.
    logger.Reset();

    auto const lines = SplitLines(ReadFile(path));
    ASSERT_EQ(lines.size(), u64(1 + k_threads * k_lines_per_thread));
    EXPECT_EQ(lines[0], HeaderLine());
    std::map<int, int> next_index;
    std::map<int, std::string> label_of_thread;
    std::set<std::string> labels;
    for (u64 i = 1; i < lines.size(); ++i) {
        std::string label, text;
        ASSERT_TRUE(SplitFileLine(lines[i], label, text)) << lines[i];
        int thread, index;
        ASSERT_EQ(std::sscanf(text.c_str(), "thread %d line %d", &thread, &index), 2) << lines[i];
        // Each thread's lines arrive complete and in the order it logged them, under one label of its own.
        ASSERT_EQ(index, next_index[thread]++) << lines[i];
        // emplace keeps the first label seen for a thread, and every later line of that thread
        // must carry the same one.
        auto [known, inserted] = label_of_thread.emplace(thread, label);
        EXPECT_EQ(known->second, label);
        if (inserted) labels.insert(label);
    }
    // Four different labels show that no two threads share one.
    EXPECT_EQ(labels.size(), u64(k_threads));
}

// ---------------------------------------------------------------------------------------------------------
// Ending the process

TEST(EndProcess, FlushesTheLoggersThenEndsWhileWorkersStillLog) {
    constexpr int k_workers = 4;
    constexpr int k_lines = 1000;
    std::string const folder = PublicFolder() + "/LogTests/End";
    fs::remove_all(folder);

    int const exit_code = test::RunInChildProcess([] {
        auto logger = RotatingFileLogger::Create("LogTests/End"_s);
        // 90 marks a failure to create the logger, apart from the exit code of 7 expected below.
        if (logger.HasError()) std::_Exit(90);
        AddLogger(logger.ReleaseValue());
        // This frame never ends: EndProcess does not return, so the workers may keep pointing into it.
        std::atomic<int> finished {0};
        for (int w = 0; w < k_workers; ++w) {
            Thread worker;
            worker.Start([w, &finished] {
                ScratchScope scratch;
                DefaultAllocatorScope scratch_default(scratch.Allocator());
                for (int i = 0; i < k_lines; ++i)
                    Log(Format("worker {} line {}"_s, w, i).Items(), LogLevel::Info);
                // Counted only after all 1000 numbered lines of this worker have been logged.
                finished.fetch_add(1);
                // Still logging when the process ends, as a detached worker may be.
                for (u64 extra = 0;; ++extra) {
                    ScratchScope line_scratch;
                    Log(Format("worker {} extra {}"_s, w, extra).Items(), LogLevel::Info);
                }
            }, "Worker"_s);
            // Detached, so the workers are never joined and are still running when the process
            // ends.
            worker.Detach();
        }
        // Waits until every worker has logged all its numbered lines, so they were all sent before
        // EndProcess.
        while (finished.load() < k_workers)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // EndProcess must flush the logger and end with code 7, while the workers keep logging
        // extra lines.
        EndProcess(7);
    });
    ASSERT_EQ(exit_code, 7);

    // The folder was removed before the child ran, so its logger chose file 1.
    std::string const path = folder + "/" + ProgramLogName() + "-1.txt";
    auto const lines = SplitLines(ReadFile(path));
    ASSERT_FALSE(lines.empty()) << path;
    EXPECT_EQ(lines[0], HeaderLine());
    std::vector<std::vector<bool>> seen(k_workers, std::vector<bool>(k_lines, false));
    for (auto const& line : lines) {
        std::string label, text;
        int worker, index;
        char end;
        // The last line may be cut short by the end of the process; it is never one of these.
        if (!SplitFileLine(line, label, text)) continue;
        // The trailing %c makes sscanf return 3 when anything follows the number, so only lines
        // that end right after it count; extra lines fail the literal "line".
        if (std::sscanf(text.c_str(), "worker %d line %d%c", &worker, &index, &end) != 2) continue;
        // Checked before indexing seen, so a malformed number cannot write outside it.
        ASSERT_TRUE(worker >= 0 && worker < k_workers && index >= 0 && index < k_lines) << line;
        seen[worker][index] = true;
    }
    // Every numbered line of every worker must have reached the file before the process ended.
    for (int w = 0; w < k_workers; ++w)
        for (int i = 0; i < k_lines; ++i)
            ASSERT_TRUE(seen[w][i]) << "worker " << w << " line " << i;
}
