// Files compiled into the program: the interface of the generated classes and their accessors.
#pragma once

#include "hv_libs/core/hv_base.h"
#include "hv_libs/core/hv_dynamic_array.h"
#include "hv_libs/core/hv_span.h"

namespace bin2cpp {

// One embedded file. The build generates a subclass per resource (installer/resources/embed_file.cmake); its one
// instance is created on first use and holds the whole file.
class File {
  public:
    virtual ~File() = default;
    // The file's size in bytes.
    virtual HV::u64 Size() const = 0;
    // The resource's file name, without folders ("logo_for_light_background.png").
    virtual HV::String FileName() const = 0;
    virtual HV::Span<const HV::u8> Bytes() const = 0;
};

const File& GetLogo_for_light_backgroundPngFile();
const File& GetLogo_for_dark_backgroundPngFile();
// The window icon where the platform takes it from the program rather than from a resource section.
const File& GetSabrel_iconPngFile();

} // namespace bin2cpp
