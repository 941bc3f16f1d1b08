# The libraries Debian's JUCE and the convolution engine link, for Windows: built from Debian's
# source packages by scripts/build-windows-deps.sh into LUMIVOX_WINDOWS_DEPS, zlib from
# libz-mingw-w64-dev. They take the names the Linux build's pkg-config targets have.
set(LUMIVOX_WINDOWS_DEPS "" CACHE PATH "Folder scripts/build-windows-deps.sh printed")
if(NOT EXISTS "${LUMIVOX_WINDOWS_DEPS}/.complete")
    message(FATAL_ERROR "LUMIVOX_WINDOWS_DEPS must name the folder scripts/build-windows-deps.sh built")
endif()

set(deps "${LUMIVOX_WINDOWS_DEPS}")
set(mingw "/usr/${LUMIVOX_MINGW_TRIPLET}")

add_library(PkgConfig::LUMIVOX_JUCE_SYSTEM INTERFACE IMPORTED)
# The wrapper folder comes first: it fixes jpeglib.h's boolean for JUCE's loader.
target_include_directories(PkgConfig::LUMIVOX_JUCE_SYSTEM INTERFACE
    "${PROJECT_SOURCE_DIR}/cmake/windows-include" "${deps}/include" "${deps}/include/libpng16")
target_link_libraries(PkgConfig::LUMIVOX_JUCE_SYSTEM INTERFACE
    "${deps}/lib/libpng16.a" "${deps}/lib/libjpeg.a" "${mingw}/lib/libz.a")

add_library(PkgConfig::LUMIVOX_FFTW INTERFACE IMPORTED)
target_include_directories(PkgConfig::LUMIVOX_FFTW INTERFACE "${deps}/include")
target_link_libraries(PkgConfig::LUMIVOX_FFTW INTERFACE "${deps}/lib/libfftw3f.a")
set(LUMIVOX_FFTW_FOUND TRUE)
