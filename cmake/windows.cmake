# Settings of the Windows build (mingw-w64, see mingw-w64-x86_64.cmake), included by the top-level CMakeLists.

if(NOT HV_SANITIZE STREQUAL "")
    message(FATAL_ERROR "HV_SANITIZE is not available in the Windows build (mingw-w64 has no sanitizers)")
endif()
if(NOT MINGW)
    message(FATAL_ERROR "The Windows build is made with mingw-w64: configure with "
                        "-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake")
endif()

# Wide-character Windows calls, and the declarations up to Windows 10; calls newer than Windows 7 are looked up
# at run time by the units that use them.
add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0A00)

# One self-contained program: the C++ runtime, libgcc and the POSIX thread library are linked in, so no DLL
# beside the .exe is needed.
add_link_options(-static)

# Wine 8's dbghelp reads DWARF 2 to 4 only, and GCC 12 writes DWARF 5 unless asked; without this, stack traces
# under wine name none of our functions.
add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-gdwarf-4>)

# Programs built here run under wine, each build folder with a wine prefix of its own: test discovery, CTest and
# anything else run through the emulator never share a prefix with another build.
if(CMAKE_CROSSCOMPILING)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/cmake/wine-run" --prefix "${CMAKE_BINARY_DIR}/wine-prefix")
endif()
