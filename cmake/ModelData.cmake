# The three model files are generated at build time from the measured HRIR set by
# lumivox-modelgen (tools/modelgen, plain C++ and libmysofa, no JUCE) into LUMIVOX_MODEL_DIR.
# The plug-in falls back to this folder when neither the user folder nor its bundle holds them,
# so tests and a fresh build find them. Nothing generated is committed.
set(LUMIVOX_MODEL_DIR "${CMAKE_BINARY_DIR}/models")
set(LUMIVOX_MODEL_FILE_NAMES veyra_runtime_v30.bin veyra_delay_v4.bin veyra_environment_v2.bin)
set(LUMIVOX_MODEL_FILES)
foreach(name IN LISTS LUMIVOX_MODEL_FILE_NAMES)
    list(APPEND LUMIVOX_MODEL_FILES "${LUMIVOX_MODEL_DIR}/${name}")
endforeach()

# A cross build takes the files a native build generated: they are the same bytes on every
# platform, and the generator needs libmysofa, which is not built for the target.
if(CMAKE_CROSSCOMPILING)
    set(LUMIVOX_NATIVE_MODEL_DIR "" CACHE PATH "Model folder of a native build (its build/models)")
    set(native_files)
    foreach(name IN LISTS LUMIVOX_MODEL_FILE_NAMES)
        list(APPEND native_files "${LUMIVOX_NATIVE_MODEL_DIR}/${name}")
        if(NOT EXISTS "${LUMIVOX_NATIVE_MODEL_DIR}/${name}")
            message(FATAL_ERROR "${LUMIVOX_NATIVE_MODEL_DIR}/${name} not found: build the native LumivoxModelData first and pass its folder as LUMIVOX_NATIVE_MODEL_DIR")
        endif()
    endforeach()
    add_custom_command(
        OUTPUT ${LUMIVOX_MODEL_FILES}
        COMMAND ${CMAKE_COMMAND} -E make_directory "${LUMIVOX_MODEL_DIR}"
        COMMAND ${CMAKE_COMMAND} -E copy ${LUMIVOX_MODEL_FILE_NAMES} "${LUMIVOX_MODEL_DIR}"
        WORKING_DIRECTORY "${LUMIVOX_NATIVE_MODEL_DIR}"
        DEPENDS ${native_files}
        COMMENT "Copying the native build's model data into ${LUMIVOX_MODEL_DIR}"
        VERBATIM)
    add_custom_target(LumivoxModelData DEPENDS ${LUMIVOX_MODEL_FILES})
    return()
endif()

set(LUMIVOX_SOFA_FILE "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa"
    CACHE FILEPATH "Measured HRIR set (SOFA) the model data is generated from")

find_path(LUMIVOX_MYSOFA_INCLUDE_DIR mysofa.h)
find_library(LUMIVOX_MYSOFA_LIBRARY mysofa)
if(NOT LUMIVOX_MYSOFA_INCLUDE_DIR OR NOT LUMIVOX_MYSOFA_LIBRARY)
    message(FATAL_ERROR "libmysofa not found: install the Debian packages libmysofa-dev and libmysofa1")
endif()
if(NOT EXISTS "${LUMIVOX_SOFA_FILE}")
    message(FATAL_ERROR "HRIR set ${LUMIVOX_SOFA_FILE} not found: install the Debian package libmysofa1")
endif()

add_executable(lumivox-modelgen
    tools/modelgen/main.cpp
    tools/modelgen/SofaReading.cpp
    tools/modelgen/Installation.cpp
    tools/modelgen/Dsp.cpp
    tools/modelgen/Hrtf.cpp
    tools/modelgen/Rooms.cpp
    tools/modelgen/Places.cpp
    tools/modelgen/Design.cpp
    tools/modelgen/RuntimeModel.cpp
    tools/modelgen/EnvironmentModel.cpp
    tools/modelgen/DelayModel.cpp
    tools/modelgen/ModelWriter.cpp)
target_compile_features(lumivox-modelgen PRIVATE cxx_std_17)
target_include_directories(lumivox-modelgen PRIVATE "${LUMIVOX_MYSOFA_INCLUDE_DIR}")
find_package(Threads REQUIRED)
target_link_libraries(lumivox-modelgen PRIVATE "${LUMIVOX_MYSOFA_LIBRARY}" Threads::Threads)
# The generator does a few billion multiply-adds: keep it optimised in every configuration.
target_compile_options(lumivox-modelgen PRIVATE $<$<CONFIG:Debug>:-O2>)

add_custom_command(
    OUTPUT ${LUMIVOX_MODEL_FILES}
    COMMAND lumivox-modelgen "${LUMIVOX_MODEL_DIR}" --sofa "${LUMIVOX_SOFA_FILE}"
    DEPENDS lumivox-modelgen "${LUMIVOX_SOFA_FILE}"
    COMMENT "Generating the model data in ${LUMIVOX_MODEL_DIR}"
    VERBATIM)

add_custom_target(LumivoxModelData DEPENDS ${LUMIVOX_MODEL_FILES})
