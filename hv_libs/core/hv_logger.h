// Logging: one process-wide call sends a line to every registered logger; the loggers that write to the
// debugger's output, to standard output and to rotating log files.
#pragma once

#include <atomic>

#include "hv_libs/core/hv_assert.h"
#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_mutex.h"
#include "hv_libs/core/hv_outcome.h"
#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_shared_handle.h"
#include "hv_libs/core/hv_span.h"
#include "hv_libs/core/hv_string.h"
#include "hv_libs/core/hv_threading.h"

namespace HV {

// ---------------------------------------------------------------------------------------------------------
// Implemented once

enum class LogLevel : u8 {
    Info = 0,
    Warning = 1,
    Error = 2,
};

// A destination for log lines, shared by every thread that logs. Implementations must accept calls from
// several threads at once and may themselves call Log.
class Logger {
  public:
    virtual ~Logger() = default;
    virtual void Log(String message, LogLevel level, bool add_newline) = 0;
    // One Info line: "Trace: " and the file name (the text after the last "/") right-aligned in 35
    // columns, "(" the line right-aligned in 3 "), " and the function, then " | " and `message` unless it
    // is empty.
    virtual void Trace(SourceLocation location, String message);
    // Returns once everything logged before the call has reached the logger's destination. Loggers that
    // write at once have nothing to do.
    virtual void Flush() {}
    // The file this logger writes; empty for a logger that writes none.
    virtual String FilePath() const { return {}; }
};

// The debugger's output (standard error on Linux). Warnings and errors get a "[WARNING] " or "[ERROR] "
// piece of their own before the message; text that is not valid UTF-8 is replaced by a note saying so.
class DebugOutputLogger final : public Logger {
  public:
    void Log(String message, LogLevel level, bool add_newline) override;
};

// Standard output, warnings and errors tagged in red with ANSI colour sequences. Each piece is one write.
class StdoutLogger final : public Logger {
  public:
    void Log(String message, LogLevel level, bool add_newline) override;
};

// Writes to one of three files "<program>-log-1.txt", "-2.txt", "-3.txt" in a folder below the public folder,
// on a thread of its own: callers only format the line and append it to the pending text, and the
// "FileLoggerThread" writes what is pending in batches, opening the file only for the write.
//
// The chosen file is emptied at creation and starts with an "Operating System: " line. Every line is
// "<milliseconds since creation> | <thread's logging number, 4 hex digits, right-aligned in 16> | <level word
// ><message>". Destroying the logger writes everything pending before it returns.
class RotatingFileLogger : public Logger {
  public:
    struct PrivateConstructorEnabler;

    // Fails only when the folder cannot be found or created; the caller then runs without a file logger.
    static Outcome<SharedHandle<RotatingFileLogger>> Create(String log_folder);

    ~RotatingFileLogger() override;
    RotatingFileLogger(const RotatingFileLogger&) = delete;
    RotatingFileLogger& operator=(const RotatingFileLogger&) = delete;

    void Log(String message, LogLevel level, bool add_newline) override;
    void Flush() override;

    // The file this logger writes, chosen at creation for the logger's whole life.
    String FilePath() const override { return m_path.Items(); }

    // The base name for a program's log files: its file name with every "." turned into "-", then
    // "-log.txt" ("My.Setup.exe" gives "My-Setup-exe-log.txt"). From the default allocator.
    static DynamicString BaseFileName(String executable_file_name);
    // Which file to write for `base_path` ("<folder>/<base name>"): of "<stem>-1.txt", "-2.txt" and "-3.txt"
    // the first that does not exist, else the one written longest ago (the first of equal times). A file
    // whose time cannot be read counts as the newest. From the default allocator.
    static DynamicString ChooseFile(String base_path);

  private:
    explicit RotatingFileLogger(AbsolutePath path);
    void WriteHeader();
    void WriterLoop();
    void WritePendingBatch();

    // Held while the file is open and written.
    Mutex m_file_mutex;
    // Guards m_pending and m_appended.
    Mutex m_pending_mutex;
    // On the process heap, since every logging thread appends to it.
    DynamicString m_pending;
    // The writer thread's own: the pending text is swapped into it, so the lock is held for no copy.
    DynamicString m_batch;
    Thread m_writer;
    std::atomic<bool> m_quit {false};
    DynamicString m_path;
    AutoResetEvent m_wake;
    s64 m_start_ticks;
    // Lines appended so far and, of those, the lines known to be written (or lost to a failed write):
    // Flush waits for the second to reach the first as it was when Flush began.
    u64 m_appended = 0;
    std::atomic<u64> m_written {0};
};

// The registry.

// Registers `logger` for the rest of the process. Registering the same logger again only raises its count;
// it still receives each message once.
void AddLogger(SharedHandle<Logger> logger);

// Sends `message` to every registered logger, in the order they were registered, as one line each. Does
// nothing when no logger is registered. No lock is held while a logger runs, so a logger may itself log.
void Log(String message, LogLevel level);

// Log with every line break of `message` turned into a space: an error's text spans lines, and each entry of a log
// file is read as one line.
void LogAsOneLine(String message, LogLevel level);

// Flushes every registered logger: whatever was logged before the call is in place when it returns.
void FlushLoggers();

// The file of the first registered logger that writes one (a person asked for "the log" wants this one), from the
// calling thread's default allocator; empty when none does.
DynamicString RegisteredLogFile();

// How many times `logger` was registered; 0 when it never was.
u64 LoggerRegistrationCount(const Logger& logger);

namespace detail {
// Log, returning how many loggers received the message.
u64 LogToRegisteredLoggers(String message, LogLevel level);
} // namespace detail

} // namespace HV

// ---------------------------------------------------------------------------------------------------------
// Implemented per platform (hv_logger_posix.cpp, hv_logger_windows.cpp). Each call sends its text in one
// piece as far as the platform allows.

namespace HV::platform {
// The debugger's output: OutputDebugStringA / OutputDebugStringW on Windows, standard error on Linux.
void DebugOutputNarrow(String text);
void DebugOutputWide(const WideChar* null_terminated_text);
void WriteStandardOutput(String bytes);
} // namespace HV::platform
