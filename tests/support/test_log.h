// Every line logged in a test program, caught by one logger registered the first time it is asked for: loggers
// stay registered until the process ends, so one catches all and each test takes what arrived since it last took.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hv_libs/core/hv_logger.h"

namespace HV::test {

struct LoggedLine {
    LogLevel level;
    std::string text;
};

class CapturedLog final : public Logger {
  public:
    void Log(String message, LogLevel level, bool) override {
        std::lock_guard const lock(m_mutex);
        m_lines.push_back({level, std::string(message.data ? message.data : "", message.size)});
    }
    // The lines logged since the last call, in the order they arrived.
    std::vector<LoggedLine> Take() {
        std::lock_guard const lock(m_mutex);
        return std::exchange(m_lines, {});
    }

  private:
    std::mutex m_mutex;
    std::vector<LoggedLine> m_lines;
};

inline CapturedLog& Logged() {
    static SharedHandle<CapturedLog> const logger = [] {
        auto created = MakeShared<CapturedLog>();
        AddLogger(created);
        return created;
    }();
    return *logger;
}

} // namespace HV::test
