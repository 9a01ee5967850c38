// Tests of the text helpers: number limits, display names, globs, splitting, trimming, UTF conversion.
#include <gtest/gtest.h>

#include <cstdlib>

#include <clocale>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_string.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"

namespace HV {
// Lets gtest print String values in failure messages as quoted text. It lives in namespace HV so
// that argument-dependent lookup finds it.
void PrintTo(String text, std::ostream* out) { *out << '"' << std::string(text.data, text.size) << '"'; }
} // namespace HV

using namespace HV;
using HV::test::CountingAllocator;

namespace {

// Returns a view into the DynamicString's storage, so it is valid only while that string lives.
// Temporaries passed in last until the end of the full expression, which covers one EXPECT_EQ.
String ToString(const DynamicString& text) { return text.Items(); }

// A case that either gives `value` after reading `read` characters, or fails with `error`.
template <typename T>
struct NumberCase {
    String text;
    Optional<T> value;
    u64 read = 0;
    // Defaults to not-a-number, so success cases and plain refusals need not spell it out. It is
    // only checked when value is empty.
    HVErrorType error = HVErrorType::StringIsNotANumber;
};

template <typename T, typename Parser>
void CheckNumberCases(std::vector<NumberCase<T>> const& cases, Parser parse) {
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.text.data, c.text.size));
        auto outcome = parse(c.text);
        if (c.value.HasValue()) {
            ASSERT_FALSE(outcome.HasError());
            EXPECT_EQ(outcome.Value().value, *c.value);
            EXPECT_EQ(outcome.Value().num_chars_read, c.read);
        } else {
            ASSERT_TRUE(outcome.HasError());
            EXPECT_TRUE(outcome.Error() == c.error);
        }
    }
}

// Short names keep the case tables on one line per case.
constexpr auto k_not_a_number = HVErrorType::StringIsNotANumber;
constexpr auto k_too_large = HVErrorType::NumberTooLargeForType;

} // namespace

// Three rules are pinned here. Signs of either kind are refused. Leading whitespace is skipped and
// counted: " \t\r\n42" reads 4 + 2 = 6. Reading stops at the first non-digit, so "12abc" reads 2.
TEST(StringToUnsigned, LimitsAndRefusals) {
    CheckNumberCases<u64>(
        {
            {""_s, {}, 0, k_not_a_number},
            {"   "_s, {}, 0, k_not_a_number},
            {"  this is a string"_s, {}, 0, k_not_a_number},
            {"-1"_s, {}, 0, k_not_a_number},
            {"+1"_s, {}, 0, k_not_a_number},
            {"100"_s, 100, 3},
            {"1"_s, 1, 1},
            {"0"_s, 0, 1},
            {" \t\r\n42"_s, 42, 6},
            {"12abc"_s, 12, 2},
            {"007"_s, 7, 3},
            {"18446744073709551615"_s, std::numeric_limits<u64>::max(), 20},
            {"18446744073709551616"_s, {}, 0, k_too_large},
            {"18446744073709551620"_s, {}, 0, k_too_large},
            {"99999999999999999999"_s, {}, 0, k_too_large},
        },
        StringToUnsigned);
}

// Only a leading minus is accepted. The minimum parses even though its magnitude is one more than
// the maximum, and one past either end is too large rather than wrapping.
TEST(StringToSigned, LimitsAndRefusals) {
    CheckNumberCases<s64>(
        {
            {""_s, {}, 0, k_not_a_number},
            {"  "_s, {}, 0, k_not_a_number},
            {"this is a string"_s, {}, 0, k_not_a_number},
            {"-"_s, {}, 0, k_not_a_number},
            {"+1"_s, {}, 0, k_not_a_number},
            {"--1"_s, {}, 0, k_not_a_number},
            {"100"_s, 100, 3},
            {"1"_s, 1, 1},
            {"0"_s, 0, 1},
            {"-1"_s, -1, 2},
            {"-0"_s, 0, 2},
            {"  -12x"_s, -12, 5},
            {"-9223372036854775808"_s, std::numeric_limits<s64>::min(), 20},
            {"-9223372036854775809"_s, {}, 0, k_too_large},
            {"9223372036854775807"_s, std::numeric_limits<s64>::max(), 19},
            {"9223372036854775808"_s, {}, 0, k_too_large},
        },
        StringToSigned);
}

TEST(StringToDouble, GrammarAndLimits) {
    // 126 zeros and a 1 make 127 characters that parse to 1.0. The 128 ones of too_long are
    // refused as too large, so the length limit falls between those two sizes.
    std::string const longest = std::string(126, '0') + "1";
    std::string const too_long(128, '1');
    // "1.5e" and "1.5,25" both read 3, because an exponent without digits and a comma are not
    // consumed. "1e-400" underflows to 0.0 instead of failing.
    CheckNumberCases<f64>(
        {
            {""_s, {}, 0, k_not_a_number},
            {"string"_s, {}, 0, k_not_a_number},
            {"."_s, {}, 0, k_not_a_number},
            {"10"_s, 10.0, 2},
            {"-10"_s, -10.0, 3},
            {"0"_s, 0.0, 1},
            {"+2.5"_s, 2.5, 4},
            {" \t1.5"_s, 1.5, 5},
            {"238942349.230"_s, 238942349.23, 13},
            {"888.8"_s, 888.8, 5},
            {"1.5e"_s, 1.5, 3},
            {"1.5,25"_s, 1.5, 3},
            {"0.1e+5"_s, 0.1e+5, 6},
            {"0.1e-5"_s, 0.1e-5, 6},
            {"0.1e5"_s, 0.1e5, 5},
            {"0.1E+5"_s, 0.1E+5, 6},
            {"0.1E-5"_s, 0.1E-5, 6},
            {"0.1E5"_s, 0.1E5, 5},
            {"1.7976931348623157E+308"_s, 1.7976931348623157E+308, 23},
            {"1e-400"_s, 0.0, 6},
            {"1.7976931348623157E+309"_s, {}, 0, k_too_large},
            // An overflow is refused whatever its sign: minus infinity is not the number written either.
            {"-1.7976931348623157E+309"_s, {}, 0, k_too_large},
            {"inf"_s, {}, 0, k_too_large},
            {"-inf"_s, {}, 0, k_too_large},
            {"nan"_s, {}, 0, k_too_large},
            {String {longest.data(), longest.size()}, 1.0, 127},
            {String {too_long.data(), too_long.size()}, {}, 0, k_too_large},
        },
        StringToDouble);
}

// Each error's context must begin with the name of the function the caller used, such as
// StringToNumber for a u8 overflow, followed by the file.
TEST(NumberParsing, ErrorsNameTheirParserAndUnit) {
    struct Case {
        ErrorCode error;
        String context_start;
    };
    Case const cases[] = {
        {StringToUnsigned("x"_s).Error(), "StringToUnsigned. File: hv_libs/core/hv_string. Line: "_s},
        {StringToUnsigned("99999999999999999999"_s).Error(), "StringToUnsigned. File: hv_libs/core/hv_string. Line: "_s},
        {StringToSigned("-x"_s).Error(), "StringToSigned. File: hv_libs/core/hv_string. Line: "_s},
        {StringToSigned("9999999999999999999"_s).Error(), "StringToSigned. File: hv_libs/core/hv_string. Line: "_s},
        {StringToDouble("x"_s).Error(), "StringToDouble. File: hv_libs/core/hv_string. Line: "_s},
        {StringToNumber<u8>("256"_s).Error(), "StringToNumber. File: hv_libs/core/hv_string. Line: "_s},
        {ParseNumber("x"_s).Error(), "ParseNumber. File: hv_libs/core/hv_string. Line: "_s},
        {Widen("\xFF"_s).Error(), "Widen. File: hv_libs/core/hv_string. Line: "_s},
    };
    for (auto const& c : cases) {
        ASSERT_NE(c.error.context, nullptr);
        EXPECT_TRUE(FromNullTerminated(c.error.context).StartsWith(c.context_start)) << c.error.context;
    }
}

// strtod follows LC_NUMERIC; the library's parser must not. The comma locales are tried if installed.
TEST(StringToDouble, IgnoresTheUsersLocale) {
    // Copied into a std::string because the pointer setlocale returns may be overwritten by later
    // setlocale calls.
    std::string const previous = std::setlocale(LC_NUMERIC, nullptr);
    // Each platform's runtime knows its own names: POSIX's language_COUNTRY.charset, Windows' Language_Country.codepage.
    std::vector<const char*> tried {test::ByPlatform("C.UTF-8", "C")};
    bool comma_locale_found = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "ru_RU.UTF-8",
                             "es_ES.UTF-8", "it_IT.UTF-8", "pt_BR.UTF-8", "German_Germany.1252", "French_France.1252"}) {
        // Each candidate is switched to only long enough to read its decimal point, then the
        // previous locale is restored at once; the first comma locale ends the search.
        if (!std::setlocale(LC_NUMERIC, name)) continue;
        bool const uses_comma = std::localeconv()->decimal_point[0] == ',';
        std::setlocale(LC_NUMERIC, previous.c_str());
        if (uses_comma) {
            tried.push_back(name);
            comma_locale_found = true;
            break;
        }
    }
    if (!comma_locale_found) {
        // No comma locale on this machine: compile one from the locale sources into a private folder that only
        // this process reads (LOCPATH), so nothing on the system changes.
        std::string const folder = HV::test::TestHomeFolder() + "/locales";
        std::string const command = "mkdir -p '" + folder + "' && localedef -i de_DE -f UTF-8 '" + folder +
                                    "/de_DE.UTF-8' >/dev/null 2>&1";
        // If the command fails, for example because localedef is absent, nothing is added and the
        // final assertion reports it.
        if (std::system(command.c_str()) == 0) {
            HV::test::SetEnvironment("LOCPATH", folder);
            if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && std::localeconv()->decimal_point[0] == ',') {
                tried.push_back("de_DE.UTF-8");
                comma_locale_found = true;
            }
            std::setlocale(LC_NUMERIC, previous.c_str());
        }
    }
    // Parses with each locale active, then restores the previous locale before any ASSERT. An
    // ASSERT returns from the test early and would otherwise leave the locale changed for later
    // tests.
    for (const char* name : tried) {
        SCOPED_TRACE(name);
        ASSERT_NE(std::setlocale(LC_NUMERIC, name), nullptr);
        auto dot = StringToDouble("1.5"_s);
        auto comma = StringToDouble("1,5"_s);
        auto number = ParseNumber("888.8"_s);
        std::setlocale(LC_NUMERIC, previous.c_str());
        ASSERT_FALSE(dot.HasError());
        EXPECT_EQ(dot.Value().value, 1.5);
        EXPECT_EQ(dot.Value().num_chars_read, 3u);
        ASSERT_FALSE(comma.HasError());
        // Under a comma locale, "1,5" must still stop at the comma: value 1.0 after 1 character.
        EXPECT_EQ(comma.Value().value, 1.0);
        EXPECT_EQ(comma.Value().num_chars_read, 1u);
        ASSERT_FALSE(number.HasError());
        EXPECT_EQ(number.Value().as_double, 888.8);
    }
    // Fails rather than passing quietly when only the decimal-point locale could be tried.
    ASSERT_TRUE(comma_locale_found) << "no locale with a decimal comma could be installed or compiled";
}

// StringToNumber checks the range of the narrow type, so 128 for s8 or 4294967296 for u32 is too
// large even though it parses as a 64-bit number.
TEST(StringToNumber, RangeOfTheNarrowType) {
    CheckNumberCases<s8>(
        {
            {"8"_s, 8, 1},
            {"127"_s, 127, 3},
            {"-128"_s, -128, 4},
            {"128"_s, {}, 0, k_too_large},
            {"-129"_s, {}, 0, k_too_large},
            {"x"_s, {}, 0, k_not_a_number},
        },
        StringToNumber<s8>);
    CheckNumberCases<u32>(
        {
            {"888"_s, 888, 3},
            {"4294967295"_s, 4294967295u, 10},
            {"4294967296"_s, {}, 0, k_too_large},
            {"923879273498723498723423498"_s, {}, 0, k_too_large},
            {"-1"_s, {}, 0, k_not_a_number},
        },
        StringToNumber<u32>);
    CheckNumberCases<s32>(
        {
            {"-2147483648"_s, std::numeric_limits<s32>::min(), 11},
            {"-2147483649"_s, {}, 0, k_too_large},
        },
        StringToNumber<s32>);
    CheckNumberCases<u64>({{"18446744073709551615"_s, std::numeric_limits<u64>::max(), 20}}, StringToNumber<u64>);
    CheckNumberCases<f64>({{"0.25"_s, 0.25, 4}}, StringToNumber<f64>);
}

// The kind follows the characters. Digits alone give Unsigned, a leading "-" gives Signed, and
// ".", "e", "E" or "+" give Double. Unlike StringToUnsigned, trailing letters such as "12a" refuse
// the whole text.
TEST(ParseNumber, KindFollowsTheCharacters) {
    struct Case {
        String text;
        Optional<NumberKind> kind;
        // Every kind's expected value is kept as f64 and cast at the comparison. This is exact for
        // the small integers in the table.
        f64 value = 0;
        u64 read = 0;
        HVErrorType error = k_not_a_number;
    };
    Case const cases[] = {
        {"123"_s, NumberKind::Unsigned, 123, 3},
        {" 7"_s, NumberKind::Unsigned, 7, 2},
        {"-5"_s, NumberKind::Signed, -5, 2},
        {"1.5"_s, NumberKind::Double, 1.5, 3},
        {"1e3"_s, NumberKind::Double, 1000, 3},
        {"2E2"_s, NumberKind::Double, 200, 3},
        {"+1"_s, NumberKind::Double, 1, 2},
        {"-1.5"_s, NumberKind::Double, -1.5, 4},
        {"1.5e-1"_s, NumberKind::Double, 0.15, 6},
        // "-" seen first makes the kind signed, a later "e" floating point.
        {"-2e1"_s, NumberKind::Double, -20, 4},
        {"12-3"_s, NumberKind::Signed, 12, 2},
        {"12a"_s, {}},
        {"0x10"_s, {}},
        {"1,5"_s, {}},
        {""_s, {}},
        {"-"_s, {}},
        {"99999999999999999999"_s, {}, 0, 0, k_too_large},
        {"-99999999999999999999"_s, {}, 0, 0, k_too_large},
        {"1e999"_s, {}, 0, 0, k_too_large},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.text.data, c.text.size));
        auto outcome = ParseNumber(c.text);
        if (!c.kind.HasValue()) {
            ASSERT_TRUE(outcome.HasError());
            EXPECT_TRUE(outcome.Error() == c.error);
            continue;
        }
        ASSERT_FALSE(outcome.HasError());
        auto const& number = outcome.Value();
        ASSERT_EQ(number.kind, *c.kind);
        EXPECT_EQ(number.num_chars_read, c.read);
        switch (number.kind) {
            case NumberKind::Unsigned: EXPECT_EQ(number.as_unsigned, (u64)c.value); break;
            case NumberKind::Signed: EXPECT_EQ(number.as_signed, (s64)c.value); break;
            case NumberKind::Double: EXPECT_DOUBLE_EQ(number.as_double, c.value); break;
        }
    }
}

// Uppercases the first letter and any letter after a space. A tab does not start a word, letters
// already uppercase are kept, and the non-ASCII "é" at the start is left as it is.
TEST(TitleCase, FirstLetterAndAfterEverySpace) {
    struct Case {
        String text, expected;
    };
    Case const cases[] = {
        {""_s, ""_s},
        {"lower case words"_s, "Lower Case Words"_s},
        {"word"_s, "Word"_s},
        {"l"_s, "L"_s},
        {"   lots   of    spaces"_s, "   Lots   Of    Spaces"_s},
        {"   "_s, "   "_s},
        {"trailing "_s, "Trailing "_s},
        {"tab\tsplit"_s, "Tab\tsplit"_s},
        {"9 lives ALREADY"_s, "9 Lives ALREADY"_s},
        {"\xC3\xA9t\xC3\xA9 \xC3\xA0 paris"_s, "\xC3\xA9t\xC3\xA9 \xC3\xA0 Paris"_s},
    };
    for (auto const& c : cases)
        EXPECT_EQ(ToString(TitleCase(c.text)), c.expected);
}

// Underscores, hyphens and whitespace all separate words. Runs of them collapse to one space and
// ends are trimmed, so "__grand--piano__" becomes "Grand Piano" and "a_-_b" becomes "A B".
TEST(PrettyName, IdentifiersBecomeDisplayNames) {
    struct Case {
        String text, expected;
    };
    Case const cases[] = {
        {"what_the_hell"_s, "What The Hell"_s},
        {"what_the_hell_365"_s, "What The Hell 365"_s},
        {"  "_s, ""_s},
        {""_s, ""_s},
        {"__grand--piano__"_s, "Grand Piano"_s},
        {"\tsoft  pad\n"_s, "Soft Pad"_s},
        {"a_-_b"_s, "A B"_s},
    };
    for (auto const& c : cases)
        EXPECT_EQ(ToString(PrettyName(c.text)), c.expected);
}

TEST(PrettyName, ResultComesFromTheDefaultAllocator) {
    CountingAllocator allocator;
    {
        DefaultAllocatorScope scope(allocator);
        // Declared after the scope, so name is destroyed first and its block is freed before
        // live_blocks is read.
        DynamicString name = PrettyName("some_name"_s);
        EXPECT_EQ(name.allocator, &allocator);
    }
    EXPECT_EQ(allocator.live_blocks, 0);
}

// "*" matches any run, the empty one included, and "?" matches exactly one character. Matching is
// case-sensitive and must cover the whole text, so "*.txt" refuses "notes.txt.bak". "*ab" against
// "aab" needs a retry after the first "a".
TEST(MatchWildcard, Globs) {
    struct Case {
        String pattern, text;
        bool matches;
    };
    Case const cases[] = {
        {"*foo*"_s, "foobar"_s, true},
        {".*-file"_s, ".text-file"_s, true},
        {"Sabrel*.json"_s, "Sabrel Settings.json"_s, true},
        {"Sabrel*.json"_s, "Sabrel Settings.txt"_s, false},
        {"Sabrel*.json"_s, "Other.json"_s, false},
        {"*.sabrel*"_s, "1.sabrel"_s, true},
        {"*.sabrel*"_s, "1.sabrel-none"_s, true},
        {"*.sabrel*"_s, "1.wav"_s, false},
        {"\xC3\xA9t\xC3\xA9*\xE2\x80\xA0.txt"_s, "\xC3\xA9t\xC3\xA9 file \xE2\x80\xA0.txt"_s, true},
        {"\xC3\xA9t\xC3\xA9*\xE2\x80\xA0.txt"_s, "\xC3\xA9t\xC3\xA9 file \xE2\x80\xA1.txt"_s, false},
        {""_s, ""_s, true},
        {"*"_s, ""_s, true},
        {"**"_s, "abc"_s, true},
        {""_s, "a"_s, false},
        {"?"_s, ""_s, false},
        {"?"_s, "a"_s, true},
        {"a?c"_s, "abc"_s, true},
        {"a?c"_s, "ac"_s, false},
        {"*a"_s, "b"_s, false},
        {"*ab"_s, "aab"_s, true},
        {"a*b*c"_s, "aXbYbZc"_s, true},
        {"a*b*c"_s, "aXbYbZ"_s, false},
        {"abc"_s, "ABC"_s, false},
        {"*.txt"_s, "notes.txt.bak"_s, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.pattern.data, c.pattern.size) + " / " + std::string(c.text.data, c.text.size));
        EXPECT_EQ(MatchWildcard(c.pattern, c.text), c.matches);
    }
}

TEST(SplitWithIterator, PartsBetweenSeparators) {
    struct Case {
        String whole;
        std::vector<std::string> parts;
    };
    Case const cases[] = {
        {"aa\nbb"_s, {"aa", "bb"}},
        {"aa"_s, {"aa"}},
        {"aa\n\nbb"_s, {"aa", "", "bb"}},
        {"\n\nbb"_s, {"", "", "bb"}},
        {"aa\n"_s, {"aa", ""}},
        {""_s, {""}},
        {"\n"_s, {"", ""}},
    };
    // Empty input gives one empty part, and a trailing separator gives a trailing empty part, so n
    // separators always give n + 1 parts.
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.whole.data, c.whole.size));
        std::vector<std::string> parts;
        SplitIterator iterator;
        while (iterator.more) {
            String const part = SplitWithIterator(c.whole, '\n', iterator);
            parts.emplace_back(part.data, part.size);
            // Stops a loop whose iterator never clears more from running forever.
            ASSERT_LE(parts.size(), 10u);
        }
        EXPECT_EQ(parts, c.parts);
        // Asking again after the last part gives nothing more.
        EXPECT_EQ(SplitWithIterator(c.whole, '\n', iterator), ""_s);
    }
}

TEST(Whitespace, TrimAndSkip) {
    struct Case {
        String text, trimmed;
        u64 skipped;
    };
    Case const cases[] = {
        {""_s, ""_s, 0},
        {" \t\r\n"_s, ""_s, 4},
        {"word"_s, "word"_s, 0},
        {"  two words \n"_s, "two words"_s, 2},
        {"\tx"_s, "x"_s, 1},
        {"x\r\n"_s, "x"_s, 0},
        {"\vx"_s, "\vx"_s, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.text.data, c.text.size));
        // The trim happens in place. The buffer pointer and capacity must stay the same, so
        // trimming never reallocates.
        DynamicString text(c.text);
        char* const buffer = text.data;
        u64 const capacity = text.capacity;
        TrimWhitespace(text);
        EXPECT_EQ(text.Items(), c.trimmed);
        EXPECT_EQ(text.data, buffer);
        EXPECT_EQ(text.capacity, capacity);

        // Whitespace here is space, tab, CR and LF; the vertical tab is not included.
        // SkipWhitespace returns the count of leading whitespace and advances the view past it.
        String view = c.text;
        EXPECT_EQ(SkipWhitespace(view), c.skipped);
        EXPECT_EQ(view, c.text.SubSpan(c.skipped));
    }
}

// ---------------------------------------------------------------------------------------------------------
// UTF conversion

namespace {

// Turns WideChar units into a u16string so that failures print readably. Each WideChar is taken as
// one 16-bit unit.
std::u16string Units(Span<const WideChar> text) {
    std::u16string result;
    for (WideChar const unit : text)
        result.push_back((char16_t)unit);
    return result;
}

std::vector<WideChar> WideText(std::u16string const& units) {
    std::vector<WideChar> result;
    for (char16_t const unit : units)
        result.push_back((WideChar)unit);
    return result;
}

// The span points into the vector, so the vector must outlive every use of the view.
WideString View(std::vector<WideChar> const& units) { return {units.data(), units.size()}; }

} // namespace

TEST(Widen, RoundTripOfAMixedPath) {
    String const text = "C:/test\xC3\xA3ing\xC3\xA3\xC3\xA3/\xE2\x80\xA0\xE2\x80\xA1\xC5\x93\xC3\x80\xC3\x8F\xC3\xA0\xC3\xA5"
                        "\xC3\xB9\xC3\xA7\xC3\x81\xC3\xA9\xC3\x84\xC3\xB6\xC3\xBC\xC3\x9C\xC3\x9F.txt"_s;
    auto wide = Widen(text);
    ASSERT_FALSE(wide.HasError());
    // 34 units: 7 + 1 + 3 + 2 + 1 + 7 + 9 + 4 characters. Every non-ASCII character is in the
    // basic plane, so each takes one unit while its UTF-8 form takes 2 or 3 bytes.
    EXPECT_EQ(wide.Value().size, 34u);
    EXPECT_EQ(Units(wide.Value().Items()), u"C:/test\u00E3ing\u00E3\u00E3/\u2020\u2021\u0153\u00C0\u00CF\u00E0\u00E5"
                                           u"\u00F9\u00E7\u00C1\u00E9\u00C4\u00F6\u00FC\u00DC\u00DF.txt");
    auto narrow = Narrow(wide.Value().Items());
    ASSERT_FALSE(narrow.HasError());
    EXPECT_EQ(narrow.Value().Items(), text);
}

TEST(Widen, EveryLengthAtItsBoundaries) {
    struct Case {
        String utf8;
        std::u16string utf16;
    };
    // These are the first and last code points of each UTF-8 length, with the ends on either side
    // of the surrogate range. Those from U+10000 up become surrogate pairs, and each case must
    // also narrow back to the same bytes.
    Case const cases[] = {
        {""_s, u""},
        {"\x00"_s, std::u16string(1, u'\0')},
        {"\x7F"_s, u"\u007F"},
        {"\xC2\x80"_s, u"\u0080"},
        {"\xDF\xBF"_s, u"\u07FF"},
        {"\xE0\xA0\x80"_s, u"\u0800"},
        {"\xED\x9F\xBF"_s, u"\uD7FF"},
        {"\xEE\x80\x80"_s, u"\uE000"},
        {"\xEF\xBF\xBF"_s, u"\uFFFF"},
        {"\xF0\x90\x80\x80"_s, u"\U00010000"},
        {"\xF0\x9F\x8E\xB9"_s, u"\U0001F3B9"},
        {"\xF4\x8F\xBF\xBF"_s, u"\U0010FFFF"},
        // Long enough for the eight-byte ASCII steps, with the non-ASCII byte at every position of a step.
        {"abcdefgh\xC3\xA9ijklmnop"_s, u"abcdefgh\u00E9ijklmnop"},
        {"abcdefg\xC3\xA9hijklmnop"_s, u"abcdefg\u00E9hijklmnop"},
        {"abcdefghijklmno\xE6\x97\xA5"_s, u"abcdefghijklmno\u65E5"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E and \xF0\x9F\x98\x80 text"_s, u"\u65E5\u672C\u8A9E and \U0001F600 text"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.utf8.data, c.utf8.size));
        EXPECT_TRUE(IsValidUtf8(c.utf8));
        auto wide = Widen(c.utf8);
        ASSERT_FALSE(wide.HasError());
        EXPECT_EQ(Units(wide.Value().Items()), c.utf16);
        auto const units = WideText(c.utf16);
        auto narrow = Narrow(View(units));
        ASSERT_FALSE(narrow.HasError());
        EXPECT_EQ(narrow.Value().Items(), c.utf8);
    }
}

// Each invalid text with the units converted before the fault, which the appending form keeps.
TEST(Widen, RefusesInvalidUtf8AndKeepsWhatCameBefore) {
    struct Case {
        const char* what;
        String utf8;
        std::u16string kept;
    };
    Case const cases[] = {
        {"stray continuation", "ab\x80"_s, u"ab"},
        {"stray continuation at the start", "\xBF"_s, u""},
        {"overlong two-byte lead C0", "\xC0\x80"_s, u""},
        {"overlong two-byte lead C1", "x\xC1\xBF"_s, u"x"},
        {"overlong E0 form", "\xE0\x9F\xBF"_s, u""},
        {"overlong E0 form, lowest", "a\xE0\x80\x80"_s, u"a"},
        {"overlong F0 form", "\xF0\x8F\xBF\xBF"_s, u""},
        {"surrogate D800 via ED", "\xED\xA0\x80"_s, u""},
        {"surrogate DFFF via ED", "ok\xED\xBF\xBF"_s, u"ok"},
        {"F4 above 8F", "\xF4\x90\x80\x80"_s, u""},
        {"lead F5", "\xF5\x80\x80\x80"_s, u""},
        {"lead FF", "\xC3\xA9\xFF"_s, u"\u00E9"},
        {"missing continuation", "\xC3" "a"_s, u""},
        {"missing third byte", "\xE2\x82" "a"_s, u""},
        {"missing fourth byte", "\xF0\x9F\x98" "a"_s, u""},
        {"two bytes cut off", "abc\xC3"_s, u"abc"},
        {"three bytes cut off", "\xE2\x82"_s, u""},
        {"four bytes cut off", "\xF0\x9F\x98\x80\xF0\x9F\x98"_s, u"\U0001F600"},
        {"fault after an ASCII run", "0123456789abcdef\x80"_s, u"0123456789abcdef"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(IsValidUtf8(c.utf8));

        auto wide = Widen(c.utf8);
        ASSERT_TRUE(wide.HasError());
        EXPECT_TRUE(wide.Error() == HVErrorType::TextEncodingInvalid);

        // The output starts with "pre". This checks that the appending form leaves earlier content
        // alone and keeps the units converted before the fault.
        DynamicArray<WideChar> output;
        output.AppendSpan(View(WideText(u"pre")));
        auto appended = Widen(output, c.utf8);
        ASSERT_TRUE(appended.HasError());
        EXPECT_TRUE(appended.Error() == HVErrorType::TextEncodingInvalid);
        EXPECT_EQ(Units(output.Items()), u"pre" + c.kept);
    }
}

// A high surrogate must be followed by a low one, and a low one must follow a high. In "two high
// surrogates", é is kept and the first D800 fails because another high surrogate comes next.
TEST(Narrow, RefusesUnpairedSurrogatesAndKeepsWhatCameBefore) {
    struct Case {
        const char* what;
        std::u16string utf16;
        String kept;
    };
    Case const cases[] = {
        {"lone low surrogate", u"a\xDC00", "a"_s},
        {"lone high surrogate at the end", u"ab\xD800", "ab"_s},
        {"high surrogate before a letter", std::u16string {0xDBFF, u'x'}, ""_s},
        {"two high surrogates", std::u16string {u'\u00E9', 0xD800, 0xD800, 0xDC00}, "\xC3\xA9"_s},
        {"pair reversed", std::u16string {0xDC00, 0xD800}, ""_s},
        {"after a valid pair", std::u16string {0xD83D, 0xDE00, 0xDFFF}, "\xF0\x9F\x98\x80"_s},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const units = WideText(c.utf16);
        auto narrow = Narrow(View(units));
        ASSERT_TRUE(narrow.HasError());
        EXPECT_TRUE(narrow.Error() == HVErrorType::TextEncodingInvalid);

        DynamicString output("pre"_s);
        auto appended = Narrow(output, View(units));
        ASSERT_TRUE(appended.HasError());
        // The text already in the destination survives a failed append.
        EXPECT_EQ(output.Items().SubSpan(0, 3), "pre"_s);
        EXPECT_EQ(output.Items().SubSpan(3), c.kept);
    }
}

// Both failing forms go through the counting allocator, as allocate_calls shows. live_blocks
// ending at 0 means the text they had started is freed, and ok is destroyed at the end of the
// block.
TEST(Widen, FailedReturningFormsFreeTheirText) {
    CountingAllocator allocator;
    {
        DefaultAllocatorScope scope(allocator);
        EXPECT_TRUE(Widen("valid start then \xFF"_s).HasError());
        auto const units = WideText(u"valid start then \xDC00");
        EXPECT_TRUE(Narrow(View(units)).HasError());
        auto ok = Widen("fine"_s);
        ASSERT_FALSE(ok.HasError());
        EXPECT_EQ(ok.Value().allocator, &allocator);
    }
    EXPECT_GT(allocator.allocate_calls, 0u);
    EXPECT_EQ(allocator.live_blocks, 0);
}

TEST(Widen, AppendingFormsAddToExistingText) {
    DynamicArray<WideChar> wide;
    // Each call adds after what is already there; nothing is cleared first.
    ASSERT_FALSE(Widen(wide, "one "_s).HasError());
    ASSERT_FALSE(Widen(wide, "\xE2\x80\xA0two"_s).HasError());
    EXPECT_EQ(Units(wide.Items()), u"one \u2020two");

    DynamicString narrow("x: "_s);
    ASSERT_FALSE(Narrow(narrow, wide.Items()).HasError());
    EXPECT_EQ(narrow.Items(), "x: one \xE2\x80\xA0two"_s);
}

// Copies at most capacity − 1 bytes and then a zero. Truncation can cut a UTF-8 sequence, as
// "\xC3\0" shows, and a capacity of 0 writes nothing.
TEST(CopyStringIntoBuffer, NeverPastTheEndAndAlwaysTerminated) {
    struct Case {
        String source;
        u64 capacity;
        std::string expected; // the bytes written, the zero included
    };
    Case const cases[] = {
        {"aa"_s, 2, std::string("a\0", 2)},
        {"aa"_s, 1, std::string("\0", 1)},
        {""_s, 2, std::string("\0", 1)},
        {"aa"_s, 3, std::string("aa\0", 3)},
        {"aa"_s, 8, std::string("aa\0", 3)},
        {"\xC3\xA9"_s, 2, std::string("\xC3\0", 2)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.source.data, c.source.size) + " into " + std::to_string(c.capacity));
        // Guard bytes around the destination catch any write outside it.
        std::string buffer(c.capacity + 2, '#');
        CopyStringIntoBuffer(Span<char> {buffer.data() + 1, c.capacity}, c.source);
        EXPECT_EQ(buffer.front(), '#');
        EXPECT_EQ(buffer.substr(1, c.expected.size()), c.expected);
        // Everything after the written bytes must still be '#'. That is capacity + 1 − written
        // bytes: for capacity 8 and "aa\0", 8 + 1 − 3 = 6 guard characters.
        EXPECT_EQ(buffer.substr(1 + c.expected.size()), std::string(c.capacity + 1 - c.expected.size(), '#'));
    }

    char two[2] = {'#', '#'};
    // The array form takes its capacity from the array size and follows the same rules as the span
    // form.
    CopyStringIntoBuffer(two, "aa"_s);
    EXPECT_EQ(std::string(two, 2), std::string("a\0", 2));
    char one[1] = {'#'};
    CopyStringIntoBuffer(one, "aa"_s);
    EXPECT_EQ(one[0], 0);
    char three[3] = {'#', '#', '#'};
    CopyStringIntoBuffer(three, "aa"_s);
    EXPECT_EQ(std::string(three, 3), std::string("aa\0", 3));

    char untouched = '#';
    CopyStringIntoBuffer(Span<char> {&untouched, 0}, "aa"_s);
    EXPECT_EQ(untouched, '#');
}
