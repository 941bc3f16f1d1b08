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

# Debian's JUCE uses the system image, compression, font and sound libraries.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LUMIVOX_JUCE_SYSTEM REQUIRED IMPORTED_TARGET libpng libjpeg zlib freetype2 alsa)

# Targets that use a JUCE-compiling library without compiling JUCE again: they see its
# headers and definitions and link its objects.
function(lumivox_use_compiled_juce target library)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>)
    target_link_libraries(${target} PRIVATE ${library} PkgConfig::LUMIVOX_JUCE_SYSTEM ${CMAKE_DL_LIBS} pthread rt)
endfunction()
