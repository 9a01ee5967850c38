// Locale-independent text-to-double through glibc's strtod_l and a "C" locale object.
#include <locale.h>
#include <stdlib.h>

#include "hv_libs/core/hv_assert.h"
#include "hv_libs/core/hv_string.h"

namespace HV::platform {

f64 StringToDoubleInCLocale(const char* text, char** end) {
    // Created once and kept for the life of the process: parsers may run on any thread until it ends.
    static locale_t const c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    HV_ASSERT(c_locale != (locale_t)0, "newlocale failed for the C locale");
    return strtod_l(text, end, c_locale);
}

} // namespace HV::platform
