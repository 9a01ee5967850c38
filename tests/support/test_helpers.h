// Helpers shared by the core tests: an allocator that counts and can be told to hand out exactly what is asked.
#pragma once

#include <cstdlib>
#include <cstring>

#include "hv_libs/core/hv_allocators.h"

namespace HV::test {

// Gives out exactly the bytes asked for from the heap and counts every call.
class CountingAllocator final : public Allocator {
  public:
    Span<u8> AllocateRaw(const AllocateCommand& command, u64 size, u64 alignment) override {
        ++allocate_calls;
        last_request = size;
        if (size == 0) {
            Free(command.existing_block);
            return {};
        }
        total_allocated += size;
        auto block = GeneralPurposeAllocator::Instance().Allocate(size, alignment);
        ++live_blocks;
        if (command.existing_block.data) {
            if (command.relocate)
                command.relocate(block.data, command.existing_block.data, command.bytes_in_use);
            else
                std::memcpy(block.data, command.existing_block.data, command.bytes_in_use);
            Free(command.existing_block);
        }
        return block;
    }
    void Free(Span<u8> block) override {
        if (!block.data) return;
        ++free_calls;
        --live_blocks;
        GeneralPurposeAllocator::Instance().Free(block);
    }

    u64 allocate_calls = 0;
    u64 free_calls = 0;
    u64 total_allocated = 0;
    u64 last_request = 0;
    s64 live_blocks = 0;
};

} // namespace HV::test

#include <string>

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_error_code.h"

namespace HV::test {
// The text of `error` as AppendErrorText writes it with `flags`.
inline std::string ErrorText(ErrorCode error, u32 flags = ErrorTextFlagsDefault) {
    DynamicString text;
    AppendErrorText(text, error, flags);
    return std::string(text.data ? text.data : "", text.size);
}
// The temporary folder that HOME and XDG_* point into for this test program.
std::string TestHomeFolder();
// Names the folder a test program started as another's child process takes as its own, so that parent and
// child see the same files (on POSIX the child is a fork and needs none).
inline constexpr char k_inherited_test_home_variable[] = "HV_TEST_INHERITED_HOME";
} // namespace HV::test
