// Logging: the process-wide registry, the trace line, and the debugger-output, standard-output and rotating
// file loggers.
#include "hv_libs/core/hv_logger.h"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <new>
#include <thread>
#include <utility>

#include "hv_libs/core/hv_file.h"
#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_spin_lock.h"
#include "hv_libs/core/hv_time.h"

namespace HV {

namespace {

// ---------------------------------------------------------------------------------------------------------
// The registry

struct RegisteredLogger {
    SharedHandle<Logger> logger;
    u64 count;
};

// The list lives on the process heap rather than on any thread's default allocator, which may be gone (or
// be a scratch allocator) by the time another thread logs.
struct LoggerRegistry {
    // Held only to copy or change the list, never while a logger runs or memory is taken: an allocation that
    // fails reports through Log, which needs this lock.
    SpinLock lock;
    RegisteredLogger* entries = nullptr;
    u64 size = 0;
    u64 capacity = 0;
    // Set when the list has been released at process exit; later calls find no loggers.
    bool closed = false;
};

void ReleaseLoggersAtExit();

// Never destroyed, so that a late Log from a detached worker or an exit-time destructor finds an empty,
// closed registry instead of freed memory.
LoggerRegistry& Registry() {
    alignas(LoggerRegistry) static u8 storage[sizeof(LoggerRegistry)];
    static LoggerRegistry* const registry = [] {
        auto* created = new (storage) LoggerRegistry();
        std::atexit(&ReleaseLoggersAtExit);
        return created;
    }();
    return *registry;
}

Span<u8> EntriesBlock(RegisteredLogger* entries, u64 capacity) {
    return {(u8*)entries, capacity * sizeof(RegisteredLogger)};
}

void DestroyEntries(RegisteredLogger* entries, u64 size) {
    for (u64 i = 0; i < size; ++i)
        entries[i].~RegisteredLogger();
}

// The loggers are dropped outside the lock: a file logger's destructor writes what is pending and waits
// for its thread.
void ReleaseLoggersAtExit() {
    LoggerRegistry& registry = Registry();
    RegisteredLogger* entries;
    u64 size;
    u64 capacity;
    {
        SpinLockGuard guard(registry.lock);
        entries = std::exchange(registry.entries, nullptr);
        size = std::exchange(registry.size, 0);
        capacity = std::exchange(registry.capacity, 0);
        registry.closed = true;
    }
    DestroyEntries(entries, size);
    if (entries) GeneralPurposeAllocator::Instance().Free(EntriesBlock(entries, capacity));
}

RegisteredLogger* FindEntry(LoggerRegistry& registry, const Logger* logger) {
    for (u64 i = 0; i < registry.size; ++i)
        if (registry.entries[i].logger.Get() == logger) return &registry.entries[i];
    return nullptr;
}

// The registered loggers at one moment, each held by a reference of its own, in scratch memory. The list
// only grows, so its size is read under the lock, the room is taken outside it, and the copy is retried in
// the rare case that a logger was added in between.
class LoggerSnapshot {
  public:
    explicit LoggerSnapshot(ScratchScope& scratch) {
        LoggerRegistry& registry = Registry();
        u64 room = 0;
        for (;;) {
            u64 needed;
            {
                SpinLockGuard guard(registry.lock);
                needed = registry.size;
                if (needed <= room) {
                    for (u64 i = 0; i < needed; ++i)
                        new (m_loggers + i) SharedHandle<Logger>(registry.entries[i].logger);
                    m_count = needed;
                    return;
                }
            }
            using Handle = SharedHandle<Logger>;
            m_loggers = (Handle*)scratch.Allocator().Allocate(needed * sizeof(Handle), alignof(Handle)).data;
            room = needed;
        }
    }
    ~LoggerSnapshot() {
        for (u64 i = 0; i < m_count; ++i)
            m_loggers[i].~SharedHandle<Logger>();
    }
    LoggerSnapshot(const LoggerSnapshot&) = delete;
    LoggerSnapshot& operator=(const LoggerSnapshot&) = delete;

    Span<SharedHandle<Logger>> Items() const { return {m_loggers, m_count}; }

  private:
    SharedHandle<Logger>* m_loggers = nullptr;
    u64 m_count = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Helpers of the loggers

// An ASCII literal as wide characters, made at compile time.
template <usize N>
struct WideLiteral {
    consteval WideLiteral(const char (&text)[N]) {
        for (usize i = 0; i < N; ++i)
            chars[i] = (WideChar)text[i];
    }
    WideChar chars[N] {};
};

constexpr WideLiteral k_wide_warning_tag("[WARNING] ");
constexpr WideLiteral k_wide_error_tag("[ERROR] ");

// ESC "[31m" turns the text red and ESC "[0m" back; the tag and a space follow as one write.
constexpr String k_stdout_warning_tag = "\x1b[31m[WARNING]\x1b[0m "_s;
constexpr String k_stdout_error_tag = "\x1b[31m[ERROR]\x1b[0m "_s;
static_assert(k_stdout_warning_tag.size == 19 && k_stdout_error_tag.size == 17);

String FileLevelText(LogLevel level) {
    switch (level) {
        case LogLevel::Warning: return "Warning "_s;
        case LogLevel::Error: return "Error "_s;
        case LogLevel::Info: break;
    }
    return {};
}

// Every thread that writes to a file logger gets the next number the first time it does and keeps it.
std::atomic<u32> g_next_thread_logging_number {0};
thread_local s64 t_thread_logging_number = -1;

u32 ThreadLoggingNumber() {
    if (t_thread_logging_number < 0) t_thread_logging_number = g_next_thread_logging_number.fetch_add(1);
    return (u32)t_thread_logging_number;
}

constexpr String k_log_file_suffixes[] = {"-1.txt"_s, "-2.txt"_s, "-3.txt"_s};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The registry

void AddLogger(SharedHandle<Logger> logger) {
    LoggerRegistry& registry = Registry();
    auto& heap = GeneralPurposeAllocator::Instance();
    // A bigger list is made outside the lock and swapped in under it; whichever block is left over at the
    // end (an unused new one or the replaced old one) is freed outside the lock too.
    Span<u8> spare {};
    HV_DEFER {
        if (spare.data) heap.Free(spare);
    };
    for (;;) {
        u64 wanted;
        {
            SpinLockGuard guard(registry.lock);
            if (registry.closed) return;
            if (RegisteredLogger* entry = FindEntry(registry, logger.Get())) {
                ++entry->count;
                return;
            }
            if (registry.size < registry.capacity) {
                new (registry.entries + registry.size) RegisteredLogger {std::move(logger), 1};
                ++registry.size;
                return;
            }
            u64 const spare_capacity = spare.size / sizeof(RegisteredLogger);
            if (spare_capacity > registry.capacity) {
                auto* moved = (RegisteredLogger*)spare.data;
                for (u64 i = 0; i < registry.size; ++i)
                    new (moved + i) RegisteredLogger(std::move(registry.entries[i]));
                DestroyEntries(registry.entries, registry.size);
                spare = registry.entries ? EntriesBlock(registry.entries, registry.capacity) : Span<u8> {};
                registry.entries = moved;
                registry.capacity = spare_capacity;
                continue;
            }
            // Half as much again, at least 4 entries.
            wanted = registry.capacity + registry.capacity / 2;
            if (wanted < 4) wanted = 4;
        }
        if (spare.data) heap.Free(spare);
        spare = heap.Allocate(wanted * sizeof(RegisteredLogger), alignof(RegisteredLogger));
        spare.size = wanted * sizeof(RegisteredLogger);
    }
}

u64 detail::LogToRegisteredLoggers(String message, LogLevel level) {
    ScratchScope scratch;
    LoggerSnapshot loggers(scratch);
    for (auto& logger : loggers.Items())
        logger->Log(message, level, true);
    return loggers.Items().size;
}

void Log(String message, LogLevel level) { (void)detail::LogToRegisteredLoggers(message, level); }

void LogAsOneLine(String message, LogLevel level) {
    ScratchScope scratch;
    DynamicString line(message, scratch.Allocator());
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    Log(line.Items(), level);
}

void FlushLoggers() {
    ScratchScope scratch;
    LoggerSnapshot loggers(scratch);
    for (auto& logger : loggers.Items())
        logger->Flush();
}

DynamicString RegisteredLogFile() {
    // The registry keeps every logger until the process ends, so the text stays valid once the snapshot has
    // gone; it is copied only then, because the default allocator may be the scratch one the snapshot used.
    String file {};
    {
        ScratchScope scratch;
        LoggerSnapshot loggers(scratch);
        for (auto& logger : loggers.Items()) {
            file = logger->FilePath();
            if (file.size) break;
        }
    }
    return DynamicString(file);
}

u64 LoggerRegistrationCount(const Logger& logger) {
    LoggerRegistry& registry = Registry();
    SpinLockGuard guard(registry.lock);
    RegisteredLogger const* entry = FindEntry(registry, &logger);
    return entry ? entry->count : 0;
}

// ---------------------------------------------------------------------------------------------------------
// Logger

void Logger::Trace(SourceLocation location, String message) {
    ScratchScope scratch;
    String const file = FromNullTerminated(location.file);
    String const file_name = file.SubSpan((u64)(FindLast(file, '/') + 1));
    DynamicString text(scratch.Allocator());
    AppendFormat(text, "Trace: {35}({3}), {}"_s, file_name, location.line, location.function);
    if (message.size) AppendFormat(text, " | {}"_s, message);
    Log(text, LogLevel::Info, true);
}

// ---------------------------------------------------------------------------------------------------------
// DebugOutputLogger

void DebugOutputLogger::Log(String message, LogLevel level, bool add_newline) {
    ScratchScope scratch;
    DynamicArray<WideChar> wide(scratch.Allocator());
    // UTF-16 never needs more units than UTF-8 has bytes; one more for the line feed and the terminator.
    wide.Reserve(message.size + 2);
    auto converted = Widen(wide, message);
    if (converted.HasError()) {
        platform::DebugOutputNarrow("ERROR: failed to widen log string: \n"_s);
        platform::DebugOutputNarrow(FromNullTerminated(converted.Error().context));
        platform::DebugOutputNarrow("\n"_s);
        return;
    }
    if (level == LogLevel::Warning) platform::DebugOutputWide(k_wide_warning_tag.chars);
    if (level == LogLevel::Error) platform::DebugOutputWide(k_wide_error_tag.chars);
    if (add_newline) wide.Append((WideChar)'\n');
    wide.Append((WideChar)0);
    platform::DebugOutputWide(wide.data);
}

// ---------------------------------------------------------------------------------------------------------
// StdoutLogger

void StdoutLogger::Log(String message, LogLevel level, bool add_newline) {
    if (level == LogLevel::Warning) platform::WriteStandardOutput(k_stdout_warning_tag);
    if (level == LogLevel::Error) platform::WriteStandardOutput(k_stdout_error_tag);
    platform::WriteStandardOutput(message);
    if (add_newline) platform::WriteStandardOutput("\n"_s);
}

// ---------------------------------------------------------------------------------------------------------
// RotatingFileLogger

struct RotatingFileLogger::PrivateConstructorEnabler : RotatingFileLogger {
    explicit PrivateConstructorEnabler(AbsolutePath path) : RotatingFileLogger(path) {}
};

DynamicString RotatingFileLogger::BaseFileName(String executable_file_name) {
    DynamicString name(executable_file_name, DefaultAllocator());
    for (char& c : name)
        if (c == '.') c = '-';
    Append(name, "-log.txt"_s);
    return name;
}

DynamicString RotatingFileLogger::ChooseFile(String base_path) {
    Allocator& result_allocator = DefaultAllocator();
    String stem = base_path.SubSpan(0, base_path.size - Path::Extension(base_path).size);
    // Without a folder the files would land wherever the process happens to be working.
    if (!Path::IsAbsolute(stem, PathFormat::Automatic)) stem = {};

    ScratchScope scratch;
    u64 chosen = 0;
    s64 oldest = std::numeric_limits<s64>::max();
    for (u64 index = 0; index < 3; ++index) {
        DynamicString candidate(stem, scratch.Allocator());
        Append(candidate, k_log_file_suffixes[index]);
        auto time = LastModifiedTime(candidate);
        if (time.HasError() && time.Error() == HVErrorType::DoesNotExist) {
            chosen = index;
            break;
        }
        s64 const modified = time.HasError() ? std::numeric_limits<s64>::max() : time.Value();
        if (index == 0 || modified < oldest) {
            chosen = index;
            oldest = modified;
        }
    }
    DynamicString result(stem, result_allocator);
    Append(result, k_log_file_suffixes[chosen]);
    return result;
}

Outcome<SharedHandle<RotatingFileLogger>> RotatingFileLogger::Create(String log_folder) {
    ScratchScope scratch;
    DynamicString path(scratch.Allocator());
    {
        DefaultAllocatorScope scratch_default(scratch.Allocator());
        HV_TRY(auto folder, KnownDirectory(KnownDirectoryType::Public, log_folder));
        auto executable = ExecutableFileName();
        DynamicString base = BaseFileName(executable.HasError() ? String {} : executable.Value().Items());
        Path::JoinAppend(folder, base, PathFormat::Automatic);
        path = ChooseFile(folder);
    }
    SharedHandle<RotatingFileLogger> logger =
        MakeShared<PrivateConstructorEnabler>(AbsolutePath::Unchecked(path.Items()));
    return logger;
}

RotatingFileLogger::RotatingFileLogger(AbsolutePath path)
    : m_pending(GeneralPurposeAllocator::Instance()),
      m_batch(GeneralPurposeAllocator::Instance()),
      m_path(path.Text(), GeneralPurposeAllocator::Instance()),
      m_start_ticks(MonotonicTicks()) {
    m_pending.Reserve(256);
    WriteHeader();
    ThreadOptions options;
    options.preallocate_scratch = true;
    options.scratch_size = 4096;
    m_writer.Start([this] { WriterLoop(); }, "FileLoggerThread"_s, options);
}

RotatingFileLogger::~RotatingFileLogger() {
    Flush();
    m_quit.store(true, std::memory_order_release);
    m_wake.Signal();
    m_writer.Join();
}

// "wt" empties a file left from an earlier run, so the header is always the first line. A failure only
// costs the header.
void RotatingFileLogger::WriteHeader() {
    DefaultScratchScope scratch;
    DynamicString const header = Format("Operating System: {}\n"_s, OperatingSystemName());
    m_file_mutex.Lock();
    HV_DEFER { m_file_mutex.Unlock(); };
    auto file = OpenFile(m_path.Items(), "wt"_s);
    if (!file.HasError()) (void)file.Value().Write(header.Items());
}

void RotatingFileLogger::Log(String message, LogLevel level, bool add_newline) {
    ScratchScope scratch;
    DynamicString label(scratch.Allocator());
    AppendFormat(label, "{04x}"_s, ThreadLoggingNumber());
    f64 const elapsed_ms =
        (f64)(MonotonicTicks() - m_start_ticks) / (f64)MonotonicTicksPerSecond() * 1000.0;
    // The "x" does not apply to a floating value: the time prints with six decimals, at least four wide.
    DynamicString line(scratch.Allocator());
    AppendFormat(line, "{04x} | {16} | {}{}{}"_s, elapsed_ms, label.Items(), FileLevelText(level), message,
                 add_newline ? "\n"_s : ""_s);
    bool was_empty;
    {
        m_pending_mutex.Lock();
        HV_DEFER { m_pending_mutex.Unlock(); };
        was_empty = m_pending.Empty();
        Append(m_pending, line.Items());
        ++m_appended;
    }
    // Text already pending was announced by the call that added it, and the writer takes all pending text at
    // once; waking it again would cost every call a system call while the writer sleeps.
    if (was_empty) m_wake.Signal();
}

void RotatingFileLogger::Flush() {
    u64 target;
    {
        m_pending_mutex.Lock();
        HV_DEFER { m_pending_mutex.Unlock(); };
        target = m_appended;
    }
    if (m_written.load(std::memory_order_acquire) >= target) return;
    m_wake.Signal();
    while (m_written.load(std::memory_order_acquire) < target)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The quit flag is looked at after a batch, so a signal that arrives with the flag set still has its
// batch written first.
void RotatingFileLogger::WriterLoop() {
    for (;;) {
        m_wake.Wait();
        WritePendingBatch();
        if (m_quit.load(std::memory_order_acquire)) return;
    }
}

void RotatingFileLogger::WritePendingBatch() {
    u64 serial;
    {
        m_pending_mutex.Lock();
        HV_DEFER { m_pending_mutex.Unlock(); };
        m_batch.Swap(m_pending);
        serial = m_appended;
    }
    if (m_batch.size) {
        m_file_mutex.Lock();
        HV_DEFER { m_file_mutex.Unlock(); };
        // A batch that cannot be written is lost; logging never fails its callers.
        auto file = OpenFile(m_path.Items(), "at"_s);
        if (!file.HasError()) (void)file.Value().Write(m_batch.Items());
    }
    m_batch.Clear();
    m_written.store(serial, std::memory_order_release);
}

} // namespace HV
