# JUCE compiled once more with VST3 hosting switched on, for programs that load the built
# bundle as a DAW does (host tests, the command-line renderer). They link this library and
# never the plug-in's shared code.
add_library(LumivoxHostSupport STATIC)
target_sources(LumivoxHostSupport PRIVATE ${PROJECT_SOURCE_DIR}/tools/host/HostSupport.cpp)
target_compile_definitions(LumivoxHostSupport PUBLIC
    ${LUMIVOX_JUCE_DEFINITIONS}
    JUCE_PLUGINHOST_VST3=1
    JUCE_STANDALONE_APPLICATION=1
    LUMIVOX_BUILT_BUNDLE="${LUMIVOX_VST3_BUNDLE}")
target_link_libraries(LumivoxHostSupport
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_gui_basics
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)
target_include_directories(LumivoxHostSupport PUBLIC ${PROJECT_SOURCE_DIR}/tools/host)
