// The logos and the icon compiled into the program: the bytes of each resource, the choice of logo by background
// and the decoded bitmaps.
#include "tests/installer/window_test_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "installer/embedded_images.h"

using namespace HV;

namespace {

// Converts a String to std::string, treating a null data pointer as empty, so an empty String
// without a buffer gives "".
std::string Text(String text) { return std::string(text.data ? text.data : "", text.size); }

// The folder comes from HV_TEST_SOURCE_DIR, or the working folder when that is unset. A file that
// cannot be opened gives an empty vector, which the size assertion below then rejects.
std::vector<u8> ReadResource(const std::string& name) {
    const char* source = std::getenv("HV_TEST_SOURCE_DIR");
    std::ifstream file(std::string(source ? source : ".") + "/installer/resources/" + name, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(file), {});
}

TEST(EmbeddedFile, HoldsTheResourceByteForByte) {
    struct Case {
        const bin2cpp::File& (*get)();
        const char* name;
    };
    // Each case pairs an accessor for an embedded file with the name of the resource that file
    // must equal.
    Case const cases[] = {
        {&bin2cpp::GetLogo_for_light_backgroundPngFile, "logo_for_light_background.png"},
        {&bin2cpp::GetLogo_for_dark_backgroundPngFile, "logo_for_dark_background.png"},
        {&bin2cpp::GetSabrel_iconPngFile, "sabrel_icon.png"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> const expected = ReadResource(c.name);
        ASSERT_GT(expected.size(), 200u) << "the resource spans several pieces";
        const bin2cpp::File& file = c.get();
        EXPECT_EQ(Text(file.FileName()), c.name);
        EXPECT_EQ(file.Size(), expected.size());
        auto const bytes = file.Bytes();
        ASSERT_EQ(bytes.size, expected.size());
        // std::equal reads expected.size() bytes from bytes.data; the size assertion just above
        // keeps that read within range.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.data));
        // One instance per process: its byte string is assembled once.
        EXPECT_EQ(&c.get(), &file);
        EXPECT_EQ(c.get().Bytes().data, bytes.data);
    }
}

// The comparison is strict: (170,170,170) has a mean of exactly 170 and gets the dark logo, while
// (171,170,170) has a mean of about 170.33 and gets the light one.
TEST(LogoFileFor, TakesTheLightLogoOnlyAboveAMeanOf170) {
    struct Case {
        wxColour background;
        bool light_logo;
    };
    Case const cases[] = {
        {wxColour(240, 240, 240), true},
        {wxColour(170, 170, 170), false},
        // Its mean computes to exactly 170.0 in single precision.
        {wxColour(255, 255, 0), false},
        {wxColour(171, 170, 170), true},
        {wxColour(0, 0, 0), false},
        {wxColour(255, 255, 255), true},
    };
    for (auto const& c : cases) {
        std::string const expected = c.light_logo ? "logo_for_light_background.png" : "logo_for_dark_background.png";
        // The channels are printed as int because they are byte values, which would otherwise
        // stream as characters.
        EXPECT_EQ(Text(LogoFileFor(c.background).FileName()), expected)
            << (int)c.background.Red() << "," << (int)c.background.Green() << "," << (int)c.background.Blue();
    }
}

TEST(LogoBitmap, IsA100By91BitmapWithAlphaForEitherBackground) {
    REQUIRE_TOOLKIT();
    // A light and a dark background select different logo resources, so each of them must decode
    // to the same 100 by 91 size.
    for (wxColour const& background : {wxColour(240, 240, 240), wxColour(40, 40, 40)}) {
        wxBitmap const bitmap = LogoBitmap(background);
        ASSERT_TRUE(bitmap.IsOk());
        EXPECT_EQ(bitmap.GetWidth(), 100);
        EXPECT_EQ(bitmap.GetHeight(), 91);
        EXPECT_TRUE(bitmap.HasAlpha());

        // Corners are transparent and the mark is drawn with opaque pixels.
        wxImage const image = bitmap.ConvertToImage();
        ASSERT_TRUE(image.HasAlpha());
        EXPECT_EQ(image.GetAlpha(0, 0), 0);
        int opaque = 0;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x)
                opaque += image.GetAlpha(x, y) == 255;
        // More than 500 fully opaque pixels out of the 9100 in a 100 by 91 bitmap show that the
        // mark is actually drawn.
        EXPECT_GT(opaque, 500);
    }
}

// A file whose bytes are not a PNG, which no resource of the build can be.
class NotAPngFile final : public bin2cpp::File {
  public:
    // Reports the whole 16-byte array; the bytes past the eight given in the initializer are zero.
    u64 Size() const override { return sizeof(m_bytes); }
    String FileName() const override { return "broken.png"_s; }
    Span<const u8> Bytes() const override { return {m_bytes, sizeof(m_bytes)}; }

  private:
    u8 m_bytes[16] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
};

TEST(DecodePngImage, GivesAnInvalidImageForBytesThatAreNoPng) {
    REQUIRE_TOOLKIT();
    // Bytes that fail to decode give an image that is not ok. The real icon then shows that the
    // same decoder works, 256 pixels wide with alpha.
    EXPECT_FALSE(DecodePngImage(NotAPngFile()).IsOk());
    wxImage const icon = DecodePngImage(bin2cpp::GetSabrel_iconPngFile());
    ASSERT_TRUE(icon.IsOk());
    EXPECT_EQ(icon.GetWidth(), 256);
    EXPECT_TRUE(icon.HasAlpha());
}

} // namespace
