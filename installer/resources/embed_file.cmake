# Turns one resource file into C++ source: a bin2cpp::File subclass whose constructor assembles the file's bytes
# from constant pieces of 200 bytes, and an accessor that creates the one instance on first use.
#
#     cmake -DINPUT=<file> -DOUTPUT=<source.cpp> -P embed_file.cmake
#
# The class is named after the file: "logo_for_light_background.png" gives Logo_for_light_backgroundPngFile and
# the accessor GetLogo_for_light_backgroundPngFile (declared in installer/embedded_file.h).
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
    message(FATAL_ERROR "embed_file.cmake needs -DINPUT=<file> and -DOUTPUT=<source.cpp>")
endif()

set(piece_size 200)
set(bytes_per_line 20)

get_filename_component(file_name "${INPUT}" NAME)
get_filename_component(stem "${INPUT}" NAME_WLE)
get_filename_component(extension "${INPUT}" LAST_EXT)
string(SUBSTRING "${extension}" 1 -1 extension)

# Upper-cases the first character only; the rest of the name stays as written.
function(capitalise out text)
    string(SUBSTRING "${text}" 0 1 first)
    string(SUBSTRING "${text}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    set(${out} "${first}${rest}" PARENT_SCOPE)
endfunction()
capitalise(stem_part "${stem}")
string(TOLOWER "${extension}" extension)
capitalise(extension_part "${extension}")
set(class_name "${stem_part}${extension_part}File")
if(NOT class_name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "embed_file.cmake: \"${file_name}\" does not give a C++ class name")
endif()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
if(size EQUAL 0)
    message(FATAL_ERROR "embed_file.cmake: \"${INPUT}\" is empty")
endif()

set(pieces "")
set(piece_list "")
set(piece_index 0)
math(EXPR piece_hex "${piece_size} * 2")
math(EXPR line_hex "${bytes_per_line} * 2")
set(offset 0)
while(offset LESS hex_length)
    string(SUBSTRING "${hex}" ${offset} ${piece_hex} piece)
    string(LENGTH "${piece}" piece_length)
    math(EXPR piece_bytes "${piece_length} / 2")
    string(APPEND pieces "constexpr HV::u8 k_piece_${piece_index}[${piece_bytes}] = {\n")
    set(line_offset 0)
    while(line_offset LESS piece_length)
        string(SUBSTRING "${piece}" ${line_offset} ${line_hex} line)
        string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " line "${line}")
        string(STRIP "${line}" line)
        string(APPEND pieces "    ${line}\n")
        math(EXPR line_offset "${line_offset} + ${line_hex}")
    endwhile()
    string(APPEND pieces "};\n")
    string(APPEND piece_list "    {k_piece_${piece_index}, sizeof(k_piece_${piece_index})},\n")
    math(EXPR piece_index "${piece_index} + 1")
    math(EXPR offset "${offset} + ${piece_hex}")
endwhile()

file(WRITE "${OUTPUT}.tmp" "// Generated from ${file_name} by installer/resources/embed_file.cmake; edit the resource, not this file.
#include \"installer/embedded_file.h\"

namespace bin2cpp {

namespace {

${pieces}
constexpr HV::Span<const HV::u8> k_pieces[] = {
${piece_list}};

constexpr HV::u64 k_size = ${size};

} // namespace

class ${class_name} final : public virtual File {
  public:
    ${class_name}() : m_bytes(HV::GeneralPurposeAllocator::Instance()) {
        m_bytes.Reserve(k_size);
        for (auto const& piece : k_pieces)
            m_bytes.AppendSpan(piece);
    }
    HV::u64 Size() const override { return m_bytes.size; }
    HV::String FileName() const override { return \"${file_name}\"_s; }
    HV::Span<const HV::u8> Bytes() const override { return m_bytes.Items(); }

  private:
    HV::DynamicArray<HV::u8> m_bytes;
};

const File& Get${class_name}() {
    static ${class_name} const file;
    return file;
}

} // namespace bin2cpp
")
# Only a changed result replaces the source, so an unchanged resource does not rebuild its users.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
