// Files of an install folder that programs hold while an installation would replace them, the programs holding
// them, and the question that asks the user to close those programs. Windows cannot replace a file that a program
// has open or has loaded (a plug-in in a DAW, a sample it streams); Linux replaces by rename, which leaves an open
// or mapped file to its holder as it was.
#pragma once

#include <atomic>

#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_spin_lock.h"
#include "installer/worker_state.h"

// A program holding files. Name and number as the system tells them; an empty name and 0 when it cannot tell who
// holds them.
struct FileHolder {
    HV::DynamicString name;
    HV::u32 process_id = 0;
};

struct FilesInUse {
    // The files that cannot be replaced now, in the order the move meets them.
    HV::DynamicArray<HV::DynamicString> files;
    // The programs holding them, each once; one without a name when the system names none.
    HV::DynamicArray<FileHolder> holders;
};

enum class FilesInUseAnswer : HV::u32 {
    // Nothing is asked.
    None = 0,
    // The installer thread waits for the user's answer.
    Asked = 1,
    Retry = 2,
    Cancel = 3,
};

// The question the installer thread asks through the window, in the installer's record: the thread writes the
// text, then sets Asked; the window shows it and answers by turning Asked into Retry or Cancel. The thread withdraws
// a question it no longer waits for by setting None, which closes it.
struct FilesInUseQuestion {
    std::atomic<FilesInUseAnswer> state {FilesInUseAnswer::None};
    // Read and written only under `text_lock`.
    HV::DynamicString text;
    HV::SpinLock text_lock;
};

// ---------------------------------------------------------------------------------------------------------
// Implemented once (files_in_use.cpp)

// The files that MoveIntoFolder(from, folder) would replace and that programs hold now, with those programs. Nothing
// when nothing is held, or when the files cannot be listed: the move then reports what is wrong.
FilesInUse FindFilesInUse(HV::String from, HV::String folder);

// What the user reads: "Sabrel cannot be installed while its files are in use:", the files one per line (three at
// most, then how many more), a blank line and "Close this program and press Retry: REAPER (process 4120)." `name`
// is the component's (ComponentName).
HV::DynamicString FilesInUseMessage(HV::String name, const FilesInUse& in_use);

// Asks `question` with `text`, tells `listener`, and waits for the answer: Retry, or Cancel, which `cancel` set
// meanwhile also gives (the question is then withdrawn). The question is None again on return.
FilesInUseAnswer AskAboutFilesInUse(FilesInUseQuestion& question, WorkerListener listener,
                                    const std::atomic<bool>& cancel, HV::String text);

// ---------------------------------------------------------------------------------------------------------
// Implemented per platform (files_in_use_posix.cpp, files_in_use_windows.cpp)

// Moves to `in_use.files` those of `files` that programs hold so that they cannot be replaced, and adds the holders.
void FindHeldFiles(HV::Span<const HV::DynamicString> files, FilesInUse& in_use);
