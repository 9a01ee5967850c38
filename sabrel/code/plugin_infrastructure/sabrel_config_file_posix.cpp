// The configuration file's platform details on Linux: line breaks, the fallback content folder, syncing.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "hv_libs/core/hv_path.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"

namespace Sabrel::platform {

using namespace HV;

const String k_config_line_break = "\n"_s;

namespace {

// HOME, else the account's home folder; empty when neither names an absolute folder.
DynamicString HomeFolder() {
    String const home = FromNullTerminated(getenv("HOME"));
    if (home.size && home.data[0] == '/') return DynamicString(home, DefaultAllocator());

    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return DynamicString(FromNullTerminated(found->pw_dir), DefaultAllocator());
    return DynamicString(DefaultAllocator());
}

} // namespace

DynamicString FallbackContentBaseFolder() {
    DynamicString folder = HomeFolder();
    // Without any home folder there is no per-user place at all; the shared temporary folder at least exists
    // and is writable by everyone.
    if (folder.Empty()) {
        Append(folder, "/tmp"_s);
        return folder;
    }
    Path::JoinAppend(folder, "Documents"_s);
    return folder;
}

Outcome<void> FlushFileToDisk(File& file) {
    if (fsync(fileno(file.Stream())) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("fsync"));
    return {};
}

} // namespace Sabrel::platform
