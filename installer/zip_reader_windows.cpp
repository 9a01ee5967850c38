// libarchive's entry names as UTF-8 on Windows, from the UTF-16 form it keeps them in.
#include <cwchar>

#include "hv_libs/core/hv_string.h"
#include "installer/zip_reader.h"

// Last: it includes <windows.h>, whose macros must not reach the declarations above.
#include <archive_entry.h>

// libarchive stores names as UTF-16 here, converted straight from the archive's own charset (UTF-8 for the
// entries that say so, else the OEM code page as zip tools on Windows write them): the thread's locale plays
// no part.
Utf8EntryNamesScope::Utf8EntryNamesScope() {}

Utf8EntryNamesScope::~Utf8EntryNamesScope() {}

bool AppendEntryName(archive_entry* entry, HV::DynamicString& out) {
    wchar_t const* name = archive_entry_pathname_w(entry);
    if (!name) return false;
    HV::u64 const start = out.size;
    if (!HV::Narrow(out, {name, std::wcslen(name)}).HasError()) return true;
    out.size = start;
    return false;
}
