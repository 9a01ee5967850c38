// Fuzzes the plug-in's configuration file: the bytes are "sabrel.json" in a folder of its own. Loading never
// fails on content (the defaults stand in for what cannot be read), and once written back the file loads again
// to the same libraries, controllers and settings. The plug-in version is left out: every write records this
// build's own.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "hv_libs/core/hv_allocators.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"

using namespace HV;
using Sabrel::ConfigFile;
using Sabrel::ConfigFileContent;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// The folder of this process's files, deleted when the fuzzer exits. The user's folders point into it, so the
// default presets and libraries folders are made there and not in the real home folder.
std::string g_root;
std::string g_file;

void RemoveRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
}

bool SameStrings(const DynamicArray<DynamicString>& a, const DynamicArray<DynamicString>& b) {
    if (a.size != b.size) return false;
    for (u64 i = 0; i < a.size; ++i)
        if (a[i].Items() != b[i].Items()) return false;
    return true;
}

bool SameLibraries(const ConfigFileContent& a, const ConfigFileContent& b) {
    auto const& x = a.libraries.items;
    auto const& y = b.libraries.items;
    if (x.size != y.size) return false;
    for (u64 i = 0; i < x.size; ++i)
        if (x[i].name.Items() != y[i].name.Items() || x[i].path.Items() != y[i].path.Items()) return false;
    return true;
}

bool SameControllers(const ConfigFileContent& a, const ConfigFileContent& b) {
    auto const& x = a.default_ccs.items;
    auto const& y = b.default_ccs.items;
    if (x.size != y.size) return false;
    for (u64 i = 0; i < x.size; ++i)
        if (x[i].cc != y[i].cc || !SameStrings(x[i].param_ids, y[i].param_ids)) return false;
    return true;
}

bool SameVersion(const Optional<Version>& a, const Optional<Version>& b) {
    return a.HasValue() == b.HasValue() && (!a.HasValue() || *a == *b);
}

bool SameSettings(const ConfigFileContent& a, const ConfigFileContent& b) {
    return a.use_old_param_mapping == b.use_old_param_mapping && a.multithreaded_voices == b.multithreaded_voices &&
           a.dismiss_all_notifications == b.dismiss_all_notifications &&
           SameStrings(a.dismissed_notifications.items, b.dismissed_notifications.items) &&
           SameVersion(a.dismiss_update, b.dismiss_update) && a.keyboard_octave == b.keyboard_octave &&
           a.show_tooltips == b.show_tooltips && a.high_contrast == b.high_contrast &&
           a.hide_marketing == b.hide_marketing && a.sort_libs_alpha == b.sort_libs_alpha &&
           a.news_prefs_decided == b.news_prefs_decided && a.preset_random_mode == b.preset_random_mode &&
           a.show_keyboard == b.show_keyboard && a.gui_size == b.gui_size &&
           a.presets_folder.Items() == b.presets_folder.Items();
}

void WriteBytes(const unsigned char* data, size_t size) {
    std::FILE* file = std::fopen(g_file.c_str(), "wb");
    Check(file != nullptr);
    Check(std::fwrite(data, 1, size, file) == size);
    Check(std::fclose(file) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char const* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hv-config-fuzz-XXXXXX";
    Check(mkdtemp(pattern.data()) != nullptr);
    g_root = pattern;
    g_file = g_root + "/sabrel.json";
    std::atexit(RemoveRoot);
    for (char const* variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        Check(setenv(variable, g_root.c_str(), 1) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    WriteBytes(data, size);
    // From the heap, where the sanitizers watch the bounds of every text.
    Allocator& heap = GeneralPurposeAllocator::Instance();
    DynamicString const path(String {g_file.data(), g_file.size()}, heap);

    ConfigFile first(heap, DynamicString(path.Items(), heap));
    // A file that can be read never keeps the configuration from being written: bad content means defaults.
    Check(!first.error.HasValue());
    Check(first.init_type == ConfigFile::InitType::LoadedFromFile || first.init_type == ConfigFile::InitType::UsedDefaults);
    Check(!first.WriteFile().HasError());

    ConfigFile second(heap, DynamicString(path.Items(), heap));
    Check(second.init_type == ConfigFile::InitType::LoadedFromFile);
    Check(SameLibraries(first, second));
    Check(SameControllers(first, second));
    Check(SameSettings(first, second));
    return 0;
}
