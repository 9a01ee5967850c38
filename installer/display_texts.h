// The texts that show components and failures to people: names, check-list labels, sizes, the error list.
#pragma once

#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "installer/component.h"

// Every result comes from the calling thread's default allocator.

// The file name without folders, cut before its first ".": "Sabrel Library.zip" gives "Sabrel Library".
HV::DynamicString ComponentName(const Component& component);
// One check-list line: the status prefix, the name, the version and the size, as in
// "Upgrade: Sabrel v2.0.4 (12.50 MB)".
HV::DynamicString ComponentLabel(const Component& component);
// A byte count in bytes, KB, MB, GB or TB (steps of 1024), with two decimals unless whole. Empty from 1024 TB.
HV::DynamicString SizeText(HV::u64 bytes);
// The error list: one message as it is, several numbered "Error 1. ...". Every line ends with a line feed.
HV::DynamicString ErrorListText();
// The finished page's details after a failure: the error list, then where the installer's log is, for the support
// person who will ask for it; nothing about a log when `log_file` is empty (no file logger).
HV::DynamicString FailedRunDetails(HV::String log_file);
// The finished page's sentence on what a failed or cancelled run keeps for the next one: "1.20 GB of downloads are
// kept in <folder> for the next run, which continues or deletes them.", the folder in its display form.
HV::DynamicString KeptDownloadsSentence(HV::u64 bytes, HV::String folder);
