# Cross build for 64-bit Windows on Debian with mingw-w64 (the posix thread model, so std::thread
# and friends work). Every program links libgcc, libstdc++ and winpthread statically: the .exe
# files need only DLLs that come with Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BREVIMO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BREVIMO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BREVIMO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BREVIMO_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${BREVIMO_MINGW_PREFIX}-objdump CACHE FILEPATH "objdump for PE files")

# Libraries and headers come from the mingw sysroot only; programs run during the build from the
# host.
set(CMAKE_FIND_ROOT_PATH /usr/${BREVIMO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
