// The plug-in's configuration file "sabrel.json": where it lives, its content with defaults, reading it with
// the JSON event handlers, and writing it back. The plug-in and the installer share this code.
#pragma once

#include <atomic>
#include <utility>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_error_code.h"
#include "hv_libs/core/hv_file.h"
#include "hv_libs/core/hv_json_reader.h"
#include "hv_libs/core/hv_mutex.h"
#include "hv_libs/core/hv_spin_lock.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_outcome.h"
#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_span.h"

namespace Sabrel {

using HV::s32;
using HV::u32;
using HV::u8;

// ---------------------------------------------------------------------------------------------------------
// Locations and default folders

inline constexpr HV::String k_config_file_name = "sabrel.json"_s;
// Below the user's local data folder: where older plug-in versions kept the file.
inline constexpr HV::String k_old_config_subfolder = "Halvorn/Sabrel"_s;
// Below the machine-wide program-data folder.
inline constexpr HV::String k_new_config_subfolder = "Halvorn/Sabrel/Settings"_s;
inline constexpr HV::String k_default_presets_subfolder = "Halvorn/Sabrel/Presets"_s;
inline constexpr HV::String k_default_libraries_subfolder = "Halvorn/Sabrel/Libraries"_s;
// The plug-in version this code belongs to; every written file records it.
inline constexpr HV::String k_plugin_version_text = "2.0.3"_s;

enum class DefaultFolderKind : u8 {
    Presets = 0,
    Libraries = 1,
};

// The file to read and write: the old location when anything is there (an existing installation keeps its
// file), else the new one. Nothing is moved or copied.
HV::Outcome<HV::DynamicString> ConfigFilepath();
// The default content folder of `kind` below the public folder, created when missing. When the public folder
// cannot be had, the platform's fallback folder is used and the problem is logged; only when there is no
// fallback folder either (no home folder on Linux) is the error returned. The result comes from the
// general-purpose allocator, whatever the caller's default allocator is.
HV::Outcome<HV::DynamicString> DefaultFolder(DefaultFolderKind kind);
// Computed once per process (a failure too); each call returns a copy in the caller's default allocator.
HV::Outcome<HV::DynamicString> DefaultPresetsFolder();
HV::Outcome<HV::DynamicString> DefaultLibrariesFolder();

// ---------------------------------------------------------------------------------------------------------
// Content

using HV::SpinLock;

struct Library {
    HV::DynamicString name;
    // The library file.
    HV::DynamicString path;

    Library Clone(HV::Allocator& allocator) const;
};

// A default MIDI controller assignment: controller `cc` (0-127) drives these plug-in parameters.
struct CcEntry {
    s32 cc = 0;
    HV::DynamicArray<HV::DynamicString> param_ids;

    CcEntry Clone(HV::Allocator& allocator) const;
};

inline HV::DynamicString CloneItem(const HV::DynamicString& text, HV::Allocator& allocator) {
    return HV::DynamicString(text.Items(), allocator);
}
inline Library CloneItem(const Library& library, HV::Allocator& allocator) { return library.Clone(allocator); }
inline CcEntry CloneItem(const CcEntry& entry, HV::Allocator& allocator) { return entry.Clone(allocator); }

// A list that several threads read and append to. `items` may be used directly only while no other thread
// can see the list (while a private content is being parsed).
template <typename T>
class SpinLockedList {
  public:
    explicit SpinLockedList(HV::Allocator& allocator) : items(allocator) {}
    // Takes the items of `other`; the lock stays this list's own.
    SpinLockedList(SpinLockedList&& other) : items(std::move(other.items)) {}
    SpinLockedList& operator=(SpinLockedList&& other) {
        items = std::move(other.items);
        return *this;
    }

    // A copy taken under the lock.
    HV::DynamicArray<T> TGet(HV::Allocator& allocator = HV::DefaultAllocator()) const;
    void Append(T&& item) {
        lock.Lock();
        items.Append(std::move(item));
        lock.Unlock();
    }

    HV::DynamicArray<T> items;
    mutable SpinLock lock;
};

template <typename T>
HV::DynamicArray<T> SpinLockedList<T>::TGet(HV::Allocator& allocator) const {
    HV::DynamicArray<T> copy(allocator);
    lock.Lock();
    copy.Reserve(items.size);
    for (auto const& item : items)
        copy.Append(CloneItem(item, allocator));
    lock.Unlock();
    return copy;
}

// Receives a number saying what changed in a configuration.
class ConfigChangeListener {
  public:
    virtual void ConfigChanged(s32 change) = 0;

  protected:
    ~ConfigChangeListener() = default;
};

inline constexpr s32 k_libraries_changed = 2;

// The settings the file holds, with the plug-in's defaults. Every member takes its memory from the
// allocator given at construction (the calling thread's default allocator unless another is named).
class ConfigFileContent {
  public:
    ConfigFileContent() : ConfigFileContent(HV::DefaultAllocator()) {}
    explicit ConfigFileContent(HV::Allocator& allocator);
    // Moves every setting; locks and mutexes stay each object's own.
    ConfigFileContent(ConfigFileContent&& other);
    ConfigFileContent& operator=(ConfigFileContent&& other);
    ConfigFileContent(const ConfigFileContent&) = delete;
    ConfigFileContent& operator=(const ConfigFileContent&) = delete;

    // Reads and parses one file. Any failure is returned, read or JSON alike; a top level that is not an
    // object (an empty file too) is a JSON error. The defaults for members the file lacks are those of a new
    // content, and the presets folder is DefaultPresetsFolder() (whose error is returned when it has none).
    static HV::Outcome<ConfigFileContent> Parse(HV::AbsolutePath path,
                                                HV::PathFormat format = HV::PathFormat::Automatic);
    // Parses JSON text as Parse does. `format` decides which folders count as absolute: the running
    // platform's rules, since each platform's plug-in shares the file only with that platform's installer.
    static HV::Outcome<ConfigFileContent> ParseText(HV::String text,
                                                    HV::PathFormat format = HV::PathFormat::Automatic);

    HV::DynamicString TPresetsFolder(HV::Allocator& allocator = HV::DefaultAllocator()) const;
    void SetPresetsFolder(HV::String folder);
    HV::DynamicArray<Library> TLibraries(HV::Allocator& allocator = HV::DefaultAllocator()) const {
        return libraries.TGet(allocator);
    }

    // Records that the library `name` (compared byte for byte) is at `path`, stored with "/" separators;
    // then tells the change listeners, with the list's lock already released.
    void AddOrUpdateLibrary(HV::String name, HV::String path);
    // The folder new libraries should go to: the folder that holds the most libraries (the earliest of
    // equals), counting only folders that are absolute by `format`. With no such folder, the default
    // libraries folder, or its error.
    HV::Outcome<HV::DynamicString> BestLocationForLibraries(HV::PathFormat format = HV::PathFormat::Automatic) const;
    // A copy (from `allocator`) of the first library whose name has `hash` (NameHash).
    HV::Optional<Library> FindLibraryByNameHash(s32 hash, HV::Allocator& allocator) const;

    // Listeners are not owned; one must be removed before it is destroyed.
    void AddChangeListener(ConfigChangeListener& listener);
    void RemoveChangeListener(ConfigChangeListener& listener);
    void NotifyChangeListeners(s32 change);

    HV::Allocator* allocator;
    bool use_old_param_mapping = false;
    bool multithreaded_voices = false;
    SpinLockedList<CcEntry> default_ccs;
    HV::Optional<HV::Version> sabrel_version {};
    bool dismiss_all_notifications = true;
    SpinLockedList<HV::DynamicString> dismissed_notifications;
    HV::Optional<HV::Version> dismiss_update {};
    s32 keyboard_octave = 0;
    bool show_tooltips = true;
    bool high_contrast = false;
    bool hide_marketing = false;
    bool sort_libs_alpha = false;
    bool news_prefs_decided = false;
    s32 preset_random_mode = 0;
    HV::DynamicArray<ConfigChangeListener*> change_listeners;
    HV::Mutex change_listeners_mutex;
    SpinLockedList<Library> libraries;
    bool show_keyboard = true;
    s32 gui_size = 3;
    HV::DynamicString presets_folder;
    mutable HV::Mutex presets_folder_mutex;
};

// The case-insensitive (ASCII) hash of a library name that FindLibraryByNameHash looks for.
s32 NameHash(HV::String name);

// The state of one parse: where the handlers put what they read.
struct ConfigParser {
    explicit ConfigParser(ConfigFileContent& content, HV::PathFormat format = HV::PathFormat::Automatic);

    // The top-level object.
    bool HandleEvent(HV::DynamicArray<HV::JSON::EventHandler>& stack, const HV::JSON::Event& event);
    // The "libraries" array and each library object in it.
    bool HandleLibraries(HV::DynamicArray<HV::JSON::EventHandler>& stack, const HV::JSON::Event& event);
    bool HandleLibrary(HV::DynamicArray<HV::JSON::EventHandler>& stack, const HV::JSON::Event& event);
    bool HandleDefaultCcs(HV::DynamicArray<HV::JSON::EventHandler>& stack, const HV::JSON::Event& event);
    bool HandleGuiSettings(HV::DynamicArray<HV::JSON::EventHandler>& stack, const HV::JSON::Event& event);

    // Read from older files but not kept: it only decides the migration after the parse.
    HV::Optional<bool> show_news {};
    ConfigFileContent* content;
    // Views into the event texts, valid for the parse.
    HV::String pending_library_name {};
    HV::String pending_library_path {};
    s32 pending_cc = 0;
    HV::DynamicArray<HV::DynamicString> pending_param_ids;
    bool cc_entry_open = false;
    HV::PathFormat path_format;
};

// ---------------------------------------------------------------------------------------------------------
// The file

class ConfigFile : public ConfigFileContent {
  public:
    enum class InitType : u8 {
        LoadedFromFile = 0,
        // No file, or a file that is not valid JSON (the next write replaces it).
        UsedDefaults = 1,
        CouldNotFindPath = 2,
        // The file exists but cannot be read; writing is refused so that it is never overwritten.
        ReadingFileFailed = 3,
    };

    // Loads the file at ConfigFilepath() with the calling thread's default allocator.
    ConfigFile() : ConfigFile(HV::DefaultAllocator()) {}
    // Loads the file at ConfigFilepath(); every member takes its memory from `allocator`.
    explicit ConfigFile(HV::Allocator& allocator);
    // Loads the file at `path`, which names the file to use (or why none could be found).
    ConfigFile(HV::Allocator& allocator, HV::Outcome<HV::DynamicString> path);
    ConfigFile(ConfigFile&&) = delete;
    ConfigFile& operator=(ConfigFile&&) = delete;

    // Replaces the file with the whole configuration as pretty JSON, by writing a temporary file beside it
    // and renaming that over it: on any failure the previous file is left as it was. Refused while `error`
    // is set. "sabrel_version" records `plugin_version` when given (the installer records the plug-in it
    // installed), else the version this code belongs to (the plug-in records itself).
    HV::Outcome<void> WriteFile(const HV::Optional<HV::Version>& plugin_version = {});

    InitType init_type = InitType::UsedDefaults;
    // Why the file must not be written: its path could not be found, it exists but cannot be read, or it
    // has no presets folder and no default one can be had.
    HV::Optional<HV::ErrorCode> error {};
    HV::Outcome<HV::DynamicString> path;

  private:
    void Load();
};

// The process-wide configuration, loaded on first use (thread-safe) with the general-purpose allocator and
// destroyed at process exit.
ConfigFile& ProcessConfigFile();
// The process-wide configuration once ProcessConfigFile has loaded it, else null; never loads it (loading makes the
// configuration's folders).
ConfigFile* LoadedProcessConfigFile();

// ---------------------------------------------------------------------------------------------------------
// Implemented once, exposed for tests

// The configuration text as WriteFile writes it, with "\n" line breaks.
HV::DynamicString ConfigFileText(const ConfigFileContent& content, HV::Allocator& allocator,
                                 const HV::Optional<HV::Version>& plugin_version = {});
// Every "\n" of `text` replaced by `line_break`.
void ConvertLineBreaks(HV::DynamicString& text, HV::String line_break);
// Writes `bytes` to a new temporary file beside `path`, makes them durable and renames that file over `path`, so
// that the file at `path` is at every moment either the old one or the whole new one. The temporary's name is
// `path` followed by "." and a token and ".tmp"; it is gone when this returns.
HV::Outcome<void> ReplaceFile(HV::String path, HV::String bytes);

// ---------------------------------------------------------------------------------------------------------
// Implemented per platform (sabrel_config_file_posix.cpp, sabrel_config_file_windows.cpp)

namespace platform {
// How a line break is written in the file on this platform: "\n" on Linux, "\r\n" on Windows.
extern const HV::String k_config_line_break;
// The base of the content folders when the public folder cannot be had: C:/Users/Public/Documents on
// Windows, ~/Documents on Linux (an error when the user has no home folder). From the caller's default
// allocator.
HV::Outcome<HV::DynamicString> FallbackContentBaseFolder();
// Makes what was written to `file` durable before it is renamed into place.
HV::Outcome<void> FlushFileToDisk(HV::File& file);
} // namespace platform

} // namespace Sabrel
