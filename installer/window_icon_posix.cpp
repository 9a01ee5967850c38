// The window icon on Linux: the mark compiled into the program as a PNG, in the sizes desktops ask for.
#include "installer/window_icon.h"

#include <wx/iconbndl.h>

#include "installer/embedded_images.h"

void SetInstallerWindowIcon(wxTopLevelWindow& window) {
    wxImage const image = DecodePngImage(bin2cpp::GetSabrel_iconPngFile());
    if (!image.IsOk()) return;
    wxIconBundle icons;
    for (int const size : {16, 24, 32, 48, 64, 128, 256}) {
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(image.Scale(size, size, wxIMAGE_QUALITY_HIGH)));
        icons.AddIcon(icon);
    }
    window.SetIcons(icons);
}
