// Component names, check-list labels, size texts and the error list text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "hv_libs/core/hv_json_reader.h"
#include "installer/display_texts.h"
#include "installer/error_list.h"
#include "tests/support/test_files.h"

using namespace HV;

namespace {

std::string Text(const DynamicString& text) { return std::string(text.data ? text.data : "", text.size); }

Component MakeComponent(const char* file_name, InstallStatus status, Optional<Version> version, u64 file_size) {
    Component component;
    Assign(component.file_name, FromNullTerminated(file_name));
    component.status = status;
    component.version = version;
    component.file_size = file_size;
    return component;
}

TEST(SizeText, PicksTheUnitAndTheDecimals) {
    struct Case {
        u64 bytes;
        const char* expected;
    };
    Case const cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1 KB"},
        {1536, "1.50 KB"},
        // 1023.999... rounds to 1024.00, but the unit follows the value before rounding.
        {1048575, "1024.00 KB"},
        {13107200, "12.50 MB"},
        // Exact ties round to the even digit, as printf's "%.2f" does.
        {1152, "1.12 KB"},
        {1408, "1.38 KB"},
        {1664, "1.62 KB"},
        {1179648, "1.12 MB"},
        {1207959552, "1.12 GB"},
        {1073741824, "1 GB"},
        {1610612736, "1.50 GB"},
        {5ull << 40, "5 TB"},
        // From 1024 TB on there is no unit left: the text is empty.
        {1ull << 50, ""},
        {~0ull, ""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Text(SizeText(c.bytes)), c.expected) << c.bytes;
}

// The text printf gives for `bytes`: the largest unit it reaches, without decimals when the value is whole.
std::string PrintfSizeText(u64 bytes) {
    static char const* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
    int unit = 0;
    while (unit < 4 && bytes >= (1ull << (10 * (unit + 1))))
        ++unit;
    f64 const value = (f64)bytes / (f64)(1ull << (10 * unit));
    char text[64];
    std::snprintf(text, sizeof(text), value == std::floor(value) ? "%.0f %s" : "%.2f %s", value, units[unit]);
    return text;
}

TEST(SizeText, IsPrintfsTextForEverySize) {
    // Every size up to a few hundred kilobytes holds four ties per kilobyte (x.125, x.375, x.625, x.875).
    for (u64 bytes = 0; bytes <= 400000; ++bytes)
        ASSERT_EQ(Text(SizeText(bytes)), PrintfSizeText(bytes)) << bytes;
    // Larger units: every eighth of a unit around a spread of values, and sizes in between.
    for (u64 unit = 1ull << 20; unit <= 1ull << 40; unit <<= 10) {
        for (u64 eighths = 8; eighths < 8 * 1024; eighths += 3) {
            u64 const bytes = eighths * (unit / 8);
            for (u64 const size : {bytes - 1, bytes, bytes + 1, bytes + unit / 1000})
                ASSERT_EQ(Text(SizeText(size)), PrintfSizeText(size)) << size;
        }
    }
}

TEST(ComponentName, IsTheFileNameBeforeItsFirstDot) {
    struct Case {
        const char* file_name;
        const char* expected;
    };
    Case const cases[] = {
        {"Sabrel Library.zip", "Sabrel Library"},
        {"presets/Factory.v2.zip", "Factory"},
        {"README", "README"},
        {".hidden", ""},
        {"", ""},
        {"folder.d/Sabrel", "Sabrel"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Text(ComponentName(MakeComponent(c.file_name, InstallStatus::NotInstalled, {}, 0))), c.expected)
            << c.file_name;
}

TEST(ComponentLabel, ShowsStatusNameVersionAndSize) {
    struct Case {
        const char* file_name;
        InstallStatus status;
        Optional<Version> version;
        u64 file_size;
        const char* expected;
    };
    Case const cases[] = {
        {"Sabrel.dll", InstallStatus::NotInstalled, Version {2, 0, 4, {}}, 13107200, "Sabrel v2.0.4 (12.50 MB)"},
        {"Strings Library.zip", InstallStatus::AlreadyInstalled, {}, 2147483648ull,
         "Already Installed: Strings Library (2 GB)"},
        {"Sabrel.dll", InstallStatus::Upgrade, Version {1, 0, 0, u8(2)}, 512, "Upgrade: Sabrel v1.0.0-Beta2 (512 bytes)"},
        {"Huge.zip", InstallStatus::NotInstalled, {}, 1ull << 50, "Huge ()"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Text(ComponentLabel(MakeComponent(c.file_name, c.status, c.version, c.file_size))), c.expected);
}

TEST(ErrorListText, NumbersTheMessagesOnlyWhenThereAreSeveral) {
    struct Case {
        std::vector<const char*> messages;
        const char* expected;
    };
    Case const cases[] = {
        {{}, ""},
        {{"Invalid download ticket"}, "Invalid download ticket\n"},
        {{"Failed to download files: reset", "Failed to install file to /x for reason: denied"},
         "Error 1. Failed to download files: reset\nError 2. Failed to install file to /x for reason: denied\n"},
    };
    for (auto const& c : cases) {
        ClearErrors();
        for (auto const* message : c.messages)
            AddError(DynamicString(FromNullTerminated(message)));
        EXPECT_EQ(Text(ErrorListText()), c.expected);
    }
    ClearErrors();
}

TEST(FailedRunDetails, NameTheLogFileAfterTheErrorsWhenThereIsOne) {
    struct Case {
        const char* log_file;
        const char* expected;
    };
    Case const cases[] = {
        {"/home/u/.local/share/Halvorn/Logs/sabrel_installer-log-2.txt",
         "Invalid download ticket\n\nIf you contact Halvorn's support, please send the installer's log:\n"
         "/home/u/.local/share/Halvorn/Logs/sabrel_installer-log-2.txt\n"},
        // Without a file logger there is no log to ask for.
        {"", "Invalid download ticket\n"},
    };
    ClearErrors();
    AddError(DynamicString("Invalid download ticket"_s));
    for (auto const& c : cases)
        EXPECT_EQ(Text(FailedRunDetails(FromNullTerminated(c.log_file))), c.expected) << c.log_file;
    ClearErrors();
}

// The size in the page's units, the folder as the user's system writes folders.
TEST(KeptDownloadsSentence, SaysHowMuchIsKeptAndWhere) {
    struct Case {
        u64 bytes;
        std::string folder;
        std::string size;
    };
    Case const cases[] = {
        {1288490189ull, "/home/u/Downloads/Sabrel Installer downloads", "1.20 GB"},
        {512, "/home/u/My Downloads/Sabrel Installer downloads (2)", "512 bytes"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Text(KeptDownloadsSentence(c.bytes, test::S(c.folder))),
                  c.size + " of downloads are kept in " + test::Displayed(c.folder) +
                      " for the next run, which continues or deletes them.");
}

} // namespace
