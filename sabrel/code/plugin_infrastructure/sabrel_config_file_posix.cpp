// The configuration file's platform details on Linux: line breaks, the fallback content folder, syncing.
#include <cerrno>
#include <cstdlib>

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_path.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"

namespace Sabrel::platform {

using namespace HV;

const String k_config_line_break = "\n"_s;

DynamicString FallbackContentBaseFolder() {
    auto home = HV::platform::HomeFolder(DefaultAllocator());
    DynamicString folder = home.HasValue() ? home.ReleaseValue() : DynamicString(DefaultAllocator());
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
