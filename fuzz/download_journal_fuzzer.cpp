// Fuzzes a run folder's journal as the next process reads it: it is no readable journal, or every download it
// lists stays inside its run folder's component folders ("<digits>/<plain file name>"), has a known kind and state
// and a checksum of 64 hexadecimal digits or none, and written back and read again it is the same journal.
#include <cstdlib>
#include <vector>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_string.h"
#include "installer/download_journal.h"

using namespace HV;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// The harness's own reading of the rules, kept apart from the code under test on purpose.
bool IsPlainFileName(String name) {
    if (name.size == 0 || name[0] == '.' || name.Last() == '.' || name.Last() == ' ') return false;
    for (char const c : name)
        if ((u8)c < 0x20 || c == 0x7f || Contains("/\\:*?\"<>|"_s, c)) return false;
    return true;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void CheckDownload(const JournaledDownload& download) {
    Check(IsPlainFileName(download.file_name.Items()));
    String const destination = download.destination.Items();
    Check(destination.EndsWith(download.file_name.Items()));
    String const index = destination.SubSpan(0, destination.size - download.file_name.size);
    Check(index.size >= 2 && index.Last() == '/');
    for (u64 i = 0; i + 1 < index.size; ++i)
        Check(index[i] >= '0' && index[i] <= '9');
    DynamicString path("/Downloads/Sabrel Installer downloads"_s, GeneralPurposeAllocator::Instance());
    Path::JoinAppend(path, destination);
    Check(Path::Directory(Path::Directory(path.Items())) == "/Downloads/Sabrel Installer downloads"_s);
    Check((u32)download.kind < k_component_kind_count);
    Check(download.state == JournaledState::PartWay || download.state == JournaledState::Finished);
    Check(download.sha256.size == 0 || download.sha256.size == 64);
    for (char const c : download.sha256)
        Check(IsHexDigit(c));
    Check(download.url.size != 0);
}

bool Same(const JournaledDownload& a, const JournaledDownload& b) {
    bool const versions = a.version.HasValue() == b.version.HasValue() && (!a.version || *a.version == *b.version);
    return String(a.file_name) == String(b.file_name) && a.kind == b.kind && versions && a.size == b.size &&
           String(a.url) == String(b.url) && String(a.validator) == String(b.validator) &&
           String(a.sha256) == String(b.sha256) && String(a.destination) == String(b.destination) &&
           a.state == b.state && (a.state == JournaledState::PartWay || a.finished_bytes == b.finished_bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    ScratchScope scratch;
    // A copy of exactly the journal's size, so that reading past its end is caught.
    std::vector<char> const buffer(data, data + size);
    auto const journal = ReadJournalText(String {buffer.data(), buffer.size()});
    if (!journal) return 0;
    Check(journal->owner.start.size != 0);
    for (auto const& download : journal->downloads)
        CheckDownload(download);

    DynamicString const text = JournalText(*journal, scratch.Allocator());
    auto const again = ReadJournalText(text.Items());
    Check(again.HasValue());
    Check(again->owner.id == journal->owner.id && String(again->owner.start) == String(journal->owner.start));
    Check(again->downloads.size == journal->downloads.size);
    for (u64 i = 0; i < journal->downloads.size; ++i)
        Check(Same(again->downloads[i], journal->downloads[i]));
    return 0;
}
