// Shared by the JSON tests: events written as short texts, handlers that record them, and error checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hv_libs/core/hv_json_reader.h"

namespace HV::test {

inline std::string ToStd(String text) { return std::string(text.data, text.size); }

// "key: Int 1", "String \"x\"", "[", "}", "started", "ended": one line per event.
inline std::string Describe(const JSON::Event& event) {
    using JSON::EventType;
    std::string text = event.key.size ? ToStd(event.key) + ": " : std::string();
    char number[64];
    switch (event.type) {
        case EventType::String: return text + "String \"" + ToStd(event.value.as_string) + "\"";
        case EventType::Double: std::snprintf(number, sizeof(number), "%.17g", event.value.as_double); return text + "Double " + number;
        case EventType::Int: return text + "Int " + std::to_string(event.value.as_int);
        case EventType::UInt: return text + "UInt " + std::to_string(event.value.as_uint);
        case EventType::Bool: return text + (event.value.as_bool ? "Bool true" : "Bool false");
        case EventType::Null: return text + "Null";
        case EventType::ObjectStart: return text + "{";
        case EventType::ObjectEnd: return text + "}";
        case EventType::ArrayStart: return text + "[";
        case EventType::ArrayEnd: return text + "]";
        case EventType::HandlingStarted: return text + "started";
        case EventType::HandlingEnded: return text + "ended";
    }
    return text + "?";
}

using EventLog = std::vector<std::string>;

// A handler that takes every event and writes it to `log`, prefixed with `prefix` when one is given.
inline JSON::HandlerFunction Recorder(EventLog& log, const char* prefix = "") {
    return [log = &log, prefix](DynamicArray<JSON::EventHandler>&, const JSON::Event& event) {
        log->push_back(std::string(prefix) + Describe(event));
        return true;
    };
}

// The error is the reader's own, with `message` as the start of its context and the reader's unit as its place.
inline void ExpectJsonError(const Outcome<void>& outcome, const std::string& message) {
    ASSERT_TRUE(outcome.HasError()) << "expected \"" << message << "\"";
    EXPECT_TRUE(outcome.Error() == HVErrorType::JsonError) << "code " << outcome.Error().code;
    std::string const context = outcome.Error().context ? outcome.Error().context : "";
    EXPECT_EQ(context.rfind(message + ". File: hv_libs/core/hv_json_reader. Line: ", 0), 0u) << context;
}

} // namespace HV::test
