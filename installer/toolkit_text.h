// Text between the library (UTF-8) and the toolkit's strings.
#pragma once

#include <wx/string.h>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_span.h"

inline wxString ToToolkitText(HV::String text) {
    // Empty text returns an empty string without reading its data.
    if (text.size == 0) return {};
    return wxString::FromUTF8(text.data, text.size);
}

// Copies the UTF-8 bytes into a new string from `allocator`, because the converted buffer lasts
// only for this call.
inline HV::DynamicString ToUtf8(const wxString& text, HV::Allocator& allocator = HV::DefaultAllocator()) {
    wxScopedCharBuffer const utf8 = text.utf8_str();
    return HV::DynamicString(HV::String {utf8.data(), utf8.length()}, allocator);
}

// Writes into the existing `out` instead of making a new string.
inline void AssignUtf8(HV::DynamicString& out, const wxString& text) {
    wxScopedCharBuffer const utf8 = text.utf8_str();
    HV::Assign(out, {utf8.data(), utf8.length()});
}
