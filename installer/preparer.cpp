// The preparer thread: the sign-in request, the component list, the install folders and the install status.
#include "installer/preparer.h"

#include <utility>

#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_path.h"
#include "hv_libs/core/hv_scheduler.h"
#include "hv_libs/core/hv_threading.h"
#include "hv_libs/core/hv_vst_folders.h"
#include "installer/component.h"
#include "installer/component_list.h"
#include "installer/device_number.h"
#include "installer/display_texts.h"
#include "installer/download_link_endpoint.h"
#include "installer/error_list.h"
#include "installer/ready_page_notes.h"
#include "installer/installer.h"
#include "installer/support_log.h"
#include "installer/unpacked_size_probe.h"
#include "sabrel/code/plugin_infrastructure/sabrel_config_file.h"

using namespace HV;

namespace {

constexpr int k_update_interval_ms = 50;

// How long the list waits for the archives' unpacked sizes: a few round trips to a server that answers at once,
// and short enough that a slow one does not keep "Getting things ready" up; what is not measured by then is
// checked after its download.
constexpr u32 k_unpacked_size_time_limit_ms = 5000;

// AU plug-ins have one fixed place, the system's component folder.
constexpr String k_au_folder = "/Library/Audio/Plug-ins/Components"_s;

// What one run works from, copied on the main thread when it starts: the window may change the record's
// texts for the next submit only after this run has ended, but nothing here depends on that.
struct PreparerRun {
    Preparer* preparer;
    PreparerListener listener;
    DynamicString ticket;
    Optional<BasicAuth> basic_auth;
    // Set by the answer's handler. The run goes by this rather than by the record's state, which a new run
    // may already have set to Running once this one has reported its failure.
    bool request_failed = false;
};

Allocator& LongLived() { return GeneralPurposeAllocator::Instance(); }

// Runs on the request thread, once, while the preparer thread waits for it.
void HandleAnswer(PreparerRun& run, const Outcome<Span<const char>>& answer) {
    DynamicString message;
    if (answer.HasError()) {
        message = DownloadLinkFailureMessage(answer.Error());
    } else if (auto const read = ReadComponentList(String(answer.Value()), components, LongLived()); read.HasError()) {
        message = BadResponseMessage(read.Error());
    } else {
        return;
    }
    run.request_failed = true;
    PreparerFail(*run.preparer, run.listener, message.Items());
}

// Sends the request and waits until the answer has been handled. False when the run has failed.
bool RequestComponentList(PreparerRun& run) {
    // Neither the body nor the credentials are ever logged: the body names the ticket.
    DynamicString const body = DownloadLinkRequestBody(run.ticket.Items(), DeviceNumber(), LongLived());
    DynamicString const endpoint = DownloadLinkEndpoint(LongLived());
    WebSession* const session = WebPostRequest(
        endpoint.Items(), body.Items(), [&run](Outcome<Span<const char>> answer) { HandleAnswer(run, answer); },
        run.basic_auth);
    AwaitWebSession(session);
    return !run.request_failed;
}

// The folder a kind goes to when no run has found one for it yet, or the message saying why there is none.
struct FolderLookup {
    DynamicString folder {LongLived()};
    DynamicString failure {};
};

FolderLookup FindInstallFolder(ComponentKind kind, const Sabrel::ConfigFile& config) {
    FolderLookup lookup;
    switch (kind) {
        case ComponentKind::Vst2_64bit:
            Assign(lookup.folder, DefaultVstFolder(64, preparer_platform::k_plugin_file_name_64).Items());
            break;
        case ComponentKind::Vst2_32bit:
            Assign(lookup.folder, DefaultVstFolder(32, preparer_platform::k_plugin_file_name_32).Items());
            break;
        case ComponentKind::Au: Assign(lookup.folder, k_au_folder); break;
        case ComponentKind::Library: {
            auto best = config.BestLocationForLibraries();
            if (best.HasError())
                lookup.failure = Format("Failed to find a location for libraries: {}"_s, best.Error());
            else
                Assign(lookup.folder, best.Value().Items());
            break;
        }
        case ComponentKind::Presets: {
            Assign(lookup.folder, config.TPresetsFolder().Items());
            if (lookup.folder.size) break;
            // A configuration without a presets folder is one whose default folder could not be had either.
            auto fallback = Sabrel::DefaultPresetsFolder();
            if (fallback.HasError())
                lookup.failure = Format("Failed to find a location for presets: {}"_s, fallback.Error());
            else
                Assign(lookup.folder, fallback.Value().Items());
            break;
        }
    }
    return lookup;
}

// Gives the component its install folder, made when missing, and its status. Returns the failure message, or
// an empty text.
DynamicString PlaceComponent(Component& component, const Sabrel::ConfigFile& config) {
    Optional<DynamicString>& entry = install_locations[(u32)component.kind];
    // A folder found once, or chosen by the user, is kept for every later run.
    if (!entry) {
        FolderLookup lookup = FindInstallFolder(component.kind, config);
        if (lookup.failure.size) return std::move(lookup.failure);
        entry = std::move(lookup.folder);
    }
    if (auto const created = CreateDirectory(entry->Items()); created.HasError()) {
        return Format("Failed to create the folder \"{}\", for the component \"{}\", for reason: {}."_s,
                      Path::Displayed(entry->Items()), ComponentName(component), created.Error());
    }
    component.location = &entry;

    component.status = InstalledStatus(component, entry->Items(), config);
    component.selected = component.status != InstallStatus::AlreadyInstalled;
    return {};
}

// Only a list with presets can move them away from where the plug-in looks.
void LookAtPresetsFolder(Preparer& preparer, const Sabrel::ConfigFile& config) {
    preparer.recorded_presets = RecordedPresetsFolder {};
    for (auto const& component : components) {
        if (component.kind != ComponentKind::Presets) continue;
        preparer.recorded_presets = LookAtRecordedPresetsFolder(config);
        return;
    }
}

void RunPreparer(PreparerRun& run) {
    Preparer& preparer = *run.preparer;
    // Keeps the page's gauge moving while this thread waits on the network. Destroyed last, which cancels it.
    ScheduledCallback updates;
    PreparerListener const listener = run.listener;
    updates.ScheduleOrRestartCallback(k_update_interval_ms, true, [listener] { listener(); });

    if (!RequestComponentList(run)) return;
    (void)SkipObjectsThatAreNotComponents(components);

    // Every name is checked before the first folder is made, so a bad list creates nothing at all.
    if (DynamicString const problem = FirstFileNameProblem(components.Items()); problem.size)
        return PreparerFail(preparer, listener, problem.Items());

    Sabrel::ConfigFile const& config = Sabrel::ProcessConfigFile();
    for (auto& component : components) {
        if (DynamicString const failure = PlaceComponent(component, config); failure.size)
            return PreparerFail(preparer, listener, failure.Items(), ComponentName(component).Items());
    }
    ProbeUnpackedSizes(components.Items(), k_unpacked_size_time_limit_ms);
    LookAtPresetsFolder(preparer, config);
    AdoptEarlierRunFolders();

    LogOfferedComponents(components.Items());
    // Released, so that whoever sees the final state also sees the list and the folders it was set after.
    preparer.state.store(WorkerState::Succeeded, std::memory_order_release);
    listener();
}

} // namespace

void StartPreparer(Preparer& preparer, PreparerListener listener) {
    if (preparer.state.load(std::memory_order_relaxed) == WorkerState::Running) return;
    preparer.state.store(WorkerState::Running, std::memory_order_relaxed);
    ClearErrors();
    components.Clear();

    auto* run = LongLived().New<PreparerRun>(
        PreparerRun {&preparer, listener, DynamicString(preparer.ticket.Items(), LongLived()), preparer.basic_auth});
    Thread thread;
    thread.Start(
        [run] {
            RunPreparer(*run);
            LongLived().Delete(run);
        },
        "Preparer thread"_s);
    thread.Detach();
}

void PreparerFail(Preparer& preparer, PreparerListener listener, String message, String component) {
    // The message is in the list before the state says Failed, so whoever sees the final state finds it.
    if (message.size) AddError(DynamicString(message, LongLived()), component);
    preparer.state.store(WorkerState::Failed, std::memory_order_release);
    listener();
}

bool RestateStatuses(ComponentKind kind) {
    Optional<DynamicString> const& folder = install_locations[(u32)kind];
    if (!folder) return false;
    bool changed = false;
    for (auto& component : components) {
        if (component.kind != kind) continue;
        InstallStatus const status = InstalledStatus(component, folder->Items(), Sabrel::ProcessConfigFile());
        if (status == component.status) continue;
        component.status = status;
        component.selected = status != InstallStatus::AlreadyInstalled;
        changed = true;
    }
    return changed;
}
