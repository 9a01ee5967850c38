// SHA-256 of a stream of bytes hashed piece by piece as it arrives, and the 64-digit hexadecimal form in which
// checksums are handed around.
#pragma once

#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_optional.h"
#include "hv_libs/core/hv_span.h"

namespace HV {

inline constexpr u64 k_sha256_size = 32;

struct Sha256Digest {
    u8 bytes[k_sha256_size] {};

    bool operator==(const Sha256Digest&) const = default;
};

namespace platform {
// The platform's hash object (libcrypto's EVP_MD_CTX, a BCrypt hash handle).
struct Sha256State;
} // namespace platform

// A running hash. It keeps its state between pieces for as long as it lives, so a stream that is interrupted and
// continued later hashes on from where it stopped. A copy hashes on independently from the same point, so the
// state of a stream can be kept aside while the stream goes on.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256& other);
    Sha256& operator=(const Sha256& other);

    void Update(Span<const char> bytes);
    // The digest of everything given since construction or the last Reset. The hash then starts again.
    Sha256Digest Finish();
    // Forgets everything given so far.
    void Reset();

  private:
    platform::Sha256State* m_state = nullptr;
};

// ---------------------------------------------------------------------------------------------------------
// Implemented once (hv_sha256.cpp)

// The digest written as 64 hexadecimal digits (either case); nothing for any other text.
Optional<Sha256Digest> ParseSha256(String hex);

} // namespace HV

// ---------------------------------------------------------------------------------------------------------
// Implemented per platform (hv_sha256_posix.cpp, hv_sha256_windows.cpp)

namespace HV::platform {
// A fresh hash; running out of memory is an assertion failure, as everywhere.
Sha256State* CreateSha256State();
void DestroySha256State(Sha256State* state);
// A new state that has hashed what `state` has.
Sha256State* CopySha256State(const Sha256State* state);
void UpdateSha256State(Sha256State* state, Span<const char> bytes);
// Writes the digest and leaves the state fresh.
void FinishSha256State(Sha256State* state, Sha256Digest& digest);
} // namespace HV::platform
