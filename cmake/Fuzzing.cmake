# libFuzzer targets: the three model file loaders and the saved-state parser. A fuzzing build
# is a configuration of its own, made with clang in its own build directory:
#   CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DLUMIVOX_BUILD_FUZZERS=ON
# Everything, JUCE included, is compiled once with AddressSanitizer and UndefinedBehaviorSanitizer
# into one static library; only that library carries libFuzzer's coverage instrumentation
# and only the fuzzer executables link libFuzzer's driver.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LUMIVOX_BUILD_FUZZERS needs clang, e.g. CC=clang-14 CXX=clang++-14")
endif()

set(LUMIVOX_SANITIZER_FLAGS
    -fsanitize=address,undefined
    -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)

file(GLOB LUMIVOX_FUZZ_PLUGIN_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/source/*/*.cpp")

add_library(LumivoxFuzzShared STATIC ${LUMIVOX_FUZZ_PLUGIN_SOURCES})
target_include_directories(LumivoxFuzzShared PUBLIC "${PROJECT_SOURCE_DIR}/source")
target_compile_definitions(LumivoxFuzzShared PUBLIC
    ${LUMIVOX_JUCE_DEFINITIONS}
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    LUMIVOX_DEVELOPMENT_MODEL_FOLDER="${LUMIVOX_MODEL_DIR}")
target_compile_options(LumivoxFuzzShared PUBLIC ${LUMIVOX_SANITIZER_FLAGS} PRIVATE -fsanitize=fuzzer-no-link)
target_link_options(LumivoxFuzzShared PUBLIC ${LUMIVOX_SANITIZER_FLAGS})
pkg_check_modules(LUMIVOX_FFTW REQUIRED IMPORTED_TARGET fftw3f)
target_link_libraries(LumivoxFuzzShared
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
    PUBLIC
        PkgConfig::LUMIVOX_FFTW
        juce::juce_recommended_config_flags)

set(LUMIVOX_FUZZ_DIR "${PROJECT_SOURCE_DIR}/tests/fuzz")

function(lumivox_add_fuzzer name source)
    add_executable(${name} "${LUMIVOX_FUZZ_DIR}/${source}")
    lumivox_use_compiled_juce(${name} LumivoxFuzzShared)
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

lumivox_add_fuzzer(FuzzRuntimeModel FuzzRuntimeModel.cpp)
lumivox_add_fuzzer(FuzzDelayModel FuzzDelayModel.cpp)
lumivox_add_fuzzer(FuzzEnvironmentModel FuzzEnvironmentModel.cpp)
lumivox_add_fuzzer(FuzzSavedState FuzzSavedState.cpp)

# Writes small seed inputs for the four targets (valid files, their headers, saved states).
add_executable(LumivoxFuzzSeeds "${LUMIVOX_FUZZ_DIR}/MakeSeeds.cpp")
lumivox_use_compiled_juce(LumivoxFuzzSeeds LumivoxFuzzShared)
target_include_directories(LumivoxFuzzSeeds PRIVATE "${PROJECT_SOURCE_DIR}/tests")

add_custom_target(LumivoxFuzzers DEPENDS FuzzRuntimeModel FuzzDelayModel FuzzEnvironmentModel FuzzSavedState)
