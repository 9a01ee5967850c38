// The running hash's ownership of its platform state, and the hexadecimal form of a digest.
#include "hv_libs/core/hv_sha256.h"

#include <utility>

namespace HV {

namespace {

// Maps one hexadecimal digit of either case to its value and any other character to -1; for
// example 'B' gives 11 and 'g' gives -1.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

Sha256::Sha256() : m_state(platform::CreateSha256State()) {}

Sha256::~Sha256() {
    if (m_state) platform::DestroySha256State(m_state);
}

// The source is left with a null state, so its destructor skips DestroySha256State.
Sha256::Sha256(Sha256&& other) noexcept : m_state(std::exchange(other.m_state, nullptr)) {}

// Swapping hands this object's old state to `other`, whose destructor then frees it.
Sha256& Sha256::operator=(Sha256&& other) noexcept {
    std::swap(m_state, other.m_state);
    return *this;
}

// A moved-from hash has no state, and neither has its copy.
Sha256::Sha256(const Sha256& other) : m_state(other.m_state ? platform::CopySha256State(other.m_state) : nullptr) {}

// Copy-and-swap: the old state ends up in `copy` and is destroyed when it leaves the block.
Sha256& Sha256::operator=(const Sha256& other) {
    if (this != &other) {
        Sha256 copy(other);
        std::swap(m_state, copy.m_state);
    }
    return *this;
}

void Sha256::Update(Span<const char> bytes) {
    // Empty input never reaches the platform call.
    if (bytes.size) platform::UpdateSha256State(m_state, bytes);
}

Sha256Digest Sha256::Finish() {
    Sha256Digest digest;
    platform::FinishSha256State(m_state, digest);
    return digest;
}

// Finish leaves the state fresh, so finishing and discarding the digest forgets everything hashed
// so far.
void Sha256::Reset() { (void)Finish(); }

Optional<Sha256Digest> ParseSha256(String hex) {
    // Any length other than 64 characters is rejected before a digit is read.
    if (hex.size != 2 * k_sha256_size) return k_nullopt;
    Sha256Digest digest;
    for (u64 i = 0; i < k_sha256_size; ++i) {
        int const high = HexDigitValue(hex[2 * i]), low = HexDigitValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return k_nullopt;
        // Each pair gives one byte; for example "a7" gives 10 * 16 + 7 = 167.
        digest.bytes[i] = (u8)(high * 16 + low);
    }
    return digest;
}

} // namespace HV
