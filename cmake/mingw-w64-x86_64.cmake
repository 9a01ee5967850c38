# Cross-builds the Windows program with Debian's mingw-w64 (the POSIX-thread variant, which C++ threads need) and
# runs what it builds (test discovery, the tests) under wine:
#
#     cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Libraries are looked for in the dependency cache that scripts/windows-dependencies builds, then in mingw-w64's
# own folder, never among the build machine's libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HV_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HV_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HV_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${HV_MINGW_HOST}-windres)

# The same folder as scripts/windows-dependencies picks. Test compilations read the toolchain again without the
# cache, so the setting is passed on to them.
if(NOT HV_WINDOWS_CACHE)
    if(DEFINED ENV{HV_WINDOWS_CACHE})
        set(HV_WINDOWS_CACHE "$ENV{HV_WINDOWS_CACHE}")
    elseif(DEFINED ENV{XDG_CACHE_HOME})
        set(HV_WINDOWS_CACHE "$ENV{XDG_CACHE_HOME}/sabrel-windows")
    else()
        set(HV_WINDOWS_CACHE "$ENV{HOME}/.cache/sabrel-windows")
    endif()
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HV_WINDOWS_CACHE)

set(CMAKE_FIND_ROOT_PATH "${HV_WINDOWS_CACHE}/prefix" /usr/${HV_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The toolkit's configuration script is a build-machine program inside the cache; the build machine's own
# wx-config describes the GTK toolkit.
set(wxWidgets_CONFIG_EXECUTABLE "${HV_WINDOWS_CACHE}/prefix/bin/wx-config" CACHE FILEPATH "")

# wine-run gives wine a prefix and quiet debug channels; the project adds the prefix folder of its build.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run")
