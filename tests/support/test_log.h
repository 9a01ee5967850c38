// Every line logged in a test program, caught by one logger registered the first time it is asked for: loggers
// stay registered until the process ends, so one catches all and each test takes what arrived since it last took.
#pragma once

#include <functional>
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
        std::vector<std::function<void()>> due;
        {
            std::lock_guard const lock(m_mutex);
            std::string text(message.data ? message.data : "", message.size);
            for (auto hook = m_hooks.begin(); hook != m_hooks.end();) {
                if (text.starts_with(hook->first)) {
                    due.push_back(std::move(hook->second));
                    hook = m_hooks.erase(hook);
                } else {
                    ++hook;
                }
            }
            m_lines.push_back({level, std::move(text)});
        }
        for (auto& action : due)
            action();
    }
    // Runs `action` once, on the logging thread, when the next line starting with `start` is logged: a step of a
    // worker's thread that the test must act at exactly, whatever the timing.
    void OnNextLine(std::string start, std::function<void()> action) {
        std::lock_guard const lock(m_mutex);
        m_hooks.emplace_back(std::move(start), std::move(action));
    }
    // The lines logged since the last call, in the order they arrived.
    std::vector<LoggedLine> Take() {
        std::lock_guard const lock(m_mutex);
        return std::exchange(m_lines, {});
    }

  private:
    std::mutex m_mutex;
    std::vector<LoggedLine> m_lines;
    std::vector<std::pair<std::string, std::function<void()>>> m_hooks;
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
