# Copies whichever model files exist into the bundle; a missing one is the plug-in's
# documented fallback (status line), not a build failure.
file(MAKE_DIRECTORY "${BUNDLE}/Contents/Resources")
foreach(name IN LISTS NAMES)
    if(EXISTS "${MODEL_DIR}/${name}")
        file(COPY_FILE "${MODEL_DIR}/${name}" "${BUNDLE}/Contents/Resources/${name}" ONLY_IF_DIFFERENT)
    endif()
endforeach()
