// SHA-256 on Windows' CNG (BCrypt). The hash object keeps the state between pieces; a finished one cannot be
// reused on Windows 7, so finishing opens a fresh one.
#include <windows.h>

#include <bcrypt.h>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_assert.h"
#include "hv_libs/core/hv_sha256.h"

namespace HV {

struct platform::Sha256State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

void OpenHash(platform::Sha256State& state) {
    HV_ASSERT(Succeeded(BCryptCreateHash(state.algorithm, &state.hash, nullptr, 0, nullptr, 0, 0)),
              "BCrypt could not start a SHA-256 hash");
}

} // namespace

platform::Sha256State* platform::CreateSha256State() {
    auto* state = GeneralPurposeAllocator::Instance().New<Sha256State>();
    HV_ASSERT(Succeeded(BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)),
              "BCrypt has no SHA-256");
    OpenHash(*state);
    return state;
}

void platform::DestroySha256State(Sha256State* state) {
    BCryptDestroyHash(state->hash);
    BCryptCloseAlgorithmProvider(state->algorithm, 0);
    GeneralPurposeAllocator::Instance().Delete(state);
}

// The copy has an algorithm handle of its own, so that either may be destroyed first.
platform::Sha256State* platform::CopySha256State(const Sha256State* state) {
    auto* copy = GeneralPurposeAllocator::Instance().New<Sha256State>();
    HV_ASSERT(Succeeded(BCryptOpenAlgorithmProvider(&copy->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)),
              "BCrypt has no SHA-256");
    HV_ASSERT(Succeeded(BCryptDuplicateHash(state->hash, &copy->hash, nullptr, 0, 0)),
              "BCrypt could not copy a SHA-256 hash");
    return copy;
}

void platform::UpdateSha256State(Sha256State* state, Span<const char> bytes) {
    // BCryptHashData takes at most 4 GiB at a time.
    while (bytes.size) {
        ULONG const part = bytes.size > 0x40000000 ? 0x40000000 : (ULONG)bytes.size;
        HV_ASSERT(Succeeded(BCryptHashData(state->hash, (PUCHAR)bytes.data, part, 0)), "BCrypt could not hash");
        bytes = bytes.SubSpan(part);
    }
}

void platform::FinishSha256State(Sha256State* state, Sha256Digest& digest) {
    HV_ASSERT(Succeeded(BCryptFinishHash(state->hash, digest.bytes, (ULONG)k_sha256_size, 0)),
              "BCrypt could not finish a SHA-256 hash");
    BCryptDestroyHash(state->hash);
    OpenHash(*state);
}

} // namespace HV
