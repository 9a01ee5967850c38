// SHA-256: known digests whatever the pieces the bytes come in, a hash that goes on after a digest was taken, and
// the hexadecimal form.
#include <gtest/gtest.h>

#include <string>

#include "hv_libs/core/hv_sha256.h"

namespace HV {
namespace {

std::string Hex(const Sha256Digest& digest) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string text;
    for (u8 byte : digest.bytes) {
        text += k_digits[byte >> 4];
        text += k_digits[byte & 15];
    }
    return text;
}

Span<const char> Bytes(const std::string& text) { return {text.data(), text.size()}; }

TEST(Sha256, KnownDigestsWhateverThePieces) {
    std::string const million_a(1000000, 'a');
    struct Case {
        std::string input;
        const char* digest;
    };
    Case const cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Two blocks of padding: 56 bytes fill the first block's room for the length.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {million_a, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // One piece, single bytes at the start, and uneven pieces across block boundaries.
    u64 const piece_sizes[] = {~u64(0), 1, 63, 65, 16384};
    for (auto const& c : cases) {
        for (u64 piece : piece_sizes) {
            SCOPED_TRACE("input of " + std::to_string(c.input.size()) + " bytes in pieces of " + std::to_string(piece));
            Sha256 hash;
            Span<const char> rest = Bytes(c.input);
            // Single-byte pieces only for a while: a million calls would only make the test slow.
            for (int calls = 0; rest.size && calls < 1000; ++calls) {
                u64 const size = piece < rest.size ? piece : rest.size;
                hash.Update(rest.SubSpan(0, size));
                rest = rest.SubSpan(size);
            }
            hash.Update(rest);
            EXPECT_EQ(Hex(hash.Finish()), c.digest);
        }
    }
}

TEST(Sha256, StartsAgainAfterADigestOrAReset) {
    Sha256 hash;
    hash.Update(Bytes("something else"));
    (void)hash.Finish();
    hash.Update(Bytes("abc"));
    EXPECT_EQ(Hex(hash.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    hash.Update(Bytes("something else"));
    hash.Reset();
    hash.Update(Bytes("abc"));
    EXPECT_EQ(Hex(hash.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // A moved hash carries on with what it was given.
    hash.Update(Bytes("ab"));
    Sha256 moved(std::move(hash));
    moved.Update(Bytes("c"));
    EXPECT_EQ(Hex(moved.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A copy taken mid-stream goes on from that point, apart from the original: what either is given later does not
// reach the other. Copies of a copy, and assignment over a hash that had its own bytes, behave the same.
TEST(Sha256, ACopyGoesOnFromWhereTheOriginalWas) {
    std::string const abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    Sha256 original;
    original.Update(Bytes("ab"));
    Sha256 copy(original);
    original.Update(Bytes("x"));
    Sha256 copy_of_copy(copy);
    copy.Update(Bytes("c"));
    EXPECT_EQ(Hex(copy.Finish()), abc);
    Sha256 assigned;
    assigned.Update(Bytes("something else"));
    assigned = copy_of_copy;
    copy_of_copy.Update(Bytes("c"));
    assigned.Update(Bytes("c"));
    EXPECT_EQ(Hex(copy_of_copy.Finish()), abc);
    EXPECT_EQ(Hex(assigned.Finish()), abc);
    original.Update(Bytes("yz"));
    // "abxyz"
    EXPECT_EQ(Hex(original.Finish()), "8cc35a6424a842286366d5320bcc7cf8811b49312602606a6e6734964294f096");
}

TEST(Sha256, HexadecimalForm) {
    std::string const abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = abc;
    for (char& c : upper)
        c = (char)std::toupper((unsigned char)c);
    auto with = [&abc](size_t at, char c) {
        std::string text = abc;
        text[at] = c;
        return text;
    };
    std::string longer = abc;
    longer.push_back('0');
    struct Case {
        std::string text;
        bool valid;
    };
    Case const cases[] = {
        {abc, true},
        {upper, true},
        {"", false},
        {abc.substr(0, 63), false},
        {longer, false},
        {with(63, 'g'), false},
        {with(0, ' '), false},
        // The characters on either side of the digits and of the letters.
        {with(31, '/'), false},
        {with(31, ':'), false},
        {with(31, '`'), false},
        {with(31, 'G'), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        auto const digest = ParseSha256({c.text.data(), c.text.size()});
        ASSERT_EQ(digest.HasValue(), c.valid);
        if (c.valid) {
            EXPECT_EQ(Hex(digest.Value()), abc);
        }
    }
}

} // namespace
} // namespace HV
