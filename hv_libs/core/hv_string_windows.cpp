// Locale-independent text-to-double through the runtime library's _strtod_l and a "C" locale object.
#include <locale.h>
#include <stdlib.h>

#include <limits>

#include "hv_libs/core/hv_assert.h"
#include "hv_libs/core/hv_string.h"

namespace HV::platform {

namespace {

bool StartsWithIgnoringCase(const char* text, const char* lower_case_word) {
    for (; *lower_case_word; ++text, ++lower_case_word)
        if (*text == 0 || (*text | 0x20) != *lower_case_word) return false;
    return true;
}

// The runtime library's strtod reads no infinities or NaNs, which the C standard (and the C library on other
// platforms) reads. Callers refuse them as numbers that do not fit, so they must come back as what they are
// rather than as "not a number at all".
bool ReadInfinityOrNan(const char* text, char** end, f64& value) {
    const char* p = text;
    while (IsWhitespace(*p))
        ++p;
    bool const negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (StartsWithIgnoringCase(p, "inf")) {
        p += StartsWithIgnoringCase(p, "infinity") ? 8 : 3;
        value = negative ? -std::numeric_limits<f64>::infinity() : std::numeric_limits<f64>::infinity();
    } else if (StartsWithIgnoringCase(p, "nan")) {
        p += 3;
        value = std::numeric_limits<f64>::quiet_NaN();
    } else {
        return false;
    }
    *end = (char*)p;
    return true;
}

} // namespace

f64 StringToDoubleInCLocale(const char* text, char** end) {
    // Created once and kept for the life of the process: parsers may run on any thread until it ends.
    static _locale_t const c_locale = _create_locale(LC_ALL, "C");
    HV_ASSERT(c_locale != nullptr, "_create_locale failed for the C locale");
    f64 const value = _strtod_l(text, end, c_locale);
    f64 special = 0;
    if (*end == text && ReadInfinityOrNan(text, end, special)) return special;
    return value;
}

} // namespace HV::platform
