# Where the build writes the three model files. The plug-in falls back to this folder when
# neither the user folder nor its bundle holds them, so tests and a fresh build find them.
set(LUMIVOX_MODEL_DIR "${CMAKE_BINARY_DIR}/models")
set(LUMIVOX_MODEL_FILE_NAMES veyra_runtime_v30.bin veyra_delay_v4.bin veyra_environment_v2.bin)
set(LUMIVOX_MODEL_FILES)
foreach(name IN LISTS LUMIVOX_MODEL_FILE_NAMES)
    list(APPEND LUMIVOX_MODEL_FILES "${LUMIVOX_MODEL_DIR}/${name}")
endforeach()

# Placeholder until the generator is wired in: the target exists so that others can depend on it.
add_custom_target(LumivoxModelData)
