# The threading, render and state tests under ThreadSanitizer: a configuration of its own,
# made with clang in its own build directory:
#   CC=clang-14 CXX=clang++-14 cmake -S . -B build-tsan -DLUMIVOX_BUILD_TSAN_TESTS=ON
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LUMIVOX_BUILD_TSAN_TESTS needs clang, e.g. CC=clang-14 CXX=clang++-14")
endif()

include(cmake/SanitizedCode.cmake)
lumivox_add_sanitized_library(LumivoxThreadSanitized
    SANITIZE -fsanitize=thread -fno-omit-frame-pointer)
lumivox_add_sanitized_tests(ThreadSanitizedProcessorTests LumivoxThreadSanitized)
