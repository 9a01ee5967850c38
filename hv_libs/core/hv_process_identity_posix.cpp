// Which process is which on Linux: /proc/<id>/stat gives a process's start in clock ticks since the boot, and the
// boot's own id tells one boot from the next.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_process_identity.h"
#include "hv_libs/core/hv_scope_guard.h"

namespace HV {

namespace {

// The first line of a small system file, without its line end.
Outcome<DynamicString> ReadSystemLine(const char* path, Allocator& allocator) {
    std::FILE* const file = std::fopen(path, "rb");
    if (!file) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("fopen"));
    HV_DEFER { std::fclose(file); };
    // A stat line is well below this: its one free text, the program's name, is cut to 15 bytes.
    char buffer[1024];
    u64 const read = std::fread(buffer, 1, sizeof(buffer), file);
    if (read == 0 && std::ferror(file)) return ErrnoErrorCode(errno, HV_ERROR_CONTEXT("fread"));
    u64 size = 0;
    while (size < read && buffer[size] != '\n')
        ++size;
    return DynamicString(String {buffer, size}, allocator);
}

// The fields after the program's name, which is in parentheses and may hold spaces and parentheses itself.
String FieldsAfterName(String stat) {
    for (u64 i = stat.size; i > 0; --i)
        if (stat[i - 1] == ')') return stat.SubSpan(i);
    return {};
}

// Field `number` (counted from 1 as proc(5) counts them) of the stat line, from the fields after the name, which
// start with field 3.
String StatField(String after_name, u32 number) {
    u32 field = 2;
    u64 at = 0;
    while (at < after_name.size) {
        while (at < after_name.size && after_name[at] == ' ')
            ++at;
        u64 const start = at;
        while (at < after_name.size && after_name[at] != ' ')
            ++at;
        if (++field == number) return after_name.SubSpan(start, at - start);
    }
    return {};
}

} // namespace

u64 platform::CurrentProcessId() { return (u64)getpid(); }

Outcome<DynamicString> platform::ProcessStart(u64 id, Allocator& allocator) {
    ScratchScope scratch;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%llu/stat", (unsigned long long)id);
    HV_TRY(auto const stat, ReadSystemLine(path, scratch.Allocator()));
    String const after_name = FieldsAfterName(stat.Items());
    String const state = StatField(after_name, 3);
    // A process that has ended but not yet been collected by its parent still has its entry.
    if (state == "Z"_s || state == "X"_s) return HV_ERROR(DoesNotExist, "the process has ended");
    String const start_ticks = StatField(after_name, 22);
    if (start_ticks.size == 0) return HV_ERROR(UnknownFileType, "the process's stat line has no start time");
    HV_TRY(auto const boot, ReadSystemLine("/proc/sys/kernel/random/boot_id", scratch.Allocator()));
    DynamicString start(allocator);
    AssignFormat(start, "{}/{}"_s, boot.Items(), start_ticks);
    return start;
}

} // namespace HV
