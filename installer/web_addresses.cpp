// The maker's web pages, on the web-site address chosen when the program is built.
#include "installer/web_addresses.h"

HV::String KnowledgeBaseAddress() { return HALVORN_WEBSITE_ADDRESS "/knowledge-base"_s; }

HV::String DownloadTicketsAddress() { return HALVORN_WEBSITE_ADDRESS "/knowledge-base/sabrel/download-tickets/"_s; }
