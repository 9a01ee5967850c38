/*
 * Checks how ErrorCode values are built, compared and turned into text. It covers category
 * identifiers, the four text parts chosen by flags, the library's own summaries and messages, the
 * full-stop and trimming rules, the context that HV_ERROR records, and how Win32, errno and HTTP
 * numbers are mapped or kept in their own categories. Most tests feed a table of cases through
 * test::ErrorText and compare the result whole or by its start. The shared k_number_too_large
 * fixes one context string, so the flag cases can spell out exact texts. A last test builds texts
 * on several threads at once and expects the same results every time.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hv_libs/core/hv_error_code.h"
#include "hv_libs/core/hv_format.h"
#include "tests/support/test_helpers.h"

using namespace HV;

namespace {

using test::ErrorText;

// The library error used throughout: a number that did not fit, raised at line 181 of the formatter.
ErrorCode const k_number_too_large {HVErrorType::NumberTooLargeForType, ". File: hv_libs/core/hv_format. Line: 181."};

} // namespace

// Each category reports a two-letter identifier, which is the prefix before the number in the
// "Error code:" line, as in HV-4 or PX-28.
TEST(ErrorCode, CategoryIdentifiers) {
    EXPECT_EQ(hv_error_category.CategoryId(), "HV"_s);
    EXPECT_EQ(errno_error_category.CategoryId(), "PX"_s);
    EXPECT_EQ(win32_error_category.CategoryId(), "WN"_s);
    EXPECT_EQ(http_error_category.CategoryId(), "HT"_s);
}

// The cases show that asking for both summary and message gives only the summary. With only the
// code line, an empty message still gets its full stop before the line. With no parts at all, the
// text is just ".".
TEST(ErrorCode, TextByFlags) {
    struct Case {
        u32 flags;
        const char* expected;
    };
    // With only the context flag, the output equals the stored context exactly, and its leading
    // "." serves as the full stop.
    Case const cases[] = {
        {13, "Internal error.\nError code: HV-4. File: hv_libs/core/hv_format. Line: 181."},
        {ErrorTextFlagsSummary, "Number too large."},
        {ErrorTextFlagsSummary | ErrorTextFlagsMessage, "Number too large."},
        {ErrorTextFlagsCode, ".\nError code: HV-4."},
        {ErrorTextFlagsContext, ". File: hv_libs/core/hv_format. Line: 181."},
        {0, "."},
    };
    // The streamed flags value names the failing case in the test output.
    for (auto const& c : cases)
        EXPECT_EQ(ErrorText(k_number_too_large, c.flags), c.expected) << "flags " << c.flags;

    // Every combination of the four parts gives some text.
    for (u32 flags = 0; flags < 16; ++flags)
        EXPECT_FALSE(ErrorText(k_number_too_large, flags).empty()) << "flags " << flags;
}

// Summaries must match exactly, but messages only by their start, because the messages go on with
// further sentences.
TEST(ErrorCode, MessagesAndSummariesOfTheLibrary) {
    struct Case {
        HVErrorType type;
        const char* summary;
        const char* message_start;
    };
    Case const cases[] = {
        {HVErrorType::TextEncodingInvalid, "Text encoding invalid.", "The text or filepath is corrupt somehow."},
        {HVErrorType::JsonError, "JSON error.", "We cannot understand the contents of the file or data received."},
        {HVErrorType::AccessDenied, "Access denied.", "You do not have access to the file or folder."},
        {HVErrorType::FailedReadingFile, "Failed reading file.", "We could not load information from the file."},
        {HVErrorType::ChecksumMismatch, "Checksum mismatch.", "The downloaded file is damaged: its checksum does not match"},
        {HVErrorType::ProgramFailed, "Program failed.", "The program that was started ended reporting a failure."},
    };
    for (auto const& c : cases) {
        // The context is null, so neither text can pick up a context part.
        ErrorCode const error {c.type, nullptr};
        EXPECT_EQ(ErrorText(error, ErrorTextFlagsSummary), c.summary);
        // rfind with position 0 returns 0 only when the message starts with message_start; a match
        // anywhere else, or none, gives a different value.
        EXPECT_EQ(ErrorText(error, ErrorTextFlagsMessage).rfind(c.message_start, 0), 0u);
    }
    // Numbers outside the enumeration have no text of their own but still show the code.
    EXPECT_EQ(ErrorText({99, &hv_error_category, nullptr}, ErrorTextFlagsDefault), ".\nError code: HV-99.");
    // -1 is also outside the enumeration, and its summary alone is just the full stop, so unknown
    // numbers add nothing before it.
    EXPECT_EQ(ErrorText({-1, &hv_error_category, nullptr}, ErrorTextFlagsSummary), ".");
    // A code that never got a category still prints.
    EXPECT_EQ(ErrorText(ErrorCode {}, ErrorTextFlagsDefault), ".\nError code: ?\?-0.");
}

TEST(ErrorCode, FullStopAndTrimming) {
    // "Internal error." already ends in "." and gets no second one; the context is trimmed and loses its
    // leading "." when there is no operation to name.
    ErrorCode const without_operation {HVErrorType::InvalidArguments, "  . File: hv_libs/core/hv_x. Line: 3.\n"};
    EXPECT_EQ(ErrorText(without_operation, ErrorTextFlagsMessage | ErrorTextFlagsContext),
              "Internal error. File: hv_libs/core/hv_x. Line: 3.");

    // The whole string is trimmed, which is why callers pass a fresh one.
    DynamicString out(Span<const char>(" \t\r\nleft over\n"_s));
    // With flags 0 only the full stop is added, and the trailing newline is trimmed before it, so
    // " \t\r\nleft over\n" becomes "left over." and not "left over\n.". The HTTP number 404 does
    // not appear at all.
    AppendErrorText(out, {404, &http_error_category, nullptr}, 0);
    EXPECT_EQ(std::string(out.data, out.size), "left over.");
}

// HV_ERROR stores "operation. File: unit. Line: N.", where the unit path has no extension. The
// line number is not compared, so moving this test does not break it; the check only requires that
// the context ends in ".".
TEST(ErrorCode, ContextTextNamesOperationAndUnit) {
    ErrorCode const error = HV_ERROR(DoesNotExist, "fopen");
    std::string const context = error.context;
    std::string const prefix = "fopen. File: tests/core/error_code_tests. Line: ";
    EXPECT_EQ(context.substr(0, prefix.size()), prefix);
    EXPECT_EQ(context.back(), '.');
    // In the text, ". " comes before the operation, so the context part reads ". fopen. File:
    // ...".
    EXPECT_EQ(ErrorText(error, ErrorTextFlagsContext).rfind(". fopen. File: tests/core/error_code_tests. Line: ", 0), 0u);

    // With an empty operation, the stored context itself starts with ". File:", and the text's
    // context part starts the same way with no doubled full stop.
    ErrorCode const without_operation = HV_ERROR(DoesNotExist, "");
    EXPECT_EQ(std::string(without_operation.context).rfind(". File: tests/core/error_code_tests. Line: ", 0), 0u);
    EXPECT_EQ(ErrorText(without_operation, ErrorTextFlagsContext).rfind(". File: tests/core/error_code_tests. Line: ", 0), 0u);
}

// Listed Win32 numbers fold into library error types, and several numbers can share one type.
// Every other number keeps the win32 category with its number unchanged.
TEST(ErrorCode, Win32Mapping) {
    struct Case {
        s64 number;
        HVErrorType expected;
    };
    Case const mapped[] = {
        {2, HVErrorType::DoesNotExist},        {3, HVErrorType::DoesNotExist},  {4, HVErrorType::TooManyFilesOpen},
        {5, HVErrorType::AccessDenied},        {32, HVErrorType::AccessDenied}, {183, HVErrorType::AlreadyExists},
        {1223, HVErrorType::OperationCancelled},
    };
    for (auto const& c : mapped) {
        ErrorCode const error = Win32ErrorCode(c.number, "CreateFileW");
        EXPECT_TRUE(error == c.expected) << c.number;
        // The context pointer's text is kept as given; no file or line is appended to it.
        EXPECT_STREQ(error.context, "CreateFileW");
    }
    for (s64 number : {0, 1, 6, 87, 12002, 12003}) {
        ErrorCode const error = Win32ErrorCode(number, nullptr);
        // Numbers without a mapping, 0 among them, stay in the win32 category with their own
        // number.
        EXPECT_EQ(error.type, &win32_error_category) << number;
        EXPECT_EQ(error.code, number);
    }
    // Same failure, same category object, wherever it was raised.
    EXPECT_TRUE(Win32ErrorCode(87, "a") == Win32ErrorCode(87, "b"));
    // Equality looks at the category as well as the number: the same 87 as an errno code differs,
    // while the contexts "a" and "b" do not matter.
    EXPECT_FALSE(Win32ErrorCode(87, "a") == ErrnoErrorCode(87, "a"));
}

// Several errno values fold into one library type, for example ENOENT and ENOTDIR both into
// DoesNotExist.
TEST(ErrorCode, ErrnoMapping) {
    struct Case {
        s64 number;
        HVErrorType expected;
    };
    Case const mapped[] = {
        {ENOENT, HVErrorType::DoesNotExist},     {ENOTDIR, HVErrorType::DoesNotExist},
        {EACCES, HVErrorType::AccessDenied},     {EPERM, HVErrorType::AccessDenied},
        {EROFS, HVErrorType::AccessDenied},      {EEXIST, HVErrorType::AlreadyExists},
        {EMFILE, HVErrorType::TooManyFilesOpen}, {ENFILE, HVErrorType::TooManyFilesOpen},
        {13, HVErrorType::AccessDenied},
    };
    for (auto const& c : mapped)
        EXPECT_TRUE(ErrnoErrorCode(c.number, nullptr) == c.expected) << c.number;

    // ENOSPC, EIO, EINVAL, 0 and 100000 have no mapping and stay errno codes with their number as
    // given.
    for (s64 number : {ENOSPC, EIO, EINVAL, 0, 100000}) {
        ErrorCode const error = ErrnoErrorCode(number, nullptr);
        EXPECT_EQ(error.type, &errno_error_category) << number;
        EXPECT_EQ(error.code, number);
    }
}

// The texts every platform shares; the system's own texts for other numbers have tests per platform.
TEST(ErrorCode, SystemTexts) {
    struct Case {
        ErrorCode error;
        u32 flags;
        const char* expected;
    };
    // Win32 numbers that the WinHttpErrorText table knows print that table's text. HTTP codes
    // print "HTTP status" and the number, whether the summary or the message is asked for.
    Case const cases[] = {
        {Win32ErrorCode(12002, nullptr), ErrorTextFlagsMessage, "Timeout."},
        {Win32ErrorCode(12190, nullptr), ErrorTextFlagsSummary, "Http protocol mismatch."},
        {Win32ErrorCode(12175, nullptr), ErrorTextFlagsDefault, "Secure failure.\nError code: WN-12175."},
        {ErrnoErrorCode(28, nullptr), ErrorTextFlagsDefault, "No space left on device.\nError code: PX-28."},
        {ErrnoErrorCode(EIO, nullptr), ErrorTextFlagsSummary, "Input/output error."},
        {HttpErrorCode(404, nullptr), ErrorTextFlagsMessage, "HTTP status 404."},
        {HttpErrorCode(404, nullptr), ErrorTextFlagsDefault, "HTTP status 404.\nError code: HT-404."},
        {HttpErrorCode(503, nullptr), ErrorTextFlagsSummary, "HTTP status 503."},
    };
    for (auto const& c : cases)
        EXPECT_EQ(ErrorText(c.error, c.flags), c.expected);
}

TEST(ErrorCode, WinHttpTable) {
    struct Case {
        s64 code;
        const char* text;
    };
    // The table holds entries for reserved slots as well, such as "Reserved 189.". Numbers it has
    // no entry for, here 12003, 12191 and 0, give an empty String.
    Case const cases[] = {
        {12001, "Out of handles."}, {12007, "Name not resolved."}, {12029, "Cannot connect."},
        {12030, "Connection error."}, {12037, "Secure cert date invalid."}, {12038, "Secure cert cn invalid."},
        {12045, "Secure invalid ca."}, {12169, "Secure invalid cert."}, {12183, "Chunked encoding header size overflow."},
        {12189, "Reserved 189."}, {12003, ""}, {12191, ""}, {0, ""},
    };
    for (auto const& c : cases) {
        String const text = WinHttpErrorText(c.code);
        // The empty result may have null data, and std::string cannot be built from a null
        // pointer, so an empty literal is used in its place.
        EXPECT_EQ(std::string(text.data ? text.data : "", text.size), c.text) << c.code;
    }
}

TEST(ErrorCode, ErrorTextFromManyThreadsAtOnce) {
    // The categories are shared constants; texts made on several threads at once do not interfere.
    std::vector<std::thread> threads;
    // All four threads increment the count at once, so it is atomic. The single check after every
    // join reports the total.
    std::atomic<int> mismatches {0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                if (ErrorText(ErrnoErrorCode(28, nullptr), ErrorTextFlagsMessage) != "No space left on device.")
                    ++mismatches;
                if (ErrorText(k_number_too_large, ErrorTextFlagsSummary) != "Number too large.") ++mismatches;
            }
        });
    // Joining every thread before reading the count makes sure all increments are included.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
