// The images compiled into the program: the maker's logo beside the wizard's pages, decoded from PNG.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/image.h>

#include "installer/embedded_file.h"

// The logo drawn for `background`: the one for light backgrounds when the mean of the colour's red, green
// and blue is above 170, else the one for dark backgrounds.
const bin2cpp::File& LogoFileFor(const wxColour& background);
// The logo for `background` as a bitmap with an alpha channel.
wxBitmap LogoBitmap(const wxColour& background);
// A PNG file as an image with an alpha channel; an image that is not IsOk() when the bytes are no PNG.
wxImage DecodePngImage(const bin2cpp::File& file);
