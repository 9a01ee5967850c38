// Page 3's notes: everything offered installed already, and presets going to another folder than the one the
// plug-in looks in while that one holds presets.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installer/ready_page_notes.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"

using namespace HV;
using HV::test::S;
using HV::test::Text;

namespace {

// One component as page 3 offers it, reduced to what the notes are judged by: its kind, how it is
// installed already, and whether its box is ticked.
struct Offer {
    ComponentKind kind;
    InstallStatus status;
    bool ticked;
};

// Every component gets the same file name, so the cases differ only in kind, status and tick.
std::vector<Component> Components(const std::vector<Offer>& offers) {
    std::vector<Component> list;
    for (auto const& offer : offers) {
        Component component;
        Assign(component.file_name, "Pack.zip"_s);
        component.kind = offer.kind;
        component.status = offer.status;
        component.selected = offer.ticked;
        list.push_back(std::move(component));
    }
    return list;
}

// Read from the cases: the first line appears only when each offered component is installed
// already, ticked again or not, and an empty list gives none. The second line appears only when
// presets are ticked, go to a folder other than the recorded one, and the recorded one holds
// presets. A trailing separator does not make a folder another, and an empty folder gives no line.
// When both lines apply they are joined by one newline.
TEST(ReadyPageNotes, SayWhatIsInstalledAndWhatThePluginWillNoLongerFind) {
    std::string const everything = "Everything is installed already. Tick a component to install it again.";
    std::string const old_folder = test::ByPlatform<std::string>("/home/u/Presets", "C:/Users/Public/Presets");
    std::string const moved = "Sabrel will look for presets in the new folder only, not where yours are.";
    std::string const other = test::ByPlatform<std::string>("/media/big/Presets", "D:/Presets");
    auto constexpr installed = InstallStatus::AlreadyInstalled;
    auto constexpr missing = InstallStatus::NotInstalled;
    auto constexpr presets = ComponentKind::Presets;
    auto constexpr library = ComponentKind::Library;
    struct Case {
        const char* name;
        std::vector<Offer> list;
        std::string presets_folder;
        bool holds_presets;
        std::string expected;
    };
    std::vector<Case> const cases = {
        {"nothing offered", {}, old_folder, true, ""},
        {"everything installed", {{library, installed, false}, {presets, installed, false}}, old_folder, true, everything},
        {"one not installed", {{library, installed, false}, {presets, missing, true}}, old_folder, true, ""},
        {"an upgrade", {{ComponentKind::Vst2_64bit, InstallStatus::Upgrade, true}}, old_folder, true, ""},
        // Ticked again by the user: still installed, and the line says how it is installed again.
        {"everything installed, one ticked again", {{library, installed, true}}, old_folder, true, everything},
        {"presets to another folder", {{presets, missing, true}}, other, true, moved},
        {"presets to the same folder", {{presets, missing, true}}, old_folder, true, ""},
        {"presets to the same folder written with a trailing separator", {{presets, missing, true}}, old_folder + "/",
         true, ""},
        {"presets to another folder, the old one empty", {{presets, missing, true}}, other, false, ""},
        {"presets unticked", {{presets, missing, false}, {library, missing, true}}, other, true, ""},
        {"no presets", {{library, missing, true}}, other, true, ""},
        {"presets without a folder", {{presets, missing, true}}, "", true, ""},
        {"installed presets ticked again for another folder", {{presets, installed, true}}, other, true,
         everything + "\n" + moved},
    };
    // Every case records the same old folder; only whether it holds presets changes from case to
    // case.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Component> const list = Components(c.list);
        RecordedPresetsFolder recorded;
        Assign(recorded.folder, S(old_folder));
        recorded.holds_presets = c.holds_presets;
        EXPECT_EQ(Text(ReadyPageNotes({list.data(), list.size()}, S(c.presets_folder), recorded)), c.expected);
    }
}

// Anything in the folder counts as presets of the user's; a folder that is empty or missing holds none.
TEST(LookAtRecordedPresetsFolder, AnythingInTheFolderCounts) {
    // The cases' folders are made below the test's home folder, so nothing outside it is read or
    // written.
    std::string const base = test::TestHomeFolder() + "/recorded-presets";
    struct Case {
        const char* name;
        // Puts the folder into the state the case names before it is looked at; the missing case
        // leaves it absent.
        void (*fill)(const std::string& folder);
        bool holds_presets;
    };
    Case const cases[] = {
        {"missing", [](const std::string&) {}, false},
        {"empty", [](const std::string& folder) { std::filesystem::create_directories(folder); }, false},
        {"a preset file",
         [](const std::string& folder) {
             std::filesystem::create_directories(folder);
             test::WriteText(folder + "/My Pad.preset", "mine");
         },
         true},
        {"a pack's folder", [](const std::string& folder) { std::filesystem::create_directories(folder + "/Factory"); },
         true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, named after it, so nothing one case makes is seen by the
        // next.
        std::string const folder = base + "/" + c.name;
        c.fill(folder);
        // A fresh configuration, not the process's one, so only the presets folder set here is
        // read.
        Sabrel::ConfigFileContent config;
        config.SetPresetsFolder(S(folder));
        RecordedPresetsFolder const recorded = LookAtRecordedPresetsFolder(config);
        // The folder comes back as it was set, even where it does not exist.
        EXPECT_EQ(Text(recorded.folder), folder);
        EXPECT_EQ(recorded.holds_presets, c.holds_presets);
    }
}

} // namespace
