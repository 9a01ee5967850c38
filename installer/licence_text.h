// The licence terms shown on the Welcome page.
#pragma once

#include "hv_libs/core/hv_span.h"

// UTF-8, paragraphs separated by blank lines.
HV::String LicenceTerms();
