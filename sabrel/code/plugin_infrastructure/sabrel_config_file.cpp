// The plug-in's configuration file: locations, defaults, the JSON handlers that read it and the writer.
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_json_writer.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_scope_guard.h"
#include "hv_libs/core/hv_string.h"
#include "hv_libs/core/hv_time.h"

namespace Sabrel {

using namespace HV;
using JSON::Event;
using JSON::EventHandler;
using JSON::EventType;

namespace {

// The message is built in a scratch scope that is released on return, so it must be handed to Log
// before the function ends.
template <typename... Args>
void LogWarning(String pattern, Args&&... args) {
    ScratchScope scratch;
    DynamicString message(scratch.Allocator());
    AppendFormat(message, pattern, std::forward<Args>(args)...);
    Log(message.Items(), LogLevel::Warning);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Locations and default folders

Outcome<DynamicString> ConfigFilepath() {
    // The file at the older per-user location wins whenever anything exists there: any successful
    // type lookup, even of a folder, returns that path.
    HV_TRY(auto old_path, KnownDirectory(KnownDirectoryType::UserData, k_old_config_subfolder));
    Path::JoinAppend(old_path, k_config_file_name);
    auto const old_type = GetFileType(old_path.Items());
    if (!old_type.HasError()) return old_path;
    // Only a definite "does not exist" falls through to the newer location; any other failure,
    // such as denied access, is returned rather than silently choosing another file.
    if (!(old_type.Error() == HVErrorType::DoesNotExist)) return old_type.Error();

    auto new_path = KnownDirectory(KnownDirectoryType::ProgramData, k_new_config_subfolder);
    if (new_path.HasError()) {
        LogWarning("Failed to find the public config file: {}"_s, new_path.Error());
        return new_path.Error();
    }
    Path::JoinAppend(new_path.Value(), k_config_file_name);
    // The newer path is returned whether or not a file exists there yet; the caller's read decides
    // what absence means.
    return new_path;
}

// Tries the public known folder first; when that fails, falls back to the platform's content base
// folder joined with the same subfolder.
Outcome<DynamicString> DefaultFolder(DefaultFolderKind kind) {
    // The folders outlive the call (they are kept for the whole process), so whatever the caller's default
    // allocator is, they come from the process heap.
    DefaultAllocatorScope const heap(GeneralPurposeAllocator::Instance());
    String const subfolder = kind == DefaultFolderKind::Presets ? k_default_presets_subfolder
                                                                : k_default_libraries_subfolder;
    auto folder = KnownDirectory(KnownDirectoryType::Public, subfolder);
    if (folder.HasValue()) return folder;

    LogWarning("KnownDirectory failed for {}, for reason {}, attempting to use fallback instead"_s, subfolder,
               folder.Error());
    auto fallback = platform::FallbackContentBaseFolder();
    if (fallback.HasError()) {
        LogWarning("Failed to find fallback path: {}"_s, fallback.Error());
        return fallback;
    }
    Path::JoinAppend(fallback.Value(), subfolder);
    auto const created = CreateDirectory(fallback.Value().Items());
    // A failed creation is only logged: the fallback path is still returned, and whoever writes
    // into it meets the failure then.
    if (created.HasError()) LogWarning("Failed to create fallback path: {}"_s, created.Error());
    return fallback;
}

namespace {

// Errors pass through unchanged; a value is copied into the caller's default allocator, so the
// caller owns its copy while the stored original stays untouched for the next call.
Outcome<DynamicString> CopyForCaller(const Outcome<DynamicString>& stored) {
    if (stored.HasError()) return stored.Error();
    return DynamicString(stored.Value().Items(), DefaultAllocator());
}

} // namespace

Outcome<DynamicString> DefaultPresetsFolder() {
    // Computed once on the first call and kept for the process; a failure is kept too, so later
    // calls return the same error without trying again.
    static Outcome<DynamicString> const folder = DefaultFolder(DefaultFolderKind::Presets);
    return CopyForCaller(folder);
}

Outcome<DynamicString> DefaultLibrariesFolder() {
    static Outcome<DynamicString> const folder = DefaultFolder(DefaultFolderKind::Libraries);
    return CopyForCaller(folder);
}

// ---------------------------------------------------------------------------------------------------------
// Content

Library Library::Clone(Allocator& allocator) const {
    // Both strings are copied into `allocator`, so the clone stays valid after the source list
    // changes.
    return Library {DynamicString(name.Items(), allocator), DynamicString(path.Items(), allocator)};
}

CcEntry CcEntry::Clone(Allocator& allocator) const {
    // Every parameter id is copied into `allocator`; the reserve sizes the array once for all of
    // them.
    CcEntry copy {cc, DynamicArray<DynamicString>(allocator)};
    copy.param_ids.Reserve(param_ids.size);
    for (auto const& id : param_ids)
        copy.param_ids.Emplace(id.Items(), allocator);
    return copy;
}

// Every container shares the one allocator, which is kept as a pointer for strings created later,
// such as the libraries added at run time.
ConfigFileContent::ConfigFileContent(Allocator& a)
    : allocator(&a), default_ccs(a), dismissed_notifications(a), change_listeners(a), libraries(a),
      presets_folder(a) {}

// The members are first built empty on the source's allocator, then filled by move assignment, so
// the new object uses the same allocator as the one it was moved from.
ConfigFileContent::ConfigFileContent(ConfigFileContent&& other)
    : allocator(other.allocator), default_ccs(*other.allocator), dismissed_notifications(*other.allocator),
      change_listeners(*other.allocator), libraries(*other.allocator), presets_folder(*other.allocator) {
    *this = std::move(other);
}

// Listeners belong to the object they registered with, so they are not carried over.
ConfigFileContent& ConfigFileContent::operator=(ConfigFileContent&& other) {
    // Moving an object into itself would otherwise empty its own containers.
    if (this == &other) return *this;
    use_old_param_mapping = other.use_old_param_mapping;
    multithreaded_voices = other.multithreaded_voices;
    default_ccs = std::move(other.default_ccs);
    sabrel_version = other.sabrel_version;
    dismiss_all_notifications = other.dismiss_all_notifications;
    dismissed_notifications = std::move(other.dismissed_notifications);
    dismiss_update = other.dismiss_update;
    keyboard_octave = other.keyboard_octave;
    show_tooltips = other.show_tooltips;
    high_contrast = other.high_contrast;
    hide_marketing = other.hide_marketing;
    sort_libs_alpha = other.sort_libs_alpha;
    news_prefs_decided = other.news_prefs_decided;
    preset_random_mode = other.preset_random_mode;
    libraries = std::move(other.libraries);
    show_keyboard = other.show_keyboard;
    gui_size = other.gui_size;
    presets_folder = std::move(other.presets_folder);
    return *this;
}

// The copy is made while the mutex is held, so a concurrent SetPresetsFolder can never be seen
// half written, and it belongs to `result_allocator`.
DynamicString ConfigFileContent::TPresetsFolder(Allocator& result_allocator) const {
    presets_folder_mutex.Lock();
    DynamicString copy(presets_folder.Items(), result_allocator);
    presets_folder_mutex.Unlock();
    return copy;
}

void ConfigFileContent::SetPresetsFolder(String folder) {
    presets_folder_mutex.Lock();
    Assign(presets_folder, folder);
    presets_folder_mutex.Unlock();
}

// Names are compared byte for byte, so "Foo" and "foo" are two libraries; the first exact match
// gets the new path.
void ConfigFileContent::AddOrUpdateLibrary(String name, String path) {
    libraries.lock.Lock();
    Library* target = nullptr;
    for (auto& library : libraries.items) {
        if (library.name.Items() == name) {
            target = &library;
            break;
        }
    }
    // The strings live as long as the list, so they come from the list's allocator rather than from
    // whatever the calling thread uses.
    if (target)
        Assign(target->path, path);
    else
        target = &libraries.items.Append(Library {DynamicString(name, *allocator), DynamicString(path, *allocator)});
    // Separators are converted for both new and updated entries, while the lock is still held:
    // "C:\Libs\Foo" is stored as "C:/Libs/Foo", and no reader sees the other form.
    Path::ConvertToUnixSeparators(target->path);
    libraries.lock.Unlock();

    // After the lock: a listener may well read the list it was told about.
    NotifyChangeListeners(k_libraries_changed);
}

// Picks the parent folder that holds the most libraries with absolute paths: with /a/x, /a/y and
// /b/z, /a counts 2 and wins.
Outcome<DynamicString> ConfigFileContent::BestLocationForLibraries(PathFormat format) const {
    struct FolderCount {
        String folder;
        u64 count;
    };
    ScratchScope scratch;
    auto const list = TLibraries(scratch.Allocator());
    DynamicArray<FolderCount> counts(scratch.Allocator());
    for (auto const& library : list) {
        String const folder = Path::Directory(library.path.Items(), format);
        // Folders that are not absolute under `format` take no part in the count.
        if (!Path::IsAbsolute(folder, format)) continue;
        FolderCount* found = nullptr;
        for (auto& entry : counts)
            if (entry.folder == folder) found = &entry;
        if (found)
            ++found->count;
        else
            counts.Append({folder, 1});
    }
    // Libraries that all sit at relative or bare paths say nothing about where the user keeps them: new ones
    // go where they would go on a fresh installation.
    if (counts.Empty()) return DefaultLibrariesFolder();

    // The comparison is strict, so on a tie the folder seen first in the library list wins.
    FolderCount const* best = &counts[0];
    for (auto const& entry : counts)
        if (entry.count > best->count) best = &entry;
    // The folder text points into the scratch copy of the list, so it is copied out before the
    // scratch scope is released.
    return DynamicString(best->folder, DefaultAllocator());
}

// A case-blind hash: each byte, with ASCII capitals lowered, is added to 33 times the running
// value, starting from 5381 and wrapping modulo 2^32. "A" gives 97 + 5381 × 33 = 177670, and "a"
// gives the same.
s32 NameHash(String name) {
    u32 hash = 5381;
    for (char const c : name) {
        u8 byte = (u8)c;
        if (byte >= 'A' && byte <= 'Z') byte = (u8)(byte - 'A' + 'a');
        hash = byte + hash * 33;
    }
    // Reinterpreted as signed, so large values come out negative.
    return (s32)hash;
}

// The first library in list order whose name hash matches wins, even when two names share a hash;
// the copy is made under the lock into `result_allocator`.
Optional<Library> ConfigFileContent::FindLibraryByNameHash(s32 hash, Allocator& result_allocator) const {
    Optional<Library> result;
    libraries.lock.Lock();
    for (auto const& library : libraries.items) {
        if (NameHash(library.name.Items()) == hash) {
            result.Emplace(library.Clone(result_allocator));
            break;
        }
    }
    libraries.lock.Unlock();
    return result;
}

// Only the address is kept: a listener must be removed before it is destroyed, and adding one
// twice registers it twice.
void ConfigFileContent::AddChangeListener(ConfigChangeListener& listener) {
    change_listeners_mutex.Lock();
    change_listeners.Append(&listener);
    change_listeners_mutex.Unlock();
}

// Removes only the first registration of `listener`.
void ConfigFileContent::RemoveChangeListener(ConfigChangeListener& listener) {
    change_listeners_mutex.Lock();
    for (u64 i = 0; i < change_listeners.size; ++i) {
        if (change_listeners[i] == &listener) {
            change_listeners.RemoveAt(i);
            break;
        }
    }
    change_listeners_mutex.Unlock();
}

// Listeners are called in the order they were added, while the mutex is held.
void ConfigFileContent::NotifyChangeListeners(s32 change) {
    change_listeners_mutex.Lock();
    // By index: the mutex is recursive, so a listener may register another while being told.
    for (u64 i = 0; i < change_listeners.size; ++i)
        change_listeners[i]->ConfigChanged(change);
    change_listeners_mutex.Unlock();
}

// ---------------------------------------------------------------------------------------------------------
// Parsing

namespace {

// The controller number at the start of a member name: leading whitespace, then decimal digits; whatever
// follows the digits is ignored ("7 mod" is 7). Empty when there are no digits or the number is above 127.
Optional<s32> ControllerNumber(String name) {
    // Digits stop the number at the first non-digit: " 64x" gives 64. The check inside the loop
    // stops on "128" at its third digit, so a long run of digits cannot overflow `value`.
    u64 i = 0;
    while (i < name.size && IsWhitespace(name.data[i]))
        ++i;
    u64 const first_digit = i;
    u64 value = 0;
    for (; i < name.size && name.data[i] >= '0' && name.data[i] <= '9'; ++i) {
        value = value * 10 + (u64)(name.data[i] - '0');
        if (value > 127) return k_nullopt;
    }
    // No digits after the whitespace, as in "mod" or "", means no controller.
    if (i == first_digit) return k_nullopt;
    return (s32)value;
}

Outcome<DynamicArray<char>> ReadConfigText(AbsolutePath path, Allocator& allocator) {
    HV_TRY(auto file, OpenFile(path, "rt"_s));
    HV_TRY(u64 const size, file.FileSize());
    return file.ReadFromStart(size, allocator);
}

// Only an object holds settings. An empty file (what a write cut short leaves), whitespace or a list passes
// the reader but is no configuration: it must count as unreadable, so that the defaults apply and the next
// write replaces it. Comments are not allowed, so the first character after whitespace decides.
bool TopLevelIsObject(String text) {
    for (char const c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        return c == '{';
    }
    return false;
}

} // namespace

// The pending parameter ids use the content's allocator, so they can be moved into default_ccs
// without copying.
ConfigParser::ConfigParser(ConfigFileContent& c, PathFormat format)
    : content(&c), pending_param_ids(*c.allocator), path_format(format) {}

bool ConfigParser::HandleEvent(DynamicArray<EventHandler>& stack, const Event& event) {
    ConfigFileContent& c = *content;
    switch (event.type) {
        case EventType::String:
            if (event.key == "presets_folder"_s) {
                // A presets folder that is not absolute under `path_format` is ignored but still
                // counts as handled, so the default fills it in later.
                if (Path::IsAbsolute(event.value.as_string, path_format)) c.SetPresetsFolder(event.value.as_string);
                return true;
            }
            return JSON::SetIfMatching(event, "sabrel_version"_s, c.sabrel_version);
        case EventType::Bool:
            return JSON::SetIfMatching(event, "multithreaded_voices"_s, c.multithreaded_voices) ||
                   JSON::SetIfMatching(event, "use_old_param_mapping"_s, c.use_old_param_mapping) ||
                   JSON::SetIfMatching(event, "dismiss_all_notifications"_s, c.dismiss_all_notifications);
        case EventType::ArrayStart:
            return JSON::PushHandlerIfMatching(
                stack, event, EventType::ArrayStart, "libraries"_s,
                [this](DynamicArray<EventHandler>& s, const Event& e) { return HandleLibraries(s, e); });
        case EventType::ObjectStart:
            return JSON::PushHandlerIfMatching(
                       stack, event, EventType::ObjectStart, "default_ccs"_s,
                       [this](DynamicArray<EventHandler>& s, const Event& e) { return HandleDefaultCcs(s, e); }) ||
                   JSON::PushHandlerIfMatching(
                       stack, event, EventType::ObjectStart, "gui_settings"_s,
                       [this](DynamicArray<EventHandler>& s, const Event& e) { return HandleGuiSettings(s, e); });
        default: return false;
    }
}

// Runs for each event inside the "libraries" array, and each object element gets its own
// HandleLibrary.
bool ConfigParser::HandleLibraries(DynamicArray<EventHandler>& stack, const Event& event) {
    // Whatever an element left half-read does not carry over into the next element.
    pending_library_name = {};
    pending_library_path = {};
    return JSON::PushHandlerIfMatching(
        stack, event, EventType::ObjectStart, ""_s,
        [this](DynamicArray<EventHandler>& s, const Event& e) { return HandleLibrary(s, e); });
}

// Name and path may come in either order; an entry is appended as soon as both are non-empty, so
// an element lacking either one adds nothing.
bool ConfigParser::HandleLibrary(DynamicArray<EventHandler>&, const Event& event) {
    if (event.type != EventType::String) return false;
    if (event.key == "name"_s)
        pending_library_name = event.value.as_string;
    else if (event.key == "path"_s)
        pending_library_path = event.value.as_string;
    else
        return false;

    if (pending_library_name.size && pending_library_path.size) {
        Allocator& a = *content->allocator;
        // The strings are copied into the content's allocator, as the text they come from is
        // released after parsing; a name already in the list is appended again.
        content->libraries.Append(Library {DynamicString(pending_library_name, a), DynamicString(pending_library_path, a)});
        pending_library_name = {};
        pending_library_path = {};
    }
    return true;
}

// Each member of "default_ccs" is an array keyed by a controller number: "7": ["a", "b"] becomes a
// CcEntry for 7 holding "a" and "b".
bool ConfigParser::HandleDefaultCcs(DynamicArray<EventHandler>& stack, const Event& event) {
    if (event.type == EventType::ArrayStart) {
        pending_param_ids.Clear();
        pending_cc = 0;
        cc_entry_open = false;
        auto const number = ControllerNumber(event.key);
        // A key that is not a controller number leaves its array unhandled and `cc_entry_open`
        // false, so its end adds nothing.
        if (!number) return false;
        pending_cc = *number;
        cc_entry_open = true;
        return JSON::SetIfMatchingArray(stack, event, event.key, pending_param_ids, *content->allocator);
    }
    // The collecting handler has removed itself: its array is complete.
    if (event.type == EventType::ArrayEnd && cc_entry_open) {
        content->default_ccs.Append(CcEntry {pending_cc, std::move(pending_param_ids)});
        cc_entry_open = false;
        return true;
    }
    return false;
}

bool ConfigParser::HandleGuiSettings(DynamicArray<EventHandler>& stack, const Event& event) {
    ConfigFileContent& c = *content;
    switch (event.type) {
        case EventType::Int:
            return JSON::SetIfMatching(event, "GUISize"_s, c.gui_size) ||
                   JSON::SetIfMatching(event, "KeyboardOctave"_s, c.keyboard_octave) ||
                   JSON::SetIfMatching(event, "PresetRandomMode"_s, c.preset_random_mode);
        case EventType::String: {
            if (!(event.key == "DismissUpdate"_s)) return false;
            // An unreadable version keeps the current value but still counts as handled.
            auto const version = ParseVersionString(event.value.as_string);
            if (version) c.dismiss_update = version;
            return true;
        }
        case EventType::Bool: {
            bool show_news_value = false;
            // ShowNews is kept on the parser, not in the content: it only means something when
            // combined with the other settings after the whole file is read.
            if (JSON::SetIfMatching(event, "ShowNews"_s, show_news_value)) {
                show_news = show_news_value;
                return true;
            }
            return JSON::SetIfMatching(event, "ShowKeyboard"_s, c.show_keyboard) ||
                   JSON::SetIfMatching(event, "ShowTooltips"_s, c.show_tooltips) ||
                   JSON::SetIfMatching(event, "HighContrast"_s, c.high_contrast) ||
                   JSON::SetIfMatching(event, "SortLibsAlpha"_s, c.sort_libs_alpha) ||
                   JSON::SetIfMatching(event, "HideMarketing"_s, c.hide_marketing) ||
                   JSON::SetIfMatching(event, "NewsPrefsDecided"_s, c.news_prefs_decided);
        }
        case EventType::ArrayStart:
            // The member name has always been spelled so in the plug-in's files.
            return JSON::SetIfMatchingArray(stack, event, "DismissedNotfications"_s, c.dismissed_notifications.items,
                                            *c.allocator);
        default: return false;
    }
}

namespace {

// The settings the text holds; the members it lacks keep their defaults, the presets folder stays empty.
Outcome<ConfigFileContent> ReadContent(String text, PathFormat format) {
    // The content starts with its defaults; a member the text holds overwrites only its own field.
    ScratchScope scratch;
    ConfigFileContent content;
    ConfigParser parser(content, format);
    HV_TRY(JSON::Parse(text, [&parser](DynamicArray<EventHandler>& stack, const Event& event) {
        return parser.HandleEvent(stack, event);
    }));
    // The reader has accepted the text, so its first significant character tells what the top level is.
    if (!TopLevelIsObject(text)) return HV_ERROR(JsonError, "The top level is not an object.");

    // Older plug-ins had a single news switch; turning it off meant "no marketing", and the user had decided.
    if (!content.news_prefs_decided && parser.show_news.HasValue() && !*parser.show_news) {
        // Applies only when ShowNews was present and false and the newer switch was not already
        // set; ShowNews true changes nothing.
        content.news_prefs_decided = true;
        content.hide_marketing = true;
    }
    return content;
}

} // namespace

// Unlike Load, an empty presets folder whose default cannot be found makes the whole parse fail.
Outcome<ConfigFileContent> ConfigFileContent::ParseText(String text, PathFormat format) {
    HV_TRY(auto content, ReadContent(text, format));
    if (content.presets_folder.Empty()) {
        HV_TRY(auto const folder, DefaultPresetsFolder());
        content.SetPresetsFolder(folder.Items());
    }
    return content;
}

// The text lives in a scratch scope released on return, so everything the content keeps must be
// copied out of it, as the handlers do.
Outcome<ConfigFileContent> ConfigFileContent::Parse(AbsolutePath path, PathFormat format) {
    ScratchScope scratch;
    HV_TRY(auto text, ReadConfigText(path, scratch.Allocator()));
    return ParseText(text.Items(), format);
}

// ---------------------------------------------------------------------------------------------------------
// The file

namespace {

// With `allocator` as the default, the path that ConfigFilepath returns is allocated from it.
Outcome<DynamicString> ConfigFilepathWith(Allocator& allocator) {
    DefaultAllocatorScope const scope(allocator);
    return ConfigFilepath();
}

} // namespace

// The path is looked up first and handed to the second constructor, which stores it even when the
// lookup failed.
ConfigFile::ConfigFile(Allocator& a) : ConfigFile(a, ConfigFilepathWith(a)) {}

// Loading runs with `a` as the default allocator, so what it allocates without naming an allocator
// comes from `a`.
ConfigFile::ConfigFile(Allocator& a, Outcome<DynamicString> file_path) : ConfigFileContent(a), path(std::move(file_path)) {
    DefaultAllocatorScope const scope(a);
    Load();
}

// Settles `init_type` and `error`: no usable path, or a read that failed other than for absence,
// sets `error`; a missing or unparsable file falls back to defaults with no error, so the next
// write may replace the file.
void ConfigFile::Load() {
    ScratchScope scratch;
    Optional<AbsolutePath> absolute;
    if (path.HasError()) {
        init_type = InitType::CouldNotFindPath;
        error = path.Error();
    } else if (!(absolute = AbsolutePath::Create(path.Value().Items()))) {
        init_type = InitType::CouldNotFindPath;
        error = HV_ERROR(InvalidArguments, "");
    }

    if (absolute) {
        auto text = ReadConfigText(*absolute, scratch.Allocator());
        if (text.HasError()) {
            ErrorCode read_error = text.Error();
            if (read_error == HVErrorType::DoesNotExist) {
                init_type = InitType::UsedDefaults;
            } else {
                // Systems disagree on what opening a folder fails with (access denied, or "is a folder"):
                // say what it is.
                if (!CheckDirectoryExists(*absolute).HasError()) read_error = HV_ERROR(AlreadyAFolder, "");
                init_type = InitType::ReadingFileFailed;
                error = read_error;
            }
        } else {
            auto parsed = ReadContent(text.Value().Items(), PathFormat::Automatic);
            if (parsed.HasValue()) {
                // Only the content part is overwritten, and move assignment carries no listeners
                // over, so listeners already registered with this object stay.
                static_cast<ConfigFileContent&>(*this) = parsed.ReleaseValue();
                init_type = InitType::LoadedFromFile;
            } else {
                // Whatever the reader objected to, the file is not one we can use; the next write replaces it.
                LogWarning("The config file is not in a format that Sabrel can recognise. Reasonable default values "
                           "will be used instead, and an attempt to overwrite the existing file will be made. "
                           "File: \"{}\", error: \"{}\""_s,
                           absolute->Text(), parsed.Error());
                init_type = InitType::UsedDefaults;
            }
        }
    }

    // Filled from the default when the file gave no presets folder; the first error recorded
    // stays, as it is what WriteFile reports.
    if (presets_folder.Empty()) {
        auto const folder = DefaultPresetsFolder();
        if (folder.HasValue())
            SetPresetsFolder(folder.Value().Items());
        // A file written now would have no presets folder at all: writing is refused with the reason.
        else if (!error)
            error = folder.Error();
    }
    // Only when nothing was loaded from a file does controller 1 map to "MastDyn"; a file without
    // default_ccs keeps an empty list.
    if (init_type != InitType::LoadedFromFile) {
        CcEntry entry {1, DynamicArray<DynamicString>(*allocator)};
        entry.param_ids.Emplace("MastDyn"_s, *allocator);
        default_ccs.Append(std::move(entry));
    }
}

// The copies made on the way come from the result's allocator too: a scratch scope of our own here would
// release the result itself when the caller hands in its scratch allocator.
DynamicString ConfigFileText(const ConfigFileContent& content, Allocator& allocator,
                             const Optional<Version>& plugin_version) {
    using namespace JSON;
    // The members are written in a fixed order with indentation, and each list is copied into
    // `allocator` under its lock before being written.
    DynamicString text(allocator);
    WriteContext w {.out = text, .pretty = true};

    BeginObject(w);
    AddKeyValue(w, "presets_folder"_s, content.TPresetsFolder(allocator).Items());
    AddKeyValue(w, "multithreaded_voices"_s, content.multithreaded_voices);
    AddKeyValue(w, "use_old_param_mapping"_s, content.use_old_param_mapping);
    AddKeyValue(w, "dismiss_all_notifications"_s, content.dismiss_all_notifications);
    // The version written is the running plug-in's, or the built-in text; the version parsed from
    // the file is never written back.
    if (plugin_version)
        AddKeyValue(w, "sabrel_version"_s, FormatVersion(*plugin_version, allocator).Items());
    else
        AddKeyValue(w, "sabrel_version"_s, k_plugin_version_text);

    AddKey(w, "libraries"_s);
    BeginArray(w);
    for (auto const& library : content.TLibraries(allocator)) {
        BeginObject(w);
        AddKeyValue(w, "name"_s, library.name.Items());
        AddKeyValue(w, "path"_s, library.path.Items());
        EndObject(w);
    }
    EndArray(w);

    AddKey(w, "default_ccs"_s);
    BeginObject(w);
    // Reused for every entry: each controller number becomes a decimal member name, so controller
    // 1 is written as "1": ["MastDyn"].
    DynamicString cc_key(allocator);
    for (auto const& entry : content.default_ccs.TGet(allocator)) {
        AssignFormat(cc_key, "{}"_s, entry.cc);
        AddKeyValue(w, cc_key.Items(), entry.param_ids.Items());
    }
    EndObject(w);

    AddKey(w, "gui_settings"_s);
    BeginObject(w);
    AddKeyValue(w, "DismissedNotfications"_s, content.dismissed_notifications.TGet(allocator).Items());
    // Left out when no update was dismissed, so reading the file back leaves dismiss_update unset.
    if (content.dismiss_update)
        AddKeyValue(w, "DismissUpdate"_s, FormatVersion(*content.dismiss_update, allocator).Items());
    AddKeyValue(w, "GUISize"_s, content.gui_size);
    AddKeyValue(w, "HideMarketing"_s, content.hide_marketing);
    AddKeyValue(w, "KeyboardOctave"_s, content.keyboard_octave);
    AddKeyValue(w, "NewsPrefsDecided"_s, content.news_prefs_decided);
    AddKeyValue(w, "PresetRandomMode"_s, content.preset_random_mode);
    AddKeyValue(w, "ShowKeyboard"_s, content.show_keyboard);
    AddKeyValue(w, "ShowTooltips"_s, content.show_tooltips);
    AddKeyValue(w, "HighContrast"_s, content.high_contrast);
    AddKeyValue(w, "SortLibsAlpha"_s, content.sort_libs_alpha);
    EndObject(w);

    EndObject(w);
    return text;
}

// With "\n" nothing changes. Otherwise every '\n' is replaced: 10 bytes holding 2 breaks become 12
// with "\r\n", the exact size reserved below.
void ConvertLineBreaks(DynamicString& text, String line_break) {
    if (line_break == "\n"_s) return;
    u64 line_breaks = 0;
    for (char const c : text)
        line_breaks += c == '\n';
    // Built with the text's own allocator, so the move leaves `text` on the allocator it had.
    DynamicString converted(*text.allocator);
    converted.Reserve(text.size + line_breaks * (line_break.size - 1));
    for (char const c : text) {
        if (c == '\n')
            Append(converted, line_break);
        else
            converted.Append(c);
    }
    text = std::move(converted);
}

namespace {

// A new file beside `path` that no one else has: its name is `path` with a token that is fresh for this
// process and unlikely in any other, and it is created only if nothing has that name yet.
Outcome<File> CreateTemporaryBeside(String path, DynamicString& temporary_path) {
    // Shared by every call in the process, so two calls in the same tick still get different
    // tokens.
    static std::atomic<u64> counter {0};
    constexpr int k_attempts = 64;
    for (int attempt = 0;; ++attempt) {
        // The token mixes the clock, the counter in the top bits and the address of the caller's
        // string; the name becomes `path`, a dot, the token in hex and ".tmp".
        u64 const token = ((u64)MonotonicTicks() * 0x9E3779B97F4A7C15ull) ^ (counter.fetch_add(1) << 48) ^
                          (u64)(uintptr_t)&temporary_path;
        AssignFormat(temporary_path, "{}.{x}.tmp"_s, path, token);
        // The "x" mode fails when the file already exists, so an existing file is never reused or
        // truncated.
        auto file = OpenFile(temporary_path.Items(), "wbx"_s);
        // Only a name clash is retried, at most 64 times; every other result, including the last
        // clash, goes back to the caller.
        if (file.HasValue() || !(file.Error() == HVErrorType::AlreadyExists) || attempt + 1 == k_attempts)
            return file;
    }
}

// The file is taken by value, so it is closed when this returns, and its bytes are flushed to the
// disk before the rename makes them the real file.
Outcome<void> WriteAndClose(File file, String bytes) {
    HV_TRY(file.Write(bytes));
    return platform::FlushFileToDisk(file);
}

} // namespace

// The file at `path` is only touched by the final move; a failure before it leaves the old file as
// it was and deletes the temporary one.
Outcome<void> ReplaceFile(String path, String bytes) {
    ScratchScope scratch;
    DynamicString temporary(scratch.Allocator());
    HV_TRY(auto file, CreateTemporaryBeside(path, temporary));
    bool renamed = false;
    HV_DEFER {
        if (!renamed) (void)DeleteFile(temporary.Items());
    };
    // Closed before the rename: Windows does not rename an open file.
    HV_TRY(WriteAndClose(std::move(file), bytes));
    HV_TRY(MoveFile(temporary.Items(), path));
    renamed = true;
    return {};
}

// A load that recorded an error refuses every write, and a path lookup failure always records one,
// so `path` holds a value past this check.
Outcome<void> ConfigFile::WriteFile(const Optional<Version>& plugin_version) {
    if (error) return *error;
    ScratchScope scratch;
    DynamicString text = ConfigFileText(*this, scratch.Allocator(), plugin_version);
    ConvertLineBreaks(text, platform::k_config_line_break);
    return ReplaceFile(path.Value().Items(), text.Items());
}

namespace {
// Null until ProcessConfigFile is first called; the release store and acquire load make a non-null
// value point to a fully loaded instance.
std::atomic<ConfigFile*> g_loaded_process_config {nullptr};
} // namespace

ConfigFile& ProcessConfigFile() {
    // Built, and its file loaded, on the first call only, with the process heap, since it lives
    // until the process ends.
    static ConfigFile instance(GeneralPurposeAllocator::Instance());
    g_loaded_process_config.store(&instance, std::memory_order_release);
    return instance;
}

// Never triggers loading: callers that must not pay for it get null until someone else has called
// ProcessConfigFile.
ConfigFile* LoadedProcessConfigFile() { return g_loaded_process_config.load(std::memory_order_acquire); }

} // namespace Sabrel
