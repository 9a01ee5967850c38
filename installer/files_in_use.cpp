// Which files of a move into an install folder programs hold, what the user is told, and the question's round trip.
#include "installer/files_in_use.h"

#include <chrono>
#include <thread>

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_filesystem.h"
#include "hv_libs/core/hv_format.h"
#include "hv_libs/core/hv_logger.h"
#include "hv_libs/core/hv_path.h"

using namespace HV;

namespace {

// More files than this are counted, not named: the message is read in a dialog.
constexpr u64 k_files_named = 3;
// How often the installer thread looks for the answer (and for a cancel) while the question is open.
constexpr int k_answer_poll_ms = 50;

// One line each: paths are long, and the question's dialog breaks lines only where the text does.
void AppendFiles(DynamicString& out, Span<const DynamicString> files) {
    u64 const named = files.size < k_files_named ? files.size : k_files_named;
    for (u64 i = 0; i < named; ++i)
        AppendFormat(out, "\n{}"_s, Path::Displayed(files[i].Items()));
    if (files.size > named) AppendFormat(out, "\nand {} more"_s, files.size - named);
}

void AppendHolders(DynamicString& out, Span<const FileHolder> holders) {
    for (u64 i = 0; i < holders.size; ++i)
        AppendFormat(out, "{}{} (process {})"_s, i ? ", "_s : ""_s, holders[i].name.Items(), holders[i].process_id);
}

bool AllNamed(Span<const FileHolder> holders) {
    if (holders.size == 0) return false;
    for (auto const& holder : holders)
        if (holder.name.size == 0) return false;
    return true;
}

void SetText(FilesInUseQuestion& question, String text) {
    SpinLockGuard const guard(question.text_lock);
    Assign(question.text, text);
}

} // namespace

FilesInUse FindFilesInUse(String from, String folder) {
    FilesInUse in_use;
    DynamicArray<DynamicString> replaced(GeneralPurposeAllocator::Instance());
    if (auto const listed = FilesMoveIntoFolderReplaces(from, folder, replaced); listed.HasError()) {
        // A download that never arrived is told by the move's own failure.
        if (!(listed.Error() == HVErrorType::DoesNotExist))
            LogAsOneLine(Format("Cannot list the files that moving {} into {} replaces: {}"_s, from, folder,
                                listed.Error()).Items(),
                         LogLevel::Warning);
        return in_use;
    }
    if (replaced.size) FindHeldFiles(replaced.Items(), in_use);
    return in_use;
}

DynamicString FilesInUseMessage(String name, const FilesInUse& in_use) {
    DynamicString text;
    AppendFormat(text, "{} cannot be installed while its files are in use:"_s, name);
    AppendFiles(text, in_use.files.Items());
    Append(text, "\n\n"_s);
    bool const several_files = in_use.files.size > 1;
    if (!AllNamed(in_use.holders.Items())) {
        // The system named nobody: the user knows best which program has the file open.
        Append(text, several_files ? "Close the programs that use them and press Retry."_s
                                   : "Close the program that uses it and press Retry."_s);
        return text;
    }
    Append(text, in_use.holders.size > 1 ? "Close these programs and press Retry: "_s
                                         : "Close this program and press Retry: "_s);
    AppendHolders(text, in_use.holders.Items());
    Append(text, "."_s);
    return text;
}

FilesInUseAnswer AskAboutFilesInUse(FilesInUseQuestion& question, WorkerListener listener,
                                    const std::atomic<bool>& cancel, String text) {
    LogAsOneLine(Format("Asking the user to close programs: {}"_s, text).Items(), LogLevel::Info);
    SetText(question, text);
    // After the text, so that a window that sees the question finds its text.
    question.state.store(FilesInUseAnswer::Asked, std::memory_order_release);
    listener();
    FilesInUseAnswer answer = FilesInUseAnswer::Asked;
    bool withdrawn = false;
    while (answer == FilesInUseAnswer::Asked) {
        std::this_thread::sleep_for(std::chrono::milliseconds(k_answer_poll_ms));
        answer = question.state.load(std::memory_order_acquire);
        if (answer != FilesInUseAnswer::Asked || !cancel.load(std::memory_order_relaxed)) continue;
        // Cancelled without the question (a signal, the end of the session). Unless the answer came at this very
        // moment, the question is withdrawn; either way the run stops.
        withdrawn = question.state.compare_exchange_strong(answer, FilesInUseAnswer::None);
        answer = FilesInUseAnswer::Cancel;
    }
    if (answer != FilesInUseAnswer::Retry) answer = FilesInUseAnswer::Cancel;
    question.state.store(FilesInUseAnswer::None, std::memory_order_release);
    // The window closes a question that is no longer asked at its next update.
    listener();
    Log(withdrawn                              ? "The question was withdrawn: the installation is cancelled"_s
        : answer == FilesInUseAnswer::Retry ? "The user chose Retry"_s
                                               : "The user chose Cancel"_s,
        LogLevel::Info);
    return answer;
}
