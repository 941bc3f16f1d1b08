# ccache with paths inside the project made relative (and the build folder left out of the
# hash, which debug builds would add), so that a fresh clone in another folder reuses what an
# earlier build compiled.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(LUMIVOX_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
        ${CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${LUMIVOX_CCACHE_LAUNCHER})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${LUMIVOX_CCACHE_LAUNCHER})
endif()
