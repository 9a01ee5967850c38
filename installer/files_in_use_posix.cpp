// Files in use on Linux: none stands in the way. The move replaces a file by renaming the new one over it (across
// file systems too, from a copy beside it), and a program that has the old one open or mapped keeps reading the old
// bytes from its own reference until it lets go; the path has the new ones at once.
#include "installer/files_in_use.h"

void FindHeldFiles(HV::Span<const HV::DynamicString>, FilesInUse&) {}
