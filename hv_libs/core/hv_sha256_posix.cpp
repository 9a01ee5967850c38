// SHA-256 on libcrypto's digest interface.
#include <openssl/evp.h>

#include "hv_libs/core/hv_assert.h"
#include "hv_libs/core/hv_sha256.h"

namespace HV {

// The context itself is the state; the struct is only its name on this side.
struct platform::Sha256State {};

namespace {

// The state pointer is the EVP_MD_CTX itself, so getting it back is only a cast, with no separate
// allocation.
EVP_MD_CTX* Context(platform::Sha256State* state) { return (EVP_MD_CTX*)state; }

// Sets the context to a fresh SHA-256 hash; it is used both when a state is created and after each
// finish.
void Begin(EVP_MD_CTX* context) {
    HV_ASSERT(EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1, "libcrypto could not start a SHA-256 hash");
}

} // namespace

platform::Sha256State* platform::CreateSha256State() {
    EVP_MD_CTX* const context = EVP_MD_CTX_new();
    HV_ASSERT(context != nullptr, "Out of memory");
    Begin(context);
    return (Sha256State*)context;
}

void platform::DestroySha256State(Sha256State* state) { EVP_MD_CTX_free(Context(state)); }

platform::Sha256State* platform::CopySha256State(const Sha256State* state) {
    EVP_MD_CTX* const context = EVP_MD_CTX_new();
    HV_ASSERT(context != nullptr, "Out of memory");
    // Copies the hash's progress into the new context, so the copy goes on hashing independently
    // from the same point.
    HV_ASSERT(EVP_MD_CTX_copy_ex(context, (const EVP_MD_CTX*)state) == 1, "libcrypto could not copy a SHA-256 hash");
    return (Sha256State*)context;
}

void platform::UpdateSha256State(Sha256State* state, Span<const char> bytes) {
    HV_ASSERT(EVP_DigestUpdate(Context(state), bytes.data, bytes.size) == 1, "libcrypto could not hash");
}

void platform::FinishSha256State(Sha256State* state, Sha256Digest& digest) {
    unsigned size = 0;
    // The size check makes sure all 32 bytes of the digest were written.
    HV_ASSERT(EVP_DigestFinal_ex(Context(state), digest.bytes, &size) == 1 && size == k_sha256_size,
              "libcrypto could not finish a SHA-256 hash");
    // Starting the hash again after finishing leaves the state fresh, which Sha256::Finish and
    // Reset depend on.
    Begin(Context(state));
}

} // namespace HV
