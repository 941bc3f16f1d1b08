# FFTW single precision with its threads library: the planner lock it installs covers every
# FFTW user in the host's process, not just this plug-in. A cross build brings its own copy
# (cmake/WindowsLibraries.cmake), its threads code built in.
if(NOT TARGET lumivox_fftw)
    add_library(lumivox_fftw INTERFACE)
    if(TARGET PkgConfig::LUMIVOX_FFTW)
        target_link_libraries(lumivox_fftw INTERFACE PkgConfig::LUMIVOX_FFTW)
    else()
        find_package(PkgConfig REQUIRED)
        pkg_check_modules(LUMIVOX_FFTW REQUIRED IMPORTED_TARGET GLOBAL fftw3f)
        find_library(LUMIVOX_FFTW_THREADS_LIBRARY NAMES fftw3f_threads
                     HINTS ${LUMIVOX_FFTW_LIBRARY_DIRS} REQUIRED)
        find_package(Threads REQUIRED)
        target_link_libraries(lumivox_fftw INTERFACE ${LUMIVOX_FFTW_THREADS_LIBRARY} PkgConfig::LUMIVOX_FFTW Threads::Threads)
    endif()
endif()
