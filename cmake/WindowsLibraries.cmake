# The libraries Debian's JUCE and the convolution engine link, for Windows: built from Debian's
# source packages by scripts/build-windows-deps.sh into LUMIVOX_WINDOWS_DEPS, zlib from
# libz-mingw-w64-dev. They take the names the Linux build's pkg-config targets have.
set(LUMIVOX_WINDOWS_DEPS "" CACHE PATH "Folder scripts/build-windows-deps.sh printed")
if(NOT EXISTS "${LUMIVOX_WINDOWS_DEPS}/.complete")
    message(FATAL_ERROR "LUMIVOX_WINDOWS_DEPS must name the folder scripts/build-windows-deps.sh built")
endif()

set(deps "${LUMIVOX_WINDOWS_DEPS}")
set(mingw "/usr/${LUMIVOX_MINGW_TRIPLET}")

# The wrapper of jpeglib.h that gives JUCE's loader its boolean: a plain -I folder, searched
# before the libraries' system folders.
add_library(LumivoxWindowsHeaderFixes INTERFACE)
target_include_directories(LumivoxWindowsHeaderFixes INTERFACE "${PROJECT_SOURCE_DIR}/cmake/windows-include")

add_library(PkgConfig::LUMIVOX_JUCE_SYSTEM INTERFACE IMPORTED)
target_include_directories(PkgConfig::LUMIVOX_JUCE_SYSTEM INTERFACE "${deps}/include" "${deps}/include/libpng16")
target_link_libraries(PkgConfig::LUMIVOX_JUCE_SYSTEM INTERFACE
    LumivoxWindowsHeaderFixes "${deps}/lib/libpng16.a" "${deps}/lib/libjpeg.a" "${mingw}/lib/libz.a")

add_library(PkgConfig::LUMIVOX_FFTW INTERFACE IMPORTED)
target_include_directories(PkgConfig::LUMIVOX_FFTW INTERFACE "${deps}/include")
target_link_libraries(PkgConfig::LUMIVOX_FFTW INTERFACE "${deps}/lib/libfftw3f.a")
set(LUMIVOX_FFTW_FOUND TRUE)

# Static libFLAC for the host programs' FLAC codec: its headers declare DLL imports unless told.
add_library(PkgConfig::LUMIVOX_FLAC INTERFACE IMPORTED)
target_include_directories(PkgConfig::LUMIVOX_FLAC INTERFACE "${deps}/include")
target_compile_definitions(PkgConfig::LUMIVOX_FLAC INTERFACE FLAC__NO_DLL)
target_link_libraries(PkgConfig::LUMIVOX_FLAC INTERFACE "${deps}/lib/libFLAC.a")
