# Cross build for 64-bit Windows with mingw-w64 (POSIX threading model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZYN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZYN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZYN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZYN_MINGW_PREFIX}-windres)
# The tool chain's root, after any roots given on the command line (a
# consumer of an installed tree adds its prefix: -DCMAKE_FIND_ROOT_PATH=DIR).
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ZYN_MINGW_PREFIX})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests run through Wine (scripts/wine-run.sh sets up its private prefix).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
# Programs and DLLs carry the compiler's run-time libraries (libgcc,
# libstdc++ and the thread library, winpthread) inside them: an installed
# tree needs no DLL of the tool chain beside it. System DLLs and zlib stay
# dynamic (they are linked through import libraries).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
