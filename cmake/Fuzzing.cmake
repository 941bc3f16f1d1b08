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
    -fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/cmake/SanitizerIgnoreList.txt
    -fno-omit-frame-pointer)

include(cmake/SanitizedCode.cmake)
# Only the shared library carries libFuzzer's coverage instrumentation.
lumivox_add_sanitized_library(LumivoxFuzzShared
    SANITIZE ${LUMIVOX_SANITIZER_FLAGS}
    PRIVATE_OPTIONS -fsanitize=fuzzer-no-link)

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

# The threading and render tests under the same sanitizers.
lumivox_add_sanitized_tests(SanitizedProcessorTests LumivoxFuzzShared)

add_custom_target(LumivoxFuzzers DEPENDS FuzzRuntimeModel FuzzDelayModel FuzzEnvironmentModel FuzzSavedState)
