// The Windows program as Windows sees it: the window's frame style, and the version resource and manifest that the
// built .exe carries, read back from the file as Explorer and the loader read them.
#include "tests/installer/window_test_support.h"

#include <windows.h>

#include <string>
#include <vector>

#include "installer/wizard.h"

namespace {

using window_test::Utf8;

// The built program (CMake gives its path on the building machine; wine shows that machine's files as drive Z:).
constexpr wchar_t k_program[] = HV_INSTALLER_PROGRAM;

std::string Narrow(const std::wstring& text) { return Utf8(wxString(text)); }

// The window's frame offers the system's minimise button, so that an hour's download can be put out of the way.
TEST(WindowsProgram, TheWindowHasAMinimiseButton) {
    REQUIRE_TOOLKIT();
    auto* const wizard = new InstallerWizard(nullptr);
    wizard->Show();
    window_test::PumpEvents();
    LONG_PTR const style = GetWindowLongPtrW(static_cast<HWND>(wizard->GetHWND()), GWL_STYLE);
    EXPECT_TRUE(style & WS_MINIMIZEBOX) << std::hex << style;
    EXPECT_TRUE(style & WS_SYSMENU) << std::hex << style;
    wizard->Destroy();
    window_test::PumpEvents();
}

// The version resource: four numbers from the title's version (1.0.0-Beta2 is 1.0.0.2) and the title's own texts.
TEST(WindowsProgram, TheProgramCarriesTheTitlesVersion) {
    DWORD ignored = 0;
    DWORD const size = GetFileVersionInfoSizeW(k_program, &ignored);
    ASSERT_NE(size, 0u) << "no version resource in " << Narrow(k_program) << " (error " << GetLastError() << ")";
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(k_program, 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
    ASSERT_GE(fixed_size, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1)) << std::hex << fixed->dwFileVersionMS;
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(2, 0)) << std::hex << fixed->dwFileVersionLS;
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, (DWORD)VFT_APP);

    struct Translation {
        WORD language;
        WORD code_page;
    };
    Translation* translations = nullptr;
    UINT translations_size = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                               &translations_size));
    ASSERT_GE(translations_size, sizeof(Translation));
    wchar_t table[64];
    swprintf(table, 64, L"\\StringFileInfo\\%04x%04x\\", translations[0].language, translations[0].code_page);

    struct Field {
        const wchar_t* name;
        std::string value;
    };
    // The window's title reads "Sabrel Installer v" and installer_version.
    Field const fields[] = {
        {L"ProductName", "Sabrel Installer"},    {L"FileDescription", "Sabrel Installer"},
        {L"CompanyName", "Halvorn"},             {L"ProductVersion", installer_version},
        {L"FileVersion", installer_version},     {L"OriginalFilename", "sabrel_installer.exe"},
    };
    for (auto const& field : fields) {
        SCOPED_TRACE(Narrow(field.name));
        wchar_t* value = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), (std::wstring(table) + field.name).c_str(),
                                   reinterpret_cast<void**>(&value), &length));
        EXPECT_EQ(Narrow(value), field.value);
    }
    EXPECT_EQ(std::string(installer_version), "1.0.0-Beta2");
}

// The manifest declares per-monitor scaling: PerMonitorV2 where Windows knows it, else per monitor, else the
// older declaration's per-monitor form.
TEST(WindowsProgram, TheManifestDeclaresPerMonitorScaling) {
    HMODULE const program =
        LoadLibraryExW(k_program, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(program, nullptr) << Narrow(k_program) << " (error " << GetLastError() << ")";
    HRSRC const found = FindResourceW(program, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(found, nullptr);
    auto const* text = static_cast<const char*>(LockResource(LoadResource(program, found)));
    ASSERT_NE(text, nullptr);
    std::string const manifest(text, SizeofResource(program, found));
    FreeLibrary(program);

    for (const char* declaration :
         {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor"
          "</dpiAwareness>",
          "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>"}) {
        EXPECT_NE(manifest.find(declaration), std::string::npos) << declaration << "\nin\n" << manifest;
    }
}

} // namespace
