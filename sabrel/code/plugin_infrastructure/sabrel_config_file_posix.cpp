// The configuration file's platform details on Linux: line breaks, the fallback content folder, syncing.
#include <cerrno>
#include <cstdlib>

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_path.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"

namespace Sabrel::platform {

using namespace HV;

const String k_config_line_break = "\n"_s;

// The home folder comes from HOME, else from the user's account. Without either there is no folder that
// belongs to the user: a shared one such as /tmp would let any other user plant or read the content, so the
// error is returned instead.
Outcome<DynamicString> FallbackContentBaseFolder() {
    HV_TRY(auto folder, HV::platform::HomeFolder(DefaultAllocator()));
    Path::JoinAppend(folder, "Documents"_s);
    return folder;
}

Outcome<void> FlushFileToDisk(File& file) {
    if (fsync(fileno(file.Stream())) != 0) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("fsync"));
    return {};
}

} // namespace Sabrel::platform
