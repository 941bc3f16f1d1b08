# The plug-in's code and JUCE compiled once more with sanitizers into one static library, and
# the processor's threading, render and state tests linked against it. Used by the fuzzing
# configuration (AddressSanitizer and UndefinedBehaviorSanitizer) and the ThreadSanitizer one.

function(lumivox_add_sanitized_library name)
    cmake_parse_arguments(ARG "" "" "SANITIZE;PRIVATE_OPTIONS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/source/*/*.cpp")
    list(FILTER sources EXCLUDE REGEX "_(windows|other)\\.cpp$")
    # The LV2 wrapper's own entry points belong to the LV2 target alone (they need its URI).
    list(FILTER sources EXCLUDE REGEX "/source/lv2/")
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/source")
    target_compile_definitions(${name} PUBLIC
        ${LUMIVOX_JUCE_DEFINITIONS}
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_STANDALONE_APPLICATION=1
        LUMIVOX_DEVELOPMENT_MODEL_FOLDER="${LUMIVOX_MODEL_DIR}")
    # Line tables are all a sanitizer report needs, at a fraction of full debug information's
    # compile time.
    target_compile_options(${name} PUBLIC ${ARG_SANITIZE} -gline-tables-only PRIVATE ${ARG_PRIVATE_OPTIONS} -ffp-contract=off)
    target_link_options(${name} PUBLIC ${ARG_SANITIZE})
    include(${PROJECT_SOURCE_DIR}/cmake/Fftw.cmake)
    # The modules the plug-in's code uses; the plug-in's other modules (audio devices and
    # utilities) would only add minutes of sanitised compiling to every cold build.
    target_link_libraries(${name}
        PRIVATE
            juce::juce_audio_processors
            juce::juce_dsp
        PUBLIC
            lumivox_fftw
            juce::juce_recommended_config_flags)
endfunction()

# Threads, renders, preparation, the convolver's hand-over, saved state and the instances of a
# process seeing each other: what a host drives from several threads.
function(lumivox_add_sanitized_tests name library)
    find_package(GTest REQUIRED)
    set(tests "${PROJECT_SOURCE_DIR}/tests")
    add_executable(${name}
        ${tests}/TestMain.cpp
        ${tests}/PreparationAndBuildTests.cpp
        ${tests}/PartitionedConvolverTests.cpp
        ${tests}/RenderTests.cpp
        ${tests}/FocalTransitionTests.cpp
        ${tests}/ParameterAndStateTests.cpp
        ${tests}/InstanceDirectoryTests.cpp
        ${tests}/KernelBuildWakerTests.cpp)
    lumivox_use_compiled_juce(${name} ${library})
    target_include_directories(${name} PRIVATE "${tests}")
    target_link_libraries(${name} PRIVATE GTest::gtest)
    target_compile_definitions(${name} PRIVATE
        LUMIVOX_TEST_MODEL_DIR="${LUMIVOX_MODEL_DIR}"
        LUMIVOX_TEST_SOURCE_DIR="${tests}")
    # Some of them render with the generated model data.
    add_dependencies(${name} LumivoxModelData)
endfunction()
