// Page 3's totals: the text for the ticked components against a survey of the volumes, and the survey of real
// folders, one of them on a small volume of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "installer/component.h"
#include "installer/room_totals.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/test_platform.h"

using namespace HV;
using HV::test::S;
using HV::test::Text;

namespace fs = std::filesystem;

namespace {

constexpr u64 k_mb = 1 << 20;

struct Listed {
    const char* file_name;
    ComponentKind kind;
    u64 file_size;
    Optional<u64> unpacked_size;
};

// A plug-in renamed into place, a library that doubles when unpacked, one whose unpacked size is unknown, presets
// that go to a small volume of their own, and another library of unknown size.
Listed const k_listed[] = {
    {"Sabrel.dll", ComponentKind::Vst2_64bit, 512 * k_mb, {}},
    {"Strings Library.zip", ComponentKind::Library, 1024 * k_mb, 2048 * k_mb},
    {"Keys Library.zip", ComponentKind::Library, 512 * k_mb, {}},
    {"Factory Presets.zip", ComponentKind::Presets, 1 * k_mb, 3 * k_mb},
    {"Choir Library.zip", ComponentKind::Library, 1 * k_mb, {}},
};

DynamicArray<Component> ListWithTicks(const std::vector<bool>& ticked) {
    DynamicArray<Component> list;
    for (u64 i = 0; i < std::size(k_listed); ++i) {
        Component& component = list.Append(Component {});
        Assign(component.file_name, FromNullTerminated(k_listed[i].file_name));
        AssignFormat(component.url, "https://example.com/files/{}"_s, component.file_name);
        component.kind = k_listed[i].kind;
        component.file_size = k_listed[i].file_size;
        component.unpacked_size = k_listed[i].unpacked_size;
        component.selected = ticked[i];
    }
    return list;
}

// "/home", with Downloads and every kind but presets, and "/mnt/small" with the presets.
VolumeSurvey TwoVolumes(Optional<u64> small_free) {
    VolumeSurvey survey;
    survey.volumes.Append(SurveyedVolume {DynamicString("/home"_s), u64(100) << 30});
    survey.volumes.Append(SurveyedVolume {DynamicString("/mnt/small"_s), small_free});
    survey.downloads = 0u;
    for (u32 kind = 0; kind < k_component_kind_count; ++kind)
        survey.kinds[kind] = (ComponentKind)kind == ComponentKind::Presets ? 1u : 0u;
    return survey;
}

u64 NothingKept(const Component&) { return 0; }
u64 HalfThePluginKept(const Component& component) { return Text(component.file_name) == "Sabrel.dll" ? 256 * k_mb : 0; }

TEST(RoomTotals, TextFollowsTheTicksTheVolumesAndTheRunsRules) {
    std::vector<bool> const all = {true, true, true, true, false};
    VolumeSurvey const two = TwoVolumes(k_mb);
    VolumeSurvey const small_unmeasured = TwoVolumes({});
    VolumeSurvey no_downloads = TwoVolumes(k_mb);
    no_downloads.downloads.Reset();
    struct Case {
        const char* name;
        std::vector<bool> ticked;
        const VolumeSurvey* survey;
        u64 (*kept)(const Component&);
        std::string text;
    };
    Case const cases[] = {
        {"everything but one library",
         all,
         &two,
         NothingKept,
         // 2049 MB downloaded; the peak is while Strings Library lies unpacked beside its download, with Keys
         // Library's unpacking unknown.
         "Download: 2.00 GB\n"
         "On /home (Downloads, VST2 64-bit, Library): at least 4.00 GB needed, 100 GB free\n"
         "On /mnt/small (Presets): 3 MB needed, 1 MB free: not enough space\n"
         "Keys Library's unpacked size is checked after its download."},
        {"the plug-in and the presets",
         {true, false, false, true, false},
         &two,
         NothingKept,
         "Download: 513 MB\n"
         "On /home (Downloads, VST2 64-bit): 516 MB needed, 100 GB free\n"
         "On /mnt/small (Presets): 3 MB needed, 1 MB free: not enough space"},
        {"the plug-in of which an earlier run kept half",
         {true, false, false, false, false},
         &two,
         HalfThePluginKept,
         "Download: 256 MB\n"
         "On /home (Downloads, VST2 64-bit): 256 MB needed, 100 GB free"},
        {"two libraries of unknown size",
         {false, false, true, false, true},
         &two,
         NothingKept,
         "Download: 513 MB\n"
         "On /home (Downloads, Library): at least 513 MB needed, 100 GB free\n"
         "The unpacked sizes of Keys Library and Choir Library are checked after their downloads."},
        {"nothing ticked", {false, false, false, false, false}, &two, NothingKept, "Download: 0 bytes"},
        {"no survey yet", all, nullptr, NothingKept,
         "Download: 2.00 GB\n"
         "Keys Library's unpacked size is checked after its download."},
        {"no Downloads folder", all, &no_downloads, NothingKept,
         "Download: 2.00 GB\n"
         "Keys Library's unpacked size is checked after its download."},
        {"a volume whose free space is unknown",
         {false, false, false, true, false},
         &small_unmeasured,
         NothingKept,
         "Download: 1 MB\n"
         // Unpacked beside its download before it is copied away.
         "On /home (Downloads): 4 MB needed, 100 GB free\n"
         "On /mnt/small (Presets): 3 MB needed"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        DynamicArray<Component> const list = ListWithTicks(c.ticked);
        EXPECT_EQ(Text(RoomTotalsText(list.Items(), c.survey, c.kept)), c.text);
    }
}

// Folders are grouped by the volume they are on, or would be made on, and each volume is named by where it is
// mounted and measured.
TEST(RoomTotals, SurveyGroupsRealFoldersByVolume) {
    std::string const home = test::TestHomeFolder() + "/survey";
    fs::create_directories(home + "/Downloads");
    fs::create_directories(home + "/Plugins");
    fs::create_directories(home + "/small");
    constexpr u64 k_volume_size = 4 << 20;
    test::SmallVolume const volume(home + "/small", k_volume_size);
    if (!volume.mounted) GTEST_SKIP() << volume.why_not;

    std::string const kind_folders[k_component_kind_count] = {home + "/Plugins", "", home + "/Libraries/not/yet",
                                                              home + "/small/Presets/not/yet", home + "/small"};
    String folders[k_component_kind_count];
    for (u32 kind = 0; kind < k_component_kind_count; ++kind)
        folders[kind] = S(kind_folders[kind]);
    VolumeSurvey survey;
    SurveyVolumes(S(home + "/Downloads"), folders, survey);

    ASSERT_EQ(survey.volumes.size, 2u);
    EXPECT_EQ(survey.downloads.ValueOr(9), 0u);
    std::vector<std::optional<u32>> kinds;
    for (auto const& kind : survey.kinds)
        kinds.push_back(kind ? std::optional<u32>(kind.Value()) : std::nullopt);
    EXPECT_EQ(kinds, (std::vector<std::optional<u32>> {0u, std::nullopt, 0u, 1u, 1u}));

    auto const home_volume = VolumeFolder(S(home));
    ASSERT_FALSE(home_volume.HasError());
    EXPECT_EQ(Text(survey.volumes[0].name), Text(home_volume.Value()));
    EXPECT_EQ(Text(survey.volumes[1].name), test::WithSlashes(fs::canonical(home + "/small").string()));
    ASSERT_TRUE(survey.volumes[1].free.HasValue());
    EXPECT_LE(survey.volumes[1].free.Value(), k_volume_size);
    if (volume.wholly_free) {
        EXPECT_EQ(survey.volumes[1].free.Value(), k_volume_size);
    }
    EXPECT_GT(survey.volumes[0].free.ValueOr(0), k_volume_size);
}

std::atomic<int> surveys_told {0};
void CountSurvey(InstallerWizard*) { surveys_told.fetch_add(1); }

// Each survey runs on a thread of its own and tells its listener once it has stored its result; what the page
// reads is a copy of the latest, taken under the lock the threads store under.
TEST(RoomTotals, SurveysRunOnThreadsAndTheLatestIsRead) {
    std::string const libraries = test::TestHomeFolder() + "/surveyed libraries";
    fs::create_directories(libraries);
    install_locations[(u32)ComponentKind::Library] = DynamicString(S(libraries), GeneralPurposeAllocator::Instance());
    VolumeSurveys surveys;
    VolumeSurvey copy;
    EXPECT_FALSE(CopyLatestSurvey(surveys, copy));

    surveys_told.store(0);
    StartVolumeSurvey(surveys, {CountSurvey, nullptr});
    StartVolumeSurvey(surveys, {CountSurvey, nullptr});
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((surveys_told.load() < 2 || test::ThreadNamedRuns("Volume survey")) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(surveys_told.load(), 2);

    ASSERT_TRUE(CopyLatestSurvey(surveys, copy));
    EXPECT_EQ(surveys.latest_number, 2u);
    EXPECT_EQ(copy.volumes.size, 1u);
    EXPECT_EQ(copy.downloads.ValueOr(9), 0u);
    EXPECT_EQ(copy.kinds[(u32)ComponentKind::Library].ValueOr(9), 0u);
    EXPECT_FALSE(copy.kinds[(u32)ComponentKind::Presets].HasValue());
    install_locations[(u32)ComponentKind::Library].Reset();
}

} // namespace
