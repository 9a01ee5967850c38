// Fuzzes Widen and Narrow against a small reference codec written from the Unicode definitions: the same
// verdict on every input, exact round trips of valid text, and the same kept prefix before a fault.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hv_libs/core/hv_string.h"

namespace {

// The reference decodes by code point value rather than by lead-byte ranges: a sequence of n bytes is
// valid when its bits form a code point that needs exactly n bytes, is not a surrogate and is at most
// U+10FFFF.
struct ReferenceUtf8 {
    std::vector<char32_t> code_points; // of the valid prefix
    bool valid = true;
};

// Stops at the first fault and keeps the code points decoded before it. "A" followed by a lone C3
// gives {0x41} and valid false.
ReferenceUtf8 DecodeReference(const unsigned char* data, size_t size) {
    ReferenceUtf8 result;
    size_t i = 0;
    while (i < size) {
        unsigned char const lead = data[i];
        size_t length;
        char32_t code_point;
        // The lead byte sets the length: 0xxxxxxx is 1 byte, 110xxxxx is 2, 1110xxxx is 3 and
        // 11110xxx is 4. A continuation byte or F8 to FF as a lead is a fault.
        if ((lead & 0x80) == 0) {
            length = 1;
            code_point = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code_point = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code_point = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code_point = lead & 0x07;
        } else {
            result.valid = false;
            return result;
        }
        // A sequence cut off by the end of the input is a fault.
        if (i + length > size) {
            result.valid = false;
            return result;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) {
                result.valid = false;
                return result;
            }
            // Each continuation byte adds six bits. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            code_point = (code_point << 6) | (data[i + k] & 0x3F);
        }
        // The smallest value that needs n bytes. C0 80 decodes to 0, which is below 0x80, so it is
        // overlong.
        char32_t const smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        bool const overlong = code_point < smallest[length];
        bool const surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
        // F4 90 80 80 decodes to 0x110000 and is rejected as above U+10FFFF.
        if (overlong || surrogate || code_point > 0x10FFFF) {
            result.valid = false;
            return result;
        }
        result.code_points.push_back(code_point);
        i += length;
    }
    return result;
}

// Splits code points above U+FFFF into a surrogate pair. U+1F600 less 0x10000 is 0xF600, giving
// D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
std::vector<char16_t> EncodeUtf16(std::vector<char32_t> const& code_points) {
    std::vector<char16_t> units;
    for (char32_t const c : code_points) {
        if (c < 0x10000) {
            units.push_back((char16_t)c);
        } else {
            units.push_back((char16_t)(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back((char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return units;
}

// Takes only code points from a successful decode, so it never meets a surrogate or a value above
// U+10FFFF.
std::vector<char> EncodeUtf8(std::vector<char32_t> const& code_points) {
    std::vector<char> bytes;
    for (char32_t const c : code_points) {
        if (c < 0x80) {
            bytes.push_back((char)c);
        } else if (c < 0x800) {
            bytes.push_back((char)(0xC0 | (c >> 6)));
            bytes.push_back((char)(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            bytes.push_back((char)(0xE0 | (c >> 12)));
            bytes.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
            bytes.push_back((char)(0x80 | (c & 0x3F)));
        } else {
            bytes.push_back((char)(0xF0 | (c >> 18)));
            bytes.push_back((char)(0x80 | ((c >> 12) & 0x3F)));
            bytes.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
            bytes.push_back((char)(0x80 | (c & 0x3F)));
        }
    }
    return bytes;
}

struct ReferenceUtf16 {
    std::vector<char32_t> code_points; // of the valid prefix
    bool valid = true;
};

// A low surrogate on its own, or a high surrogate not followed by a low one, ends decoding with
// the earlier code points kept.
ReferenceUtf16 DecodeReference(std::vector<char16_t> const& units) {
    ReferenceUtf16 result;
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t const u = units[i];
        bool const high = u >= 0xD800 && u <= 0xDBFF;
        bool const low = u >= 0xDC00 && u <= 0xDFFF;
        if (low || (high && (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF))) {
            result.valid = false;
            return result;
        }
        if (high) {
            // Inverts the pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            result.code_points.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            result.code_points.push_back(u);
        }
    }
    return result;
}

// Compares the unit count, then each unit as a 16-bit value.
bool SameUnits(HV::Span<const HV::WideChar> actual, std::vector<char16_t> const& expected) {
    if (actual.size != expected.size()) return false;
    for (size_t i = 0; i < expected.size(); ++i)
        if ((char16_t)actual.data[i] != expected[i]) return false;
    return true;
}

bool SameBytes(HV::String actual, std::vector<char> const& expected) {
    return actual.size == expected.size() && (expected.empty() || std::memcmp(actual.data, expected.data(), expected.size()) == 0);
}

void Check(bool condition) {
    if (!condition) std::abort();
}

// Checks the validator, the appending Widen and the returning Widen against the reference decode.
// Valid input must also come back byte for byte through Narrow.
void FuzzWiden(const unsigned char* data, size_t size) {
    HV::String const text {(const char*)data, size};
    ReferenceUtf8 const reference = DecodeReference(data, size);
    std::vector<char16_t> const expected_units = EncodeUtf16(reference.code_points);

    Check(HV::IsValidUtf8(text) == reference.valid);

    HV::DynamicArray<HV::WideChar> appended;
    auto const appended_outcome = HV::Widen(appended, text);
    Check(appended_outcome.HasError() == !reference.valid);
    // Runs before the validity branch, so after a fault the appended array must hold exactly the
    // UTF-16 of the valid prefix.
    Check(SameUnits(appended.Items(), expected_units));

    auto wide = HV::Widen(text);
    Check(wide.HasError() == !reference.valid);
    if (!reference.valid) {
        // A failure must carry this error kind, not just any error.
        Check(wide.Error() == HV::HVErrorType::TextEncodingInvalid);
        return;
    }
    Check(SameUnits(wide.Value().Items(), expected_units));
    auto narrow = HV::Narrow(wide.Value().Items());
    Check(!narrow.HasError());
    Check(narrow.Value().Items() == text);
}

// Reads the same bytes as little-endian 16-bit units, so 3D D8 becomes 0xD83D. An odd last byte is
// ignored.
void FuzzNarrow(const unsigned char* data, size_t size) {
    std::vector<char16_t> units(size / 2);
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = (char16_t)(data[2 * i] | (data[2 * i + 1] << 8));
    std::vector<HV::WideChar> wide_units(units.begin(), units.end());
    HV::WideString const text {wide_units.data(), wide_units.size()};

    ReferenceUtf16 const reference = DecodeReference(units);
    std::vector<char> const expected_bytes = EncodeUtf8(reference.code_points);

    HV::DynamicString appended;
    auto const appended_outcome = HV::Narrow(appended, text);
    Check(appended_outcome.HasError() == !reference.valid);
    Check(SameBytes(appended.Items(), expected_bytes));

    auto narrow = HV::Narrow(text);
    Check(narrow.HasError() == !reference.valid);
    if (!reference.valid) {
        Check(narrow.Error() == HV::HVErrorType::TextEncodingInvalid);
        return;
    }
    Check(SameBytes(narrow.Value().Items(), expected_bytes));
    auto wide = HV::Widen(narrow.Value().Items());
    Check(!wide.HasError());
    // Valid UTF-16 must return to the original units after a trip through UTF-8.
    Check(SameUnits(wide.Value().Items(), units));
}

} // namespace

// Each input is tried both as UTF-8 and as UTF-16.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    FuzzWiden(data, size);
    FuzzNarrow(data, size);
    return 0;
}
