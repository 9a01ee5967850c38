// libarchive's entry names as UTF-8, through POSIX per-thread locales.
#include <archive_entry.h>
#include <locale.h>

#include "installer/zip_reader.h"

// C.UTF-8 is built into the C library (glibc 2.35 and later), so it exists even where no locale is installed.
// Should it be missing, the thread keeps its locale, and a name libarchive cannot convert is refused later.
Utf8EntryNamesScope::Utf8EntryNamesScope() {
    locale_t const utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    if (!utf8) return;
    m_utf8 = (void*)utf8;
    m_previous = (void*)uselocale(utf8);
}

Utf8EntryNamesScope::~Utf8EntryNamesScope() {
    if (!m_utf8) return;
    uselocale((locale_t)m_previous);
    freelocale((locale_t)m_utf8);
}

bool AppendEntryName(archive_entry* entry, HV::DynamicString& out) {
    char const* name = archive_entry_pathname_utf8(entry);
    if (!name) return false;
    HV::Append(out, HV::FromNullTerminated(name));
    return true;
}
