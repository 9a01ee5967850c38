// The maker's web pages that the window opens in the user's browser. The host is a build-time setting.
#pragma once

#include "hv_libs/core/hv_span.h"

// The knowledge base, opened by the Help button.
HV::String KnowledgeBaseAddress();
// The page listing the free download tickets, behind the hyperlink on "Access your files".
HV::String DownloadTicketsAddress();
