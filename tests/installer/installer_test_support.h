// Shared by the installer's test programs, with a window or without one (this header starts no toolkit): the
// process-wide lists emptied between tests, the wait for the preparer thread's end, the download-link endpoint on
// the tools/ test server with its sign-ins held or answered, and a shell command's output.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_web.h"
#include "installer/component.h"
#include "installer/download_link_endpoint.h"
#include "installer/error_list.h"
#include "installer/installer.h"
#include "installer/notify_window.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"
#include "tests/support/test_server.h"

namespace installer_test {

inline constexpr char k_link_path[] = "/default/hv_download_link_server";

// The components, their install folders, the errors and the partial downloads a failed run kept live as long as
// the process; a test starts and ends without any.
inline void ResetProcessState() {
    DeleteThisProcessDownloads();
    components.Clear();
    for (auto& location : install_locations)
        location.Reset();
    ClearErrors();
}

// The updates the workers have posted since a test reset the count: the window they would notify is this
// counter.
inline std::atomic<int> updates {0};
inline void CountUpdate(InstallerWizard*) { updates.fetch_add(1, std::memory_order_relaxed); }

// The error list's messages, in order.
inline std::vector<std::string> Errors() {
    std::vector<std::string> texts;
    for (auto const& message : CopyErrors())
        texts.push_back(HV::test::Text(message));
    return texts;
}

// The preparer thread posts its last update after it has set its final state: the window must outlive that
// post, and the next run may start only once this one has ended.
inline void AwaitPreparerThreadEnd() {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (HV::test::ThreadNamedRuns("Preparer thread") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(HV::test::ThreadNamedRuns("Preparer thread"));
}

// Page 3 surveys the volumes on a thread that tells the window once it is done: the window must outlive that.
inline void AwaitVolumeSurveysEnd() {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (HV::test::ThreadNamedRuns("Volume survey") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(HV::test::ThreadNamedRuns("Volume survey"));
}

// Points the in-process preparer at `server`'s download-link endpoint, trusting the server's CA, with the
// default time-outs.
inline void SignInAt(const HV::test::TestServer& server) {
    HV::SetExtraCaFile(HV::test::S(server.CaFile()));
    HV::SetWebTimeouts({});
    SetDownloadLinkEndpoint(HV::test::S(server.Url(k_link_path)));
}

// From now on a sign-in request waits at the server, recorded but unanswered, so that the preparer keeps running
// until ReleaseSignIns. The client gives up after its receive time-out (30 s by default).
inline void HoldSignIns(const HV::test::TestServer& server) { server.WriteConfig(R"({"link": {"hold": true}})"); }

// Answers the held sign-ins, and later ones, as the server's configuration `config` says.
inline void ReleaseSignIns(const HV::test::TestServer& server, const std::string& config) {
    server.WriteConfig(config);
}

// Waits until the server has recorded `count` requests in all; false when they have not come within 30 s.
inline bool AwaitRequestCount(const HV::test::TestServer& server, size_t count) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.Requests().size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Server-offered file names that are not plain file names, each with the reason the installer gives, and the
// message that refuses it.
struct UnusableFileName {
    std::string name;
    std::string reason;
};
inline const UnusableFileName k_unusable_file_names[] = {
    {"../x.zip", "it names a folder"},
    {"", "it is empty"},
    {".zip", "it starts with a dot"},
    {"a/b.zip", "it names a folder"},
    {"C:x.zip", "it contains one of the characters * ? \" < > | :"},
    {"NUL.zip", "it is the name of a Windows device"},
};
inline std::string RefusalMessage(const UnusableFileName& file) {
    return "The server offered a component with the file name \"" + file.name + "\", which cannot be used: " +
           file.reason + ".";
}

// Runs `command` with the Unix side's /bin/sh and waits for it: its exit code, -1 when it could not run. Used
// under wine, where the runtime's shell is wine's and cannot start a Unix program and wait for it.
inline int RunOnUnixSide(const std::string& command) {
    int process = 0;
    int output = 0;
    if (!HV::test::platform::StartProcess({"/bin/sh", "-c", "{ " + command + "\n} </dev/null; echo $?"}, process, output))
        return -1;
    std::optional<std::string> const code = HV::test::platform::ReadFirstLine(output, 60000);
    HV::test::platform::StopProcess(process, output);
    return code && !code->empty() ? std::atoi(code->c_str()) : -1;
}

// Standard output of `command` run by the shell (of the Unix side under wine).
inline std::string CommandOutput(const std::string& command) {
    std::string output;
    if (HV::platform::NativePathFormat() == HV::PathFormat::Windows) {
        std::string const file = HV::test::TestHomeFolder() + "/command output";
        std::filesystem::remove(file);
        RunOnUnixSide("{ " + command + "\n} > '" + HV::test::platform::ServerPath(file) + "'");
        return HV::test::ReadFileContent(file).value_or("");
    }
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// Runs `command`, whose program is a Unix one (an X display's tools), with the shell; true when it ended with
// code 0.
inline bool RunUnixCommand(const std::string& command) {
    if (HV::platform::NativePathFormat() == HV::PathFormat::Windows) return RunOnUnixSide(command + " >/dev/null") == 0;
    return std::system(command.c_str()) == 0;
}

// The source tree, for the helper scripts beside the tests.
inline std::string SourceDir() {
    char const* source = std::getenv("HV_TEST_SOURCE_DIR");
    return source ? source : ".";
}

// One byte per character of `data`, so binary content travels through JSON unchanged.
inline std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
    }
    return out + "\"";
}

// An entry of a zip archive written by tests/installer/make_test_zip.py.
struct Entry {
    std::string name;
    std::string data;
    const char* kind = "file";
    const char* method = "deflated";
    // One byte of the stored data flipped: the entry's checksum no longer matches.
    bool damage = false;
};

// Runs tests/installer/make_test_zip.py with `arguments`; true once it reports the archive written. The script is
// a program of the system the tests are built on (under wine, of the Linux side), started the way the test server
// is: paths in `arguments` go through ServerPath, and the source tree is already in that system's form.
inline bool RunZipScript(std::vector<std::string> arguments) {
    namespace platform = HV::test::platform;
    arguments.insert(arguments.begin(), {"python3", SourceDir() + "/tests/installer/make_test_zip.py"});
    int process = -1;
    int output = -1;
    if (!platform::StartProcess(arguments, process, output)) return false;
    // Ten minutes: the zip64 archive streams more than 4 GiB through the checksum.
    auto const line = platform::ReadFirstLine(output, 600000);
    platform::StopProcess(process, output);
    return line == "written";
}

// A real zip archive at `path` holding `entries` in order.
inline bool WriteZip(const std::string& path, const std::vector<Entry>& entries) {
    std::string json = "[";
    for (auto const& e : entries) {
        if (json.size() > 1) json += ",";
        json += "{\"name\":" + JsonText(e.name) + ",\"data\":" + JsonText(e.data) + ",\"kind\":\"" + e.kind +
                "\",\"method\":\"" + e.method + "\",\"damage\":" + (e.damage ? "true" : "false") + "}";
    }
    std::string const list = path + ".entries.json";
    HV::test::WriteText(list, json + "]");
    bool const written =
        RunZipScript({"entries", HV::test::platform::ServerPath(path), HV::test::platform::ServerPath(list)});
    std::filesystem::remove(list);
    return written;
}

// ---------------------------------------------------------------------------------------------------------
// Installing against the test server

// Each kind's install folder, below `folder`.
inline std::string KindFolder(const std::string& folder, ComponentKind kind) {
    return folder + "/kind" + std::to_string((HV::u32)kind);
}
inline void PlaceEveryKindBelow(const std::string& folder) {
    for (HV::u32 kind = 0; kind < k_component_kind_count; ++kind)
        install_locations[kind] = HV::DynamicString(HV::test::S(KindFolder(folder, (ComponentKind)kind)),
                                                    HV::GeneralPurposeAllocator::Instance());
}

// The catalogue of the installation tests: the server's default components, with the library served from the
// server's files folder under its own name, so that a test can replace what the server sends between runs.
// `extra` adds members to the configuration (faults).
inline std::string InstallConfig(const std::string& extra = "") {
    std::string const catalogue = R"("components": [
        {"file_name": "Sabrel.dll", "type": "vst2", "version": "2.0.4", "size": 200000},
        {"file_name": "Sabrel 32.dll", "type": "vst2 32-bit", "version": "2.0.4", "size": 150000},
        {"file_name": "Strings Library.zip", "type": "library", "version": "1.0.0",
         "url": "{base}/files/Strings%20Library.zip"},
        {"file_name": "Factory Presets.zip", "type": "presets", "version": "1.0.0",
         "zip": {"Factory Presets/Warm Pad.preset": 2000, "Factory Presets/Bright Lead.preset": 3000}}])";
    return "{" + catalogue + (extra.empty() ? "" : ", " + extra) + "}";
}

// The library archive the server sends: "Strings Library/" with two samples, the first (index 1) damaged when
// asked.
inline void ServeLibrary(const HV::test::TestServer& server, bool damaged) {
    std::filesystem::create_directories(server.Folder() + "/files");
    ASSERT_TRUE(WriteZip(server.Folder() + "/files/Strings Library.zip",
                         {{"Strings Library/", "", "folder"},
                          {"Strings Library/Cello.wav", std::string(30000, 'c'), "file", "stored", damaged},
                          {"Strings Library/Violin.wav", std::string(20000, 'v')}}));
}

// The served library's files, installed in the library folder `library_folder`.
inline void ExpectLibraryInstalled(const std::string& library_folder) {
    std::string const library = library_folder + "/Strings Library";
    EXPECT_EQ(HV::test::ReadText(library + "/Cello.wav"), std::string(30000, 'c'));
    EXPECT_EQ(HV::test::ReadText(library + "/Violin.wav"), std::string(20000, 'v'));
}

// Checks that `request` continued a download of `size` bytes kept at `kept` bytes: it asked for the rest with a
// Range line, and the answer was 206 from that byte with exactly the rest.
inline void ExpectTheRestFrom(const HV::test::RecordedRequest& request, HV::u64 kept, HV::u64 size) {
    EXPECT_EQ(request.Header("Range").value_or(""), "bytes=" + std::to_string(kept) + "-");
    ASSERT_TRUE(request.answer.has_value());
    EXPECT_EQ(request.answer->status, 206);
    EXPECT_EQ(request.answer->start, kept);
    EXPECT_EQ(request.answer->sent, size - kept);
}

// Every file of InstallConfig's components in its install folder below `folder`.
inline void ExpectEverythingInstalled(const std::string& folder) {
    using HV::test::GeneratedFileContent;
    using HV::test::ReadText;
    EXPECT_EQ(ReadText(KindFolder(folder, ComponentKind::Vst2_64bit) + "/Sabrel.dll"),
              GeneratedFileContent("Sabrel.dll", 200000));
    EXPECT_EQ(ReadText(KindFolder(folder, ComponentKind::Vst2_32bit) + "/Sabrel 32.dll"),
              GeneratedFileContent("Sabrel 32.dll", 150000));
    ExpectLibraryInstalled(KindFolder(folder, ComponentKind::Library));
    std::string const presets = KindFolder(folder, ComponentKind::Presets) + "/Factory Presets";
    EXPECT_EQ(ReadText(presets + "/Warm Pad.preset"), GeneratedFileContent("Factory Presets/Warm Pad.preset", 2000));
    EXPECT_EQ(ReadText(presets + "/Bright Lead.preset"),
              GeneratedFileContent("Factory Presets/Bright Lead.preset", 3000));
}

// A fault that fails an installation of InstallConfig's components, and how to remove it.
struct InstallFault {
    const char* name;
    // Puts the fault in place (after sign-in); returns what removes it.
    std::function<std::function<void()>()> break_it;
    // The start of each error, in order.
    std::vector<std::string> errors;
    // The user cancels once some bytes have arrived.
    bool cancel_while_downloading = false;
};

// The faults a user meets: a damaged archive, a file the server refuses, an install folder that cannot be
// written, and a cancel while a file trickles in. `folder` holds the install folders (PlaceEveryKindBelow).
inline std::vector<InstallFault> InstallFaults(const HV::test::TestServer& server, const std::string& folder) {
    auto const server_config = [&server](std::string config) { return [&server, config] { server.WriteConfig(config); }; };
    return {
        {"a damaged archive",
         [&server] {
             ServeLibrary(server, true);
             return std::function<void()>([&server] { ServeLibrary(server, false); });
         },
         {"There is an error with the zip file for Strings Library. The installer failed to extract file data, "
          "index 1: "}},
        {"a 403 on the 64-bit plug-in",
         [&server, server_config] {
             server.WriteConfig(InstallConfig(R"("faults": {"Sabrel.dll": {"status": 403}})"));
             return std::function<void()>(server_config(InstallConfig()));
         },
         // The file that never arrived fails its own step.
         {"Failed to download files: ",
          "Failed to install file to " + HV::test::Displayed(KindFolder(folder, ComponentKind::Vst2_64bit) + "/Sabrel.dll") +
              " for reason: "}},
        {"a read-only presets folder",
         [presets = KindFolder(folder, ComponentKind::Presets)] {
             std::filesystem::create_directories(presets);
             return HV::test::MakeFolderReadOnly(presets);
         },
         {"Failed to install file to " + HV::test::Displayed(KindFolder(folder, ComponentKind::Presets) + "/Factory Presets") +
          " for reason: "}},
        {"a cancel while a file trickles in",
         [&server, server_config] {
             server.WriteConfig(InstallConfig(
                 R"("faults": {"Sabrel.dll": {"fault": "trickle", "trickle_bytes": 1024, "trickle_ms": 50}})"));
             return std::function<void()>(server_config(InstallConfig()));
         },
         {"Installation was cancelled"},
         true},
    };
}

} // namespace installer_test
