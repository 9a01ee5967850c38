/*
 * Checks the text that Format, AppendFormat, AssignFormat and FormatWithOutcome build from a
 * pattern with {} fields. The cases cover width, zero fill, precision, hex and general form,
 * strings and spans, every integer type, pointers, error codes, and a user type printed through a
 * Printer specialization. Floats are compared digit for digit with the C library's printf. The
 * failure cases check both the error a bad pattern gives and the partial text AppendFormat leaves
 * behind. The last tests check which allocator owns the result and that formatting leaves scratch
 * memory as it found it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "hv_libs/core/hv_format.h"
#include "tests/support/test_helpers.h"

using namespace HV;

namespace {

// Copies exactly size bytes, so embedded zero bytes survive. A null data pointer reads as empty,
// which lets an empty result compare equal to "".
std::string Text(const DynamicString& s) { return std::string(s.data ? s.data : "", s.size); }

// The C library's text for one number.
std::string Printf(const char* pattern, f64 value) {
    // The 1024-byte buffer is larger than any text the tests ask for. %.25f of the most negative
    // double is 309 digits, a sign, a point and 25 decimals, 336 characters in all.
    std::string text(1024, '\0');
    int const length = std::snprintf(text.data(), text.size(), pattern, value);
    // snprintf returns the length of the whole text, or a negative value on failure, which leaves
    // the result empty.
    text.resize(length > 0 ? (size_t)length : 0);
    return text;
}

// What the formatter's own failures carry: the message, the unit, and a line that we do not pin down.
void ExpectFormatError(const ErrorCode& error, const std::string& message) {
    // Only the message and the unit path are compared exactly. The line number between them is
    // left open, so the check only requires that the context ends in a period.
    EXPECT_TRUE(error == HVErrorType::InvalidFormatString);
    std::string const context = error.context ? error.context : "";
    std::string const prefix = message + ". File: hv_libs/core/hv_format. Line: ";
    EXPECT_EQ(context.substr(0, prefix.size()), prefix) << context;
    EXPECT_EQ(context.back(), '.');
}

// A type the formatter knows nothing about; only the Printer specialization below lets Format
// print it.
struct Version {
    int major, minor, patch;
};

} // namespace

// Specializing HV::Printer is how a type joins Format: Print appends to the output and here
// ignores the options. Yet CustomPrinter's {8} still pads "10.0.1" to eight characters, so width
// is applied around whatever Print appends.
template <>
struct HV::Printer<Version> {
    static void Print(DynamicString& out, const Version& v, const FormatOptions&) {
        AppendFormat(out, "{}.{}.{}"_s, v.major, v.minor, v.patch);
    }
};

TEST(Format, Examples) {
    EXPECT_EQ(Text(Format("foo {} bar"_s, 1)), "foo 1 bar");
    EXPECT_EQ(Text(Format("{} {} {} {}"_s, 1, 2, 3, 99999)), "1 2 3 99999");
    EXPECT_EQ(Text(Format("{} :: {}"_s, "key", 100)), "key :: 100");
    EXPECT_EQ(Text(Format("{}"_s, "yeehar")), "yeehar");
    EXPECT_EQ(Text(Format("empty format"_s)), "empty format");
    EXPECT_EQ(Text(Format(""_s)), "");
    EXPECT_EQ(Text(Format("{x}"_s, 255)), "ff");
    EXPECT_EQ(Text(Format("{.2}"_s, 0.2)), "0.20");
    EXPECT_EQ(Text(Format("{.1}"_s, 0.8187f)), "0.8");
    EXPECT_EQ(Text(Format("{.2g}"_s, 3.14159)), "3.1");
    // {x} gives hex only for values that are not negative; -1 keeps its decimal text.
    EXPECT_EQ(Text(Format("{x}"_s, -1)), "-1");
    EXPECT_EQ(Text(Format("{g}"_s, 2.0)), "2");
    // With no precision a float prints six decimals, as printf's %f does.
    EXPECT_EQ(Text(Format("{}"_s, 2.5)), "2.500000");
    // {.3g} keeps three significant digits, so 1234.5678 needs an exponent and becomes 1.23e+03.
    EXPECT_EQ(Text(Format("{.3g}"_s, 1234.5678)), "1.23e+03");
    EXPECT_EQ(Text(Format("Downloading files... {}MB/{}MB ({.1f}MB/s)"_s, 12, 300, 4.56)),
              "Downloading files... 12MB/300MB (4.6MB/s)");
    // UTF-8 passes through byte for byte.
    EXPECT_EQ(Text(Format("Gr\xc3\xb6\xc3\x9f" "e {}"_s, "\xe2\x82\xac")), "Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac");
}

TEST(Format, WidthAndFill) {
    struct Case {
        const char* pattern;
        s32 value;
        const char* expected;
    };
    // A value that is already as wide as the width is left alone, so "10" is unchanged under
    // widths 0 to 2. A leading 0 switches the fill from spaces to zeros, and the zeros go in front
    // of a minus sign: "{05}" of -12 gives "00-12". Spaces or tabs may come before the width.
    Case const cases[] = {
        {"{0}", 10, "10"},    {"{1}", 10, "10"},    {"{2}", 10, "10"},     {"{3}", 10, " 10"},
        {"{4}", 10, "  10"},  {"{4x}", 255, "  ff"}, {"{01}", 10, "10"},   {"{02}", 10, "10"},
        {"{03}", 10, "010"},  {"{04}", 10, "0010"}, {"{04x}", 255, "00ff"}, {"{ 4}", 10, "  10"},
        {"{\t3}", 7, "  7"},  {"{05}", -12, "00-12"}, {"{5}", -12, "  -12"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Text(Format(FromNullTerminated(c.pattern), c.value)), c.expected) << c.pattern;

    // Zero fill and precision combine: 3.11 is four characters, widened to seven with three zeros.
    EXPECT_EQ(Text(Format("{07.2}"_s, 3.1111)), "0003.11");
    EXPECT_EQ(Text(Format("[{6}]"_s, "ab")), "[    ab]");
    // 4096 is the widest field accepted; 4097 is refused in the failure cases.
    EXPECT_EQ(Text(Format("{4096}"_s, 1)).size(), 4096u);
}

TEST(Format, BraceLiterals) {
    // A doubled brace writes one literal brace and takes no argument.
    EXPECT_EQ(Text(Format("{{}}"_s)), "{}");
    EXPECT_EQ(Text(Format("{{}} {}"_s, 10)), "{} 10");
    EXPECT_EQ(Text(Format("{} {{}}"_s, 10)), "10 {}");
    EXPECT_EQ(Text(Format("{} {{fff}}"_s, 10)), "10 {fff}");
}

TEST(Format, Strings) {
    char const* pointer = "const char pointer";
    char const* null_pointer = nullptr;
    DynamicString dynamic(Span<const char>("dynamic"_s));
    String const list_items[] = {"a"_s, "bc"_s, "d"_s};
    char buffer[32] = "in a buffer";

    EXPECT_EQ(Text(Format("{}"_s, "")), "");
    EXPECT_EQ(Text(Format("{}"_s, "string literal")), "string literal");
    EXPECT_EQ(Text(Format("{}"_s, pointer)), "const char pointer");
    // A null char pointer prints as nothing rather than failing.
    EXPECT_EQ(Text(Format("[{}]"_s, null_pointer)), "[]");
    EXPECT_EQ(Text(Format("{}"_s, "view"_s)), "view");
    EXPECT_EQ(Text(Format("{}"_s, dynamic)), "dynamic");
    // A span prints its items between braces, separated by a comma and a space; an empty span
    // gives just the braces.
    EXPECT_EQ(Text(Format("{}"_s, Span<const String>(list_items))), "{a, bc, d}");
    EXPECT_EQ(Text(Format("{}"_s, Span<const String>())), "{}");
    // A literal keeps every character of its array; a writable buffer ends at its first zero.
    EXPECT_EQ(Text(Format("{}"_s, "a\0b")), std::string("a\0b", 3));
    EXPECT_EQ(Text(Format("[{}]"_s, buffer)), "[in a buffer]");
    // Options a type does not use are ignored.
    EXPECT_EQ(Text(Format("{x.3cg}"_s, "text")), "text");
    EXPECT_EQ(Text(Format("{c}"_s, 42)), "42");
}

TEST(Format, IntegerTypes) {
    // Every integer type a caller may hold picks a routine; on Linux x86-64 u64 and usize are unsigned long,
    // and unsigned long long is a type of its own.
    EXPECT_EQ(Text(Format("{} {} {}"_s, (s32)-2147483647 - 1, (s64)INT64_MIN, (s64)INT64_MAX)),
              "-2147483648 -9223372036854775808 9223372036854775807");
    EXPECT_EQ(Text(Format("{} {x}"_s, (u8)200, (u8)200)), "200 c8");
    EXPECT_EQ(Text(Format("{} {x}"_s, (u32)4294967295u, (u32)4294967295u)), "4294967295 ffffffff");
    EXPECT_EQ(Text(Format("{} {x}"_s, (u64)UINT64_MAX, (u64)UINT64_MAX)), "18446744073709551615 ffffffffffffffff");
    EXPECT_EQ(Text(Format("{} {x}"_s, 18446744073709551615ull, 255ull)), "18446744073709551615 ff");
    EXPECT_EQ(Text(Format("{} {}"_s, (unsigned long)7, (usize)8)), "7 8");
    EXPECT_EQ(Text(Format("{} {} {x}"_s, -5ll, (long)-6, (s64)255)), "-5 -6 ff");
    EXPECT_EQ(Text(Format("{x} {x}"_s, (s64)-255, (short)-3)), "-255 -3");
    EXPECT_EQ(Text(Format("{} {}"_s, (s8)-8, (u16)65535)), "-8 65535");
}

TEST(Format, PointersAndFloats) {
    // Pointers print in hex with a 0x prefix, and a null pointer still gives 0x0.
    EXPECT_EQ(Text(Format("{}"_s, (void*)0x1234)), "0x1234");
    int const* null_int = nullptr;
    EXPECT_EQ(Text(Format("{}"_s, null_int)), "0x0");

    EXPECT_EQ(Text(Format("{}"_s, -0.5f)), "-0.500000");
    EXPECT_EQ(Text(Format("{.0}"_s, 2.5)), "2");
    // A number's text stops at 127 characters.
    EXPECT_EQ(Text(Format("{}"_s, 1e300)).size(), 127u);
    // 1.0 with 200 decimals would be 202 characters. The cut keeps "1." and 125 zeros, 127 in all.
    EXPECT_EQ(Text(Format("{.200}"_s, 1.0)), "1." + std::string(125, '0'));
    // A precision too long for any int is clamped, not overflowed; the longest texts a double can give are cut.
    EXPECT_EQ(Text(Format("{.99999999999999999999999}"_s, 0.5)), "0." + std::string(125, '0').replace(0, 1, "5"));
    EXPECT_EQ(Text(Format("{.99999}"_s, -1.7976931348623157e308)).size(), 127u);
    // The general form keeps its exponent: its precision stops where the text would no longer fit.
    std::string const general = Text(Format("{.400g}"_s, 1e-300));
    // The result equals printf's %.120g for this value, with the exponent still at the end.
    EXPECT_EQ(general, Printf("%.120g", 1e-300));
    EXPECT_LE(general.size(), 127u);
    EXPECT_EQ(general.substr(general.size() - 5), "e-300");
    // printf's words for the values that are not numbers.
    EXPECT_EQ(Text(Format("{} {} {g}"_s, std::numeric_limits<f64>::infinity(), -std::numeric_limits<f64>::infinity(),
                               std::numeric_limits<f64>::quiet_NaN())), "inf -inf nan");
    // As with %g and its default precision of six, exponent form is used below 1e-4 or from seven
    // integer digits up. So 1e-5 becomes 1e-05 and 123456789 becomes 1.23457e+08, while 0.0001
    // stays fixed.
    EXPECT_EQ(Text(Format("{g} {g} {g}"_s, 1e-5, 123456789.0, 0.0001)), "1e-05 1.23457e+08 0.0001");
}

TEST(Format, FloatsRoundAsPrintfDoes) {
    // Ties are exact in binary and go to the even digit, as printf's do; just above a tie rounds up.
    struct Case {
        const char* pattern;
        f64 value;
        const char* expected;
    };
    // 1.125 lies exactly between 1.12 and 1.13 and goes to the even 2, while 1.1250001 is just
    // above and rounds up. 0.35 is stored a little below 0.35, so it gives 0.3, whereas 0.25 is an
    // exact tie and also gives 0.2.
    Case const cases[] = {
        {"{.2}", 1.125, "1.12"},    {"{.2}", 1.375, "1.38"},   {"{.2}", 0.125, "0.12"},
        {"{.2}", -1.125, "-1.12"},  {"{.2}", 1.625, "1.62"},   {"{.2}", 1.1250001, "1.13"},
        {"{.0}", 0.5, "0"},         {"{.0}", 1.5, "2"},        {"{.0}", 2.5, "2"},
        {"{.1}", 0.25, "0.2"},      {"{.1}", 0.35, "0.3"},     {"{.3}", 1023.9990234375, "1023.999"},
        {"{.2g}", 0.125, "0.12"},   {"{.1g}", 2.5, "2"},       {"{.0g}", 2.5, "2"},
        // The digits past the seventeenth are those of the exact binary value.
        {"{.20}", 0.1, "0.10000000000000000555"},
        {"{.25g}", 0.1, "0.1000000000000000055511151"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Text(Format(FromNullTerminated(c.pattern), c.value)), c.expected) << c.pattern << " " << c.value;
}

TEST(Format, FloatsMatchPrintfForEveryPrecision) {
    // Ties of every kind (multiples of 1/1024 and 1/2^20), values of every magnitude from their raw bits, and
    // the ends of the range. Texts longer than one number may take are compared up to the cut.
    std::vector<f64> values = {0.0, -0.0, 5e-324, 2.2250738585072014e-308, 1e-300, 1e22, 1e300,
                               std::numeric_limits<f64>::max(), -std::numeric_limits<f64>::max()};
    // k takes 410 values from 0 to 2045. k/1024 gives exact ties for small precisions, and k times
    // 40961 over 2^20 reaches digits down to the twentieth binary place.
    for (u64 k = 0; k < 2048; k += 5) {
        values.push_back((f64)k / 1024.0);
        values.push_back((f64)(k * 40961) / 1048576.0);
    }
    // A linear congruential step turns the seed into 400 bit patterns, which are reinterpreted as
    // doubles. Infinities and NaNs are dropped; their words are checked in PointersAndFloats.
    u64 bits = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 400; ++i) {
        bits = bits * 6364136223846793005ull + 1442695040888963407ull;
        f64 value;
        std::memcpy(&value, &bits, sizeof(value));
        if (std::isfinite(value)) values.push_back(value);
    }
    for (f64 const value : values) {
        for (int precision = 0; precision <= 25; ++precision) {
            for (bool const general : {false, true}) {
                std::string const pattern = "{." + std::to_string(precision) + (general ? "g}" : "}");
                std::string const printf_pattern = "%." + std::to_string(precision) + (general ? "g" : "f");
                // printf's text is cut to 127 characters because the formatter stops a number
                // there.
                std::string const expected = Printf(printf_pattern.c_str(), value).substr(0, 127);
                // ASSERT stops the test at the first mismatch instead of reporting thousands. %a
                // shows the exact bits of the failing value.
                ASSERT_EQ(Text(Format(FromNullTerminated(pattern.c_str()), value)), expected) << printf_pattern << " of " << Printf("%a", value);
            }
        }
    }
}

TEST(Format, ErrorCodeWithEveryLetterCombination) {
    // A fixed context so that the whole text of each combination can be compared.
    ErrorCode const error {HVErrorType::NumberTooLargeForType, ". File: hv_libs/core/hv_x. Line: 3."};
    struct Case {
        const char* pattern;
        const char* expected;
    };
    // Each letter picks a piece: f the general sentence, s the message for the error type, c the
    // code line, d the context. Pieces come out in one fixed order whatever order the letters
    // have, so {dc} prints the code before the context. s takes the place of f when both are
    // given, and a repeated letter adds nothing.
    Case const cases[] = {
        {"{}", "Internal error.\nError code: HV-4. File: hv_libs/core/hv_x. Line: 3."},
        {"{f}", "Internal error."},
        {"{s}", "Number too large."},
        {"{c}", ".\nError code: HV-4."},
        {"{d}", ". File: hv_libs/core/hv_x. Line: 3."},
        {"{dc}", ".\nError code: HV-4. File: hv_libs/core/hv_x. Line: 3."},
        {"{df}", "Internal error. File: hv_libs/core/hv_x. Line: 3."},
        {"{fscd}", "Number too large.\nError code: HV-4. File: hv_libs/core/hv_x. Line: 3."},
        {"{ff}", "Internal error."},
        {"{ss}", "Number too large."},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Text(Format(FromNullTerminated(c.pattern), error)), c.expected) << c.pattern;

    EXPECT_EQ(Text(Format("{s}"_s, error)), "Number too large.");
    EXPECT_EQ(Text(Format("{ff}"_s, error)), "Internal error.");
    EXPECT_EQ(Text(Format("{c}"_s, error)), ".\nError code: HV-4.");
    // Fields around the error are kept: the error text is made apart, then appended.
    EXPECT_EQ(Text(Format("  [{s}]  "_s, error)), "  [Number too large.]  ");
}

TEST(Format, CustomPrinter) {
    EXPECT_EQ(Text(Format("v{} / {8}"_s, Version {1, 2, 3}, Version {10, 0, 1})), "v1.2.3 /   10.0.1");
}

TEST(Format, Failures) {
    struct Case {
        String pattern;
        int argument_count;
        const char* message;
        const char* partial; // what AppendFormat leaves behind
    };
    // partial holds what was written before the failing field. With one argument, "{} {} {} {}"
    // has written "1 " when the second field finds nothing. Surplus arguments are only found after
    // the whole pattern is written, so "{}" with four arguments leaves "1". A width of 4097, or
    // one too long for any integer, counts as an unknown option.
    Case const cases[] = {
        {"{} {} {} {}"_s, 1, "More {} than args.", "1 "},
        {"{}"_s, 4, "More args than {}.", "1"},
        {""_s, 1, "More args than {}.", ""},
        {"{sefsefsef}"_s, 1, "Unknown options inside {}.", ""},
        {"{{}"_s, 1, "Mismatched }.", "{"},
        {"{}}"_s, 1, "Mismatched }.", "1"},
        {"ab}c"_s, 0, "Mismatched }.", "ab"},
        {"x {"_s, 1, "Mismatched {}.", "x "},
        {"x {0"_s, 1, "Mismatched {}.", "x "},
        {"{.}"_s, 1, "Expected numbers after . in format string.", ""},
        {"{.x}"_s, 1, "Expected numbers after . in format string.", ""},
        {"{ }"_s, 1, "Unknown options inside {}.", ""},
        {"{ x}"_s, 1, "Unknown options inside {}.", ""},
        {"{4097}"_s, 1, "Unknown options inside {}.", ""},
        {"{99999999999999999999999}"_s, 1, "Unknown options inside {}.", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.pattern.data, c.pattern.size));
        // The argument count must be fixed at compile time, so each count gets its own call.
        auto outcome = c.argument_count == 0   ? FormatWithOutcome(c.pattern)
                       : c.argument_count == 1 ? FormatWithOutcome(c.pattern, 1)
                                               : FormatWithOutcome(c.pattern, 1, 2, 3, 4);
        ASSERT_TRUE(outcome.HasError());
        ExpectFormatError(outcome.Error(), c.message);

        // The destination starts with ">" to show that a failure leaves earlier contents in place
        // and only adds the partial text.
        DynamicString appended(Span<const char>(">"_s));
        if (c.argument_count == 0)
            AppendFormat(appended, c.pattern);
        else if (c.argument_count == 1)
            AppendFormat(appended, c.pattern, 1);
        else
            AppendFormat(appended, c.pattern, 1, 2, 3, 4);
        EXPECT_EQ(Text(appended), std::string(">") + c.partial);
    }
}

TEST(Format, OutcomeAndAssign) {
    auto outcome = FormatWithOutcome("{} and {}"_s, "this", 2);
    ASSERT_FALSE(outcome.HasError());
    EXPECT_EQ(Text(outcome.Value()), "this and 2");

    test::CountingAllocator allocator;
    DynamicString out(allocator);
    AppendFormat(out, "a {}"_s, 1);
    AppendFormat(out, ", b {}"_s, 2);
    EXPECT_EQ(Text(out), "a 1, b 2");
    // Reserve makes the buffer large enough to hold the new text. The pointer check then shows
    // that AssignFormat overwrites in place instead of allocating anew.
    out.Reserve(64);
    char* const buffer = out.data;
    AssignFormat(out, "c {}"_s, 3);
    EXPECT_EQ(Text(out), "c 3");
    EXPECT_EQ(out.data, buffer) << "the buffer is kept";

    // The destination may be one of the arguments.
    AssignFormat(out, "{}/{}"_s, out, "name");
    // The old text "c 3" is read as the argument before the destination is overwritten.
    EXPECT_EQ(Text(out), "c 3/name");
    AppendFormat(out, " + {}"_s, out);
    // Appending a string to itself copies it exactly once.
    EXPECT_EQ(Text(out), "c 3/name + c 3/name");
}

TEST(Format, ResultComesFromTheDefaultAllocator) {
    test::CountingAllocator allocator;
    {
        // While the scope lives, Format's result takes its memory from the counting allocator, as
        // the allocator pointer shows.
        DefaultAllocatorScope scope(allocator);
        DynamicString text = Format("{} {} {}"_s, 1.5, "two", 3);
        EXPECT_EQ(text.allocator, &allocator);
        EXPECT_EQ(Text(text), "1.500000 two 3");
    }
    // No block is left once the string is destroyed at the end of the scope.
    EXPECT_EQ(allocator.live_blocks, 0);
}

TEST(Format, ResultInScratchMemorySurvivesErrorArguments) {
    // A result string living in the scratch allocator must not be released by anything the formatter does.
    ScratchScope scope;
    DynamicString out(ScratchAllocator());
    ErrorCode const error = ErrnoErrorCode(28, HV_ERROR_CONTEXT("write"));
    // Fifty appends, each with an error argument, grow the string many times while it lives in
    // scratch memory.
    for (int i = 0; i < 50; ++i)
        AppendFormat(out, "{} {.3} {}|"_s, i, 0.5, error);
    u64 const before = ScratchAllocator().Used();
    (void)Format("{}"_s, 1.0);
    EXPECT_EQ(ScratchAllocator().Used(), before);
    // The last append's text is still readable, so nothing released the scratch memory that holds
    // it.
    EXPECT_NE(Text(out).find("49 0.500 "), std::string::npos);
}
