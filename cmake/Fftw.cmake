# FFTW single precision, linked into our code as a private copy. A host's process may hold other
# FFTW users (plug-ins, the host itself) planning on threads of their own: sharing one planner
# with them means sharing its global state, and no lock we install can cover a plan they began
# before it. Debian's libfftw3f.a is position-independent, so the plug-in's shared objects take
# it in with its symbols hidden (--exclude-libs): neither side's calls reach the other's planner.
# A cross build brings its own static copy (cmake/WindowsLibraries.cmake).
if(NOT TARGET lumivox_fftw)
    add_library(lumivox_fftw INTERFACE)
    if(TARGET PkgConfig::LUMIVOX_FFTW)
        target_link_libraries(lumivox_fftw INTERFACE PkgConfig::LUMIVOX_FFTW)
    else()
        find_package(PkgConfig REQUIRED)
        pkg_check_modules(LUMIVOX_FFTW REQUIRED fftw3f)
        find_library(LUMIVOX_FFTW_STATIC_LIBRARY NAMES libfftw3f.a
                     HINTS ${LUMIVOX_FFTW_LIBRARY_DIRS} REQUIRED NO_CACHE)
        target_include_directories(lumivox_fftw INTERFACE ${LUMIVOX_FFTW_INCLUDE_DIRS})
        target_link_libraries(lumivox_fftw INTERFACE ${LUMIVOX_FFTW_STATIC_LIBRARY} m)
    endif()
    if(NOT APPLE)
        target_link_options(lumivox_fftw INTERFACE "LINKER:--exclude-libs,libfftw3f.a")
    endif()
endif()
