// The images compiled into the program, decoded with stb_image.
#include "installer/embedded_images.h"

#include <cstdlib>
#include <cstring>

#define STBI_ONLY_PNG
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

using namespace HV;

const bin2cpp::File& LogoFileFor(const wxColour& background) {
    // Single precision, as the logos were chosen by: (255, 255, 0) comes to exactly 170.0 and so counts as dark.
    float const mean = float(background.Red() + background.Green() + background.Blue()) * 0.33333334f;
    if (mean > 170.0f) return bin2cpp::GetLogo_for_light_backgroundPngFile();
    return bin2cpp::GetLogo_for_dark_backgroundPngFile();
}

wxImage DecodePngImage(const bin2cpp::File& file) {
    auto const bytes = file.Bytes();
    int width = 0;
    int height = 0;
    int channels_in_file = 0;
    stbi_uc* const rgba = stbi_load_from_memory(bytes.data, (int)bytes.size, &width, &height, &channels_in_file, 4);
    if (!rgba) return {};

    // The image takes both arrays over and releases them with free().
    u64 const pixels = (u64)width * (u64)height;
    auto* const rgb = (unsigned char*)std::malloc(pixels * 3);
    auto* const alpha = (unsigned char*)std::malloc(pixels);
    if (!rgb || !alpha) {
        std::free(rgb);
        std::free(alpha);
        stbi_image_free(rgba);
        return {};
    }
    for (u64 i = 0; i < pixels; ++i) {
        std::memcpy(rgb + i * 3, rgba + i * 4, 3);
        alpha[i] = rgba[i * 4 + 3];
    }
    stbi_image_free(rgba);
    return wxImage(width, height, rgb, alpha);
}

wxBitmap LogoBitmap(const wxColour& background) { return wxBitmap(DecodePngImage(LogoFileFor(background)), -1); }
