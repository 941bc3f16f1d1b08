# JUCE compiled once more with VST3 hosting switched on, for programs that load the built
# bundle as a DAW does (host tests, the command-line renderer). They link this library and
# never the plug-in's shared code.
#
# Host programs read FLAC files: Debian's JUCE has no bundled FLAC sources, so its codec is
# compiled against libFLAC here, and only here: the system's (libflac-dev) on Linux, the copy
# scripts/build-windows-deps.sh built on Windows (cmake/WindowsLibraries.cmake).
if(NOT WIN32)
    pkg_check_modules(LUMIVOX_FLAC REQUIRED IMPORTED_TARGET flac)
endif()
set(LUMIVOX_HOST_FLAC_DEFINITIONS JUCE_USE_FLAC=1 JUCE_INCLUDE_FLAC_CODE=0)
set(LUMIVOX_HOST_FLAC_LIBRARY PkgConfig::LUMIVOX_FLAC)
set(LUMIVOX_HOST_JUCE_DEFINITIONS ${LUMIVOX_JUCE_DEFINITIONS})
list(FILTER LUMIVOX_HOST_JUCE_DEFINITIONS EXCLUDE REGEX "^JUCE_USE_FLAC=")

add_library(LumivoxHostSupport STATIC)
target_sources(LumivoxHostSupport PRIVATE ${PROJECT_SOURCE_DIR}/tools/host/HostSupport.cpp)
target_compile_definitions(LumivoxHostSupport PUBLIC
    ${LUMIVOX_HOST_JUCE_DEFINITIONS}
    ${LUMIVOX_HOST_FLAC_DEFINITIONS}
    JUCE_PLUGINHOST_VST3=1
    JUCE_STANDALONE_APPLICATION=1
    LUMIVOX_BUILT_BUNDLE="${LUMIVOX_VST3_BUNDLE}")
target_link_libraries(LumivoxHostSupport
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_gui_basics
        ${LUMIVOX_HOST_FLAC_LIBRARY}
    PUBLIC
        juce::juce_recommended_warning_flags)
target_include_directories(LumivoxHostSupport PUBLIC ${PROJECT_SOURCE_DIR}/tools/host)
# Only this file asks where the build is: JUCE's copy here need not compile again when it moves.
set_source_files_properties(${PROJECT_SOURCE_DIR}/tools/host/HostSupport.cpp PROPERTIES
    COMPILE_DEFINITIONS "LUMIVOX_BUILD_FOLDER=\"${PROJECT_BINARY_DIR}\"")
if(WIN32)
    target_link_libraries(LumivoxHostSupport PUBLIC PkgConfig::LUMIVOX_JUCE_SYSTEM)
endif()
# Hosting moves buffers and files; every sound it produces is computed in the bundle. Light
# optimisation halves the time this second copy of JUCE takes to compile (GCC 12 then takes
# JUCE's listener iterators for dangling pointers).
target_compile_options(LumivoxHostSupport PRIVATE $<$<CONFIG:Debug>:-g -O0> $<$<CONFIG:Release>:-O1 -Wno-dangling-pointer>)
