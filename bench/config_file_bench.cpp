// The plug-in's configuration with many libraries, read and written as the installer does it (load the file,
// choose the libraries folder, record one library, write the file back) against RapidJSON reading the same file
// into a document, adding the same library and writing it back pretty, through a temporary file made durable and
// renamed, as ours does. Alternating in one process on the same files in /dev/shm (so the disk's speed does not
// count), with the thread's CPU time of each and the growth of the process's peak memory during one run of each.
// Two shapes: libraries spread over 16 folders, as a user keeps them, and each library in a folder of its own.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "bench/process_memory.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"

using namespace HV;

namespace {

std::string Folder() {
    std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return folder + "/hv-config-bench-" + std::to_string(getpid());
}

// The file as the plug-in would have written it, with `libraries` libraries in `folders` folders.
std::string ConfigText(u64 libraries, u64 folders) {
    std::string text = "{\n\t\"presets_folder\": \"/home/user/Documents/Halvorn/Sabrel/Presets\",\n"
                       "\t\"multithreaded_voices\": false,\n\t\"use_old_param_mapping\": false,\n"
                       "\t\"dismiss_all_notifications\": true,\n\t\"sabrel_version\": \"2.0.3\",\n"
                       "\t\"libraries\": [\n";
    for (u64 i = 0; i < libraries; ++i) {
        std::string const name = "Library " + std::to_string(i);
        text += "\t\t{\n\t\t\t\"name\": \"" + name + "\",\n\t\t\t\"path\": \"/home/user/Sample Libraries/Collection " +
                std::to_string(i % folders) + "/" + name + "\"\n\t\t}";
        text += i + 1 < libraries ? ",\n" : "\n";
    }
    text += "\t],\n\t\"default_ccs\": {\n\t\t\"1\": [\n\t\t\t\"MastDyn\"\n\t\t]\n\t},\n"
            "\t\"gui_settings\": {\n\t\t\"DismissedNotfications\": [],\n\t\t\"GUISize\": 3,\n"
            "\t\t\"HideMarketing\": false,\n\t\t\"KeyboardOctave\": 0,\n\t\t\"NewsPrefsDecided\": false,\n"
            "\t\t\"PresetRandomMode\": 0,\n\t\t\"ShowKeyboard\": true,\n\t\t\"ShowTooltips\": true,\n"
            "\t\t\"HighContrast\": false,\n\t\t\"SortLibsAlpha\": false\n\t}\n}";
    return text;
}

bool WriteWhole(const std::string& path, const char* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool const written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// ---------------------------------------------------------------------------------------------------------
// The two sides

bool ReadAndWriteWithOurs(const std::string& path) {
    Sabrel::ConfigFile config(GeneralPurposeAllocator::Instance(), DynamicString(String {path.data(), path.size()}));
    if (config.init_type != Sabrel::ConfigFile::InitType::LoadedFromFile) return false;
    auto folder = config.BestLocationForLibraries();
    if (folder.HasError()) return false;
    Path::JoinAppend(folder.Value(), "Added Library"_s);
    config.AddOrUpdateLibrary("Added Library"_s, folder.Value().Items());
    return !config.WriteFile(Version {2, 0, 4}).HasError();
}

bool ReadAndWriteWithRapidJson(const std::string& path) {
    std::string text;
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) return false;
        char buffer[1 << 16];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, got);
        std::fclose(file);
    }
    rapidjson::Document document;
    if (document.Parse(text.c_str(), text.size()).HasParseError() || !document.IsObject()) return false;
    auto& allocator = document.GetAllocator();
    auto libraries = document.FindMember("libraries");
    if (libraries == document.MemberEnd() || !libraries->value.IsArray()) return false;
    rapidjson::Value library(rapidjson::kObjectType);
    library.AddMember("name", "Added Library", allocator);
    library.AddMember("path", "/home/user/Sample Libraries/Collection 0/Added Library", allocator);
    libraries->value.PushBack(library, allocator);

    rapidjson::StringBuffer out;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(out);
    writer.SetIndent('\t', 1);
    document.Accept(writer);

    std::string const temporary = path + ".peer.tmp";
    int const fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    bool const written = write(fd, out.GetString(), out.GetSize()) == (ssize_t)out.GetSize() && fsync(fd) == 0;
    if (close(fd) != 0 || !written) return false;
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// ---------------------------------------------------------------------------------------------------------
// Measuring

f64 ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (f64)t.tv_sec + (f64)t.tv_nsec * 1e-9;
}

struct Run {
    bool ok;
    f64 seconds;
};

template <typename F>
Run TimeOnce(F&& f) {
    f64 const start = ThreadSeconds();
    bool const ok = f();
    return {ok, ThreadSeconds() - start};
}

// How far the process's peak resident memory rose above what it held before, in MiB. Freed heap memory is given
// back first, so that what the other side left behind does not hide this side's peak.
template <typename F>
f64 PeakGrowthMiB(F&& f) {
    malloc_trim(0);
    bench::ResetPeakResidentMemory();
    long const before = bench::StatusKiB("VmRSS");
    f();
    return (f64)(bench::StatusKiB("VmHWM") - before) / 1024.0;
}

f64 Median(std::vector<f64> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_ReadAndWriteConfig(benchmark::State& state) {
    u64 const libraries = (u64)state.range(0);
    u64 const folders = (u64)state.range(1);
    std::string const folder = Folder();
    std::string const ours_path = folder + "/ours.json";
    std::string const peer_path = folder + "/peer.json";
    std::string const text = ConfigText(libraries, folders);
    if (mkdir(folder.c_str(), 0755) != 0 || !WriteWhole(ours_path, text.data(), text.size()) ||
        !WriteWhole(peer_path, text.data(), text.size())) {
        state.SkipWithError("cannot write the files");
        return;
    }

    std::vector<f64> ours, peer;
    for (auto _ : state) {
        // Each side starts from the file as generated: the one that wrote it last must not be read faster.
        state.PauseTiming();
        WriteWhole(ours_path, text.data(), text.size());
        WriteWhole(peer_path, text.data(), text.size());
        state.ResumeTiming();
        Run const a = TimeOnce([&] { return ReadAndWriteWithOurs(ours_path); });
        Run const b = TimeOnce([&] { return ReadAndWriteWithRapidJson(peer_path); });
        if (!a.ok || !b.ok) {
            state.SkipWithError(a.ok ? "RapidJSON failed" : "ours failed");
            break;
        }
        ours.push_back(a.seconds);
        peer.push_back(b.seconds);
    }
    if (!ours.empty()) {
        WriteWhole(ours_path, text.data(), text.size());
        WriteWhole(peer_path, text.data(), text.size());
        state.counters["file_MiB"] = (f64)text.size() / (1024.0 * 1024.0);
        state.counters["ours_s"] = Median(ours);
        state.counters["RapidJSON_s"] = Median(peer);
        // Above 1 ours is slower.
        state.counters["ours/RapidJSON_time"] = Median(ours) / Median(peer);
        state.counters["ours_peak_MiB"] = PeakGrowthMiB([&] { ReadAndWriteWithOurs(ours_path); });
        state.counters["RapidJSON_peak_MiB"] = PeakGrowthMiB([&] { ReadAndWriteWithRapidJson(peer_path); });
    }
    unlink(ours_path.c_str());
    unlink(peer_path.c_str());
    rmdir(folder.c_str());
}

// {libraries, folders}
BENCHMARK(BM_ReadAndWriteConfig)
    ->Args({50000, 16})
    ->Args({500000, 16})
    ->Args({50000, 50000})
    ->Args({500000, 500000})
    ->Iterations(5)
    ->Unit(benchmark::kSecond);

} // namespace
