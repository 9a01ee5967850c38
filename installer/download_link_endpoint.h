// Where the preparer sends the sign-in request: the download-link server's endpoint, chosen when the program is
// built (the CMake cache value SABREL_DOWNLOAD_LINK_ENDPOINT). The installer reads no setting at run time.
#pragma once

#include "hv_libs/core/hv_allocators.h"
#include "hv_libs/core/hv_dynamic_array.h"

// The endpoint's address, copied into `allocator`.
HV::DynamicString DownloadLinkEndpoint(HV::Allocator& allocator);
// Tests only: points the in-process preparer at a local server, as SetExtraCaFile points the client at a test
// CA. A request takes the address current when it starts.
void SetDownloadLinkEndpoint(HV::String address);
