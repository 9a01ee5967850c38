// The process-wide list of failure messages: the workers append, the window copies it to show it.
#pragma once

#include "hv_libs/core/hv_dynamic_array.h"

// Each call takes the list's spin lock for its whole duration and calls nothing else under it.

// Destroys every message; the list keeps its capacity.
void ClearErrors();
// Appends `message`, taking over its buffer: the caller's string is left empty. The message is logged as an error
// too, naming `component` (a component's display name) when it belongs to one: "(Strings Library): <message>".
void AddError(HV::DynamicString&& message, HV::String component = {});
// A copy of every message in the order reported, from the calling thread's default allocator.
HV::DynamicArray<HV::DynamicString> CopyErrors();
