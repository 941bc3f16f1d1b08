# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the -posix compilers, whose
# std::thread and std::mutex JUCE needs). Programs built here run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(LUMIVOX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUMIVOX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMIVOX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMIVOX_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LUMIVOX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine64 lives in Wine's own library folder, not on PATH.
find_program(LUMIVOX_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(LUMIVOX_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMIVOX_WINE64})
endif()
