# Cross builds search only the target's root, where Debian's JUCE package is not.
if(CMAKE_CROSSCOMPILING AND NOT JUCE_DIR)
    set(JUCE_DIR "/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5" CACHE PATH "Debian's JUCE CMake package")
endif()
find_package(JUCE CONFIG REQUIRED)

# Debian's JUCE would otherwise link the system Ogg/FLAC and pull in curl and webkit.
set(LUMIVOX_JUCE_DEFINITIONS
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_FLAC=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Debian's JUCE uses the system image, compression, font and sound libraries; a Windows build
# links copies built for it, and its C and C++ runtimes statically, so that the bundle and the
# tools need no DLL beside them.
if(WIN32)
    include(cmake/WindowsLibraries.cmake)
    set(LUMIVOX_PLATFORM_LIBRARIES -static)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LUMIVOX_JUCE_SYSTEM REQUIRED IMPORTED_TARGET libpng libjpeg zlib freetype2 alsa)
    set(LUMIVOX_PLATFORM_LIBRARIES ${CMAKE_DL_LIBS} pthread rt)
endif()

# Targets that use a JUCE-compiling library without compiling JUCE again: they see its
# headers and definitions and link its objects.
function(lumivox_use_compiled_juce target library)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>)
    target_link_libraries(${target} PRIVATE ${library} PkgConfig::LUMIVOX_JUCE_SYSTEM ${LUMIVOX_PLATFORM_LIBRARIES})
endfunction()
