// The journal of a run folder: written with the JSON writer, read back with the streaming reader, strictly.
#include "installer/download_journal.h"

#include <utility>

#include "hv_libs/core/hv_file.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_json_writer.h"
#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_sha256.h"
#include "installer/component_list.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"

using namespace HV;
using JSON::Event;
using JSON::EventHandler;
using JSON::EventType;

namespace {

// The journal's own format; a journal of another is no readable journal.
constexpr u64 k_journal_format = 1;

// A journal far larger than any run writes (64 downloads at most) is not read.
constexpr u64 k_largest_journal = 1 << 20;

// WriteDownload writes these texts and HandleDownload compares against the same constants, so a
// change to one spelling changes both. Journals already on disk with the old spelling then become
// unreadable.
constexpr String k_part_way = "part-way"_s;
constexpr String k_finished = "finished"_s;

// This is the parent handed to the fixed-size allocator that holds a version's text.
Allocator& LongLived() { return GeneralPurposeAllocator::Instance(); }

// The version is written only when present, and "bytes" only for a finished download, which
// matches what Complete demands. The validator and the SHA-256 are always written, even when
// empty, and the reader treats both as optional.
void WriteDownload(JSON::WriteContext& w, const JournaledDownload& download) {
    JSON::BeginObject(w);
    JSON::AddKeyValue(w, "file_name"_s, download.file_name.Items());
    JSON::AddKeyValue(w, "kind"_s, ComponentKindName(download.kind));
    if (download.version) {
        FixedSizeAllocator<32> version_text(&LongLived());
        JSON::AddKeyValue(w, "version"_s, FormatVersion(*download.version, version_text).Items());
    }
    JSON::AddKeyValue(w, "size"_s, download.size);
    JSON::AddKeyValue(w, "url"_s, download.url.Items());
    JSON::AddKeyValue(w, "validator"_s, download.validator.Items());
    JSON::AddKeyValue(w, "sha256"_s, download.sha256.Items());
    JSON::AddKeyValue(w, "destination"_s, download.destination.Items());
    bool const finished = download.state == JournaledState::Finished;
    JSON::AddKeyValue(w, "state"_s, finished ? k_finished : k_part_way);
    if (finished) JSON::AddKeyValue(w, "bytes"_s, download.finished_bytes);
    JSON::EndObject(w);
}

// A number that is not negative, which the reader gives as Int up to the largest s64 and as UInt above.
Optional<u64> Unsigned(const Event& event) {
    // A string such as "5", a boolean or -1 gives none, and HandleTop, HandleOwner and
    // HandleDownload each then fail the journal.
    if (event.type == EventType::UInt) return event.value.as_uint;
    if (event.type == EventType::Int && event.value.as_int >= 0) return (u64)event.value.as_int;
    return k_nullopt;
}

// The kind names are searched linearly through every kind, using the same ComponentKindName text
// that WriteDownload writes. A name that matches no kind gives none, and the journal becomes
// unusable.
Optional<ComponentKind> KindNamed(String name) {
    for (u32 kind = 0; kind < k_component_kind_count; ++kind)
        if (ComponentKindName((ComponentKind)kind) == name) return (ComponentKind)kind;
    return k_nullopt;
}

// Whether `destination` is "<index>/<file_name>" as JournalDestination makes it: a plain decimal index, so that
// nothing outside its run folder's component folders can be named.
bool IsDestinationOf(String destination, String file_name) {
    // The text is cut at its first slash. "3/Pack.zip" matches "Pack.zip". "../Pack.zip" fails
    // because ".." is not digits, and "3/sub/Pack.zip" fails because the rest must equal the file
    // name exactly.
    s64 const slash = Find(destination, '/');
    if (slash < 0 || !IsComponentFolderName(destination.SubSpan(0, (u64)slash))) return false;
    return destination.SubSpan((u64)slash + 1) == file_name;
}

// The members of one download as they are read, with which of them came.
struct DownloadBeingRead {
    // The record is filled member by member while its object is open, then moved into the journal
    // by Complete.
    JournaledDownload download;
    bool has_file_name = false, has_kind = false, has_size = false, has_url = false, has_destination = false,
         has_state = false, has_bytes = false;
};

// Reads a journal's events; any member of the wrong type or value makes the whole journal unreadable.
struct JournalReader {
    // The journal collects finished downloads, and `download` is reset at the start of each
    // element. Once `unusable` is set, nothing clears it. ReadJournalText checks it together with
    // the has_ flags after parsing.
    DownloadJournal journal;
    DownloadBeingRead download;
    bool unusable = false;
    bool has_format = false, has_owner_id = false, has_owner_start = false, has_downloads = false, ended = false;

    // Fail returns true so the event counts as handled and parsing goes on. The verdict comes
    // afterwards from `unusable`, not from the parser.
    bool Fail() {
        unusable = true;
        return true;
    }

    bool HandleTop(DynamicArray<EventHandler>& stack, const Event& event) {
        switch (event.type) {
            // ReadJournalText requires this flag, so a parse that stops before the end is not
            // accepted.
            case EventType::HandlingEnded: ended = true; return true;
            case EventType::ObjectStart:
                return JSON::PushHandlerIfMatching(stack, event, EventType::ObjectStart, "owner"_s,
                                                   [this](DynamicArray<EventHandler>&, const Event& e) { return HandleOwner(e); });
            case EventType::ArrayStart:
                // The flag is set for any "downloads" array, even an empty one, so a journal with
                // no downloads is still readable.
                has_downloads = has_downloads || event.key == "downloads"_s;
                return JSON::PushHandlerIfMatching(
                    stack, event, EventType::ArrayStart, "downloads"_s,
                    [this](DynamicArray<EventHandler>& s, const Event& e) { return HandleDownloads(s, e); });
            default:
                // A format other than 1, or one that is not a non-negative number, makes the
                // journal unreadable rather than being read under the wrong layout.
                if (event.key == "format"_s) {
                    has_format = true;
                    Optional<u64> const format = Unsigned(event);
                    return format && *format == k_journal_format ? true : Fail();
                }
                // One of its members with a value of another type; a member this format does not have is passed over.
                if (event.key == "owner"_s || event.key == "downloads"_s) return Fail();
                return false;
        }
    }

    // A process_id must be an unsigned number and a process_start a non-empty string. A repeated
    // key overwrites the earlier value, and any other key is passed over.
    bool HandleOwner(const Event& event) {
        if (event.key == "process_id"_s) {
            Optional<u64> const id = Unsigned(event);
            if (!id) return Fail();
            journal.owner.id = *id;
            has_owner_id = true;
            return true;
        }
        if (event.key == "process_start"_s) {
            if (event.type != EventType::String || event.value.as_string.size == 0) return Fail();
            Assign(journal.owner.start, event.value.as_string);
            has_owner_start = true;
            return true;
        }
        return false;
    }

    bool HandleDownloads(DynamicArray<EventHandler>& stack, const Event& event) {
        // The end of each element's object comes here too, once its own handler has gone.
        if (event.type == EventType::HandlingStarted || event.type == EventType::HandlingEnded ||
            event.type == EventType::ObjectEnd)
            return true;
        // An element that is not an object, such as a number or a nested array, fails the whole
        // journal.
        if (event.type != EventType::ObjectStart) return Fail();
        // Array elements have no key, so the handler is pushed under the empty key.
        return JSON::PushHandlerIfMatching(stack, event, EventType::ObjectStart, ""_s,
                                           [this](DynamicArray<EventHandler>&, const Event& e) { return HandleDownload(e); });
    }

    // An empty string is accepted here. Complete rejects an empty url, and an empty file name
    // through FileNameFault.
    bool SetText(const Event& event, DynamicString& out, bool& has) {
        if (event.type != EventType::String) return Fail();
        Assign(out, event.value.as_string);
        has = true;
        return true;
    }

    bool HandleDownload(const Event& event) {
        JournaledDownload& d = download.download;
        bool ignored = false;
        switch (event.type) {
            // The reset keeps one element's members and flags from carrying into the next.
            case EventType::HandlingStarted: download = DownloadBeingRead {}; return true;
            case EventType::HandlingEnded: return Complete();
            default: break;
        }
        String const key = event.key;
        if (key == "file_name"_s) return SetText(event, d.file_name, download.has_file_name);
        if (key == "url"_s) return SetText(event, d.url, download.has_url);
        // A validator and a SHA-256 may be missing, so their presence is not recorded.
        if (key == "validator"_s) return SetText(event, d.validator, ignored);
        if (key == "sha256"_s) return SetText(event, d.sha256, ignored);
        if (key == "destination"_s) return SetText(event, d.destination, download.has_destination);
        if (key == "kind"_s) {
            Optional<ComponentKind> const kind =
                event.type == EventType::String ? KindNamed(event.value.as_string) : Optional<ComponentKind> {};
            if (!kind) return Fail();
            d.kind = *kind;
            download.has_kind = true;
            return true;
        }
        if (key == "version"_s) {
            if (event.type != EventType::String) return Fail();
            // A version text that does not parse fails the journal instead of leaving the download
            // without a version.
            d.version = ParseVersionString(event.value.as_string);
            return d.version ? true : Fail();
        }
        if (key == "state"_s) {
            if (event.type != EventType::String) return Fail();
            if (event.value.as_string == k_part_way)
                d.state = JournaledState::PartWay;
            else if (event.value.as_string == k_finished)
                d.state = JournaledState::Finished;
            else
                return Fail();
            download.has_state = true;
            return true;
        }
        // Both are checked by Unsigned, so a negative or non-numeric size or byte count fails the
        // journal.
        if (key == "size"_s || key == "bytes"_s) {
            Optional<u64> const number = Unsigned(event);
            if (!number) return Fail();
            (key == "size"_s ? d.size : d.finished_bytes) = *number;
            (key == "size"_s ? download.has_size : download.has_bytes) = true;
            return true;
        }
        // An unknown member of a download is passed over.
        return false;
    }

    // The download's object has ended: it must be whole and usable, and its destination its own.
    bool Complete() {
        JournaledDownload& d = download.download;
        // A part-way download needs no byte count. A finished download without "bytes" is not
        // whole and fails the journal.
        bool const whole = download.has_file_name && download.has_kind && download.has_size && download.has_url &&
                           download.has_destination && download.has_state &&
                           (d.state == JournaledState::PartWay || download.has_bytes);
        if (!whole || d.url.size == 0 || FileNameFault(d.file_name.Items()).size ||
            !IsDestinationOf(d.destination.Items(), d.file_name.Items()) ||
            (d.sha256.size && !ParseSha256(d.sha256.Items())))
            return Fail();
        // Two downloads with one destination, such as both at "2/Pack.zip", fail the journal. The
        // check compares against every download accepted so far.
        for (auto const& other : journal.downloads)
            if (String(other.destination) == String(d.destination)) return Fail();
        // The moved-from record is replaced at the next element's HandlingStarted.
        journal.downloads.Append(std::move(d));
        return true;
    }
};

DynamicString JournalPath(String run_folder, Allocator& allocator) {
    DynamicString path(run_folder, allocator);
    Path::JoinAppend(path, k_journal_file_name);
    return path;
}

} // namespace

// The text is written in the order format, owner, downloads, and ReadJournalText expects every one
// of these. The result comes from `allocator`.
DynamicString JournalText(const DownloadJournal& journal, Allocator& allocator) {
    DynamicString text(allocator);
    JSON::WriteContext w {text, 0, JSON::WriteContext::k_nothing_written, true};
    JSON::BeginObject(w);
    JSON::AddKeyValue(w, "format"_s, k_journal_format);
    JSON::AddKey(w, "owner"_s);
    JSON::BeginObject(w);
    JSON::AddKeyValue(w, "process_id"_s, journal.owner.id);
    JSON::AddKeyValue(w, "process_start"_s, journal.owner.start.Items());
    JSON::EndObject(w);
    JSON::AddKey(w, "downloads"_s);
    JSON::BeginArray(w);
    for (auto const& download : journal.downloads)
        WriteDownload(w, download);
    JSON::EndArray(w);
    JSON::EndObject(w);
    // The written text ends with a line feed.
    text.Append('\n');
    return text;
}

Optional<DownloadJournal> ReadJournalText(String text) {
    JournalReader reader;
    auto const parsed = JSON::Parse(
        text, [&reader](DynamicArray<EventHandler>& stack, const Event& event) { return reader.HandleTop(stack, event); });
    // Missing owner members, a missing "downloads" array, a missing format, or any failed member
    // all give none, the same answer as invalid JSON.
    if (parsed.HasError() || reader.unusable || !reader.ended || !reader.has_format || !reader.has_owner_id ||
        !reader.has_owner_start || !reader.has_downloads)
        return k_nullopt;
    return std::move(reader.journal);
}

// The text and the path live only in this scope's scratch memory. ReplaceFile's temporaries are
// the names IsJournalFileName also accepts.
Outcome<void> WriteJournal(String run_folder, const DownloadJournal& journal) {
    ScratchScope scratch;
    DynamicString const text = JournalText(journal, scratch.Allocator());
    return Sabrel::ReplaceFile(JournalPath(run_folder, scratch.Allocator()).Items(), text.Items());
}

Optional<DownloadJournal> ReadJournal(String run_folder) {
    ScratchScope scratch;
    auto opened = OpenFile(JournalPath(run_folder, scratch.Allocator()).Items(), "rb"_s);
    // A journal that does not exist gives the same none as one that cannot be read.
    if (opened.HasError()) return k_nullopt;
    auto const size = opened.Value().FileSize();
    // The size is checked before anything is read, so a file over 1048576 bytes is never loaded.
    if (size.HasError() || size.Value() > k_largest_journal) return k_nullopt;
    auto const text = opened.Value().ReadFromStart(size.Value(), scratch.Allocator());
    if (text.HasError()) return k_nullopt;
    return ReadJournalText(text.Value().Items());
}

bool IsJournalFileName(String name) {
    if (name == k_journal_file_name) return true;
    // ReplaceFile's temporaries: "<name>.<hexadecimal token>.tmp".
    if (!name.StartsWith(k_journal_file_name) || !name.EndsWith(".tmp"_s)) return false;
    // For a name of the form journal name + ".1a2B.tmp", the token is ".1a2B". Journal name +
    // ".tmp" leaves only "." and is rejected.
    String const token = name.SubSpan(k_journal_file_name.size, name.size - k_journal_file_name.size - 4);
    if (token.size < 2 || token[0] != '.') return false;
    for (u64 i = 1; i < token.size; ++i) {
        char const c = token[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

bool IsComponentFolderName(String name) {
    // Only one to nine ASCII digits are accepted, so the index is at most 999999999. "007" is
    // accepted, while "" and "1234567890" are not.
    if (name.size == 0 || name.size > 9) return false;
    for (char const c : name)
        if (c < '0' || c > '9') return false;
    return true;
}

// Index 3 and "Pack.zip" give "3/Pack.zip", which IsDestinationOf accepts back while the index has
// nine digits or fewer.
DynamicString JournalDestination(u64 index, String file_name, Allocator& allocator) {
    DynamicString destination(allocator);
    AssignFormat(destination, "{}/{}"_s, index, file_name);
    return destination;
}
