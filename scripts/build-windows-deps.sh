#!/usr/bin/env bash
# Builds the libraries the Windows build links, from Debian's source packages, with the MinGW-w64
# toolchain: FFTW (single precision, static), libpng,
# libjpeg-turbo and libFLAC (static). zlib is Debian's libz-mingw-w64-dev. The result goes into a cache
# folder outside the clone, named by a hash of this script's own text, the source versions and
# the toolchain's, so that any change to how the libraries are built starts from nothing; it is
# reused while that folder is complete, and a library built before an interruption is kept.
# Prints the folder on its last line.
#
#   LUMIVOX_WINDOWS_DEPS_CACHE   parent of the cache folders (default /var/cache/lumivox-windows-deps,
#                                or ~/.cache/lumivox-windows-deps for a user who cannot write there)
set -euo pipefail
cd "$(dirname "$0")/.."

host=x86_64-w64-mingw32
cache_root=${LUMIVOX_WINDOWS_DEPS_CACHE:-/var/cache/lumivox-windows-deps}
# A user who cannot write there keeps the cache in their own cache folder.
if ! mkdir -p "$cache_root" 2>/dev/null || [ ! -w "$cache_root" ]; then
    cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/lumivox-windows-deps
    mkdir -p "$cache_root"
fi
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2

source_version() {
    apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V | tail -n 1
}

sources=(fftw3 libpng1.6 libjpeg-turbo flac)
versions=""
for s in "${sources[@]}"; do
    v=$(source_version "$s")
    if [ -z "$v" ]; then
        echo "build-windows-deps: no source package $s: run scripts/install-windows-deps.sh" >&2
        exit 1
    fi
    versions+="$s=$v "
done
toolchain=$(dpkg-query -W -f='${Package}=${Version}\n' gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
            mingw-w64-x86-64-dev libz-mingw-w64-dev cmake)

fftw_options=(--enable-float --enable-sse2 --enable-avx --with-our-malloc
              --disable-shared --enable-static --disable-fortran --disable-doc)
png_options=(--disable-shared --enable-static)
jpeg_options=(-DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF)
# Without the checks' runtime (libssp), which MinGW links only as a DLL.
flac_options=(--disable-shared --enable-static --disable-ogg --disable-oggtest --disable-programs
              --disable-examples --disable-cpplibs --disable-doxygen-docs --disable-version-from-git
              --disable-stack-smash-protection --disable-fortify-source)
# The recipe is this script: its text, not a label kept by hand, names the cache.
hash=$( { cat "${BASH_SOURCE[0]}"; printf '%s\n' "$versions" "$toolchain"; } | sha256sum | cut -c1-16)
prefix=$cache_root/$hash

if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

echo "build-windows-deps: building $versions into $prefix" >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$prefix/include" "$prefix/lib"

export CC="$host-gcc-posix" CXX="$host-g++-posix" AR="$host-ar" RANLIB="$host-ranlib"

# Unpacks a source package, newest version first: an index may list a version whose files
# the mirror no longer (or not yet) serves.
unpack() {
    local v folder
    for v in $(apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -rV); do
        if (cd "$work" && apt-get source -qq "$1=$v" > /dev/null 2>&1); then
            folder=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1)
            if [ -n "$folder" ]; then
                echo "$1=$v" >> "$prefix/VERSIONS"
                echo "$folder"
                return
            fi
        fi
    done
    echo "build-windows-deps: apt-get source $1 failed for every version" >&2
    exit 1
}

started=$SECONDS

# FFTW: single precision, SSE2 and AVX kernels (as Debian's Linux build) and its own aligned
# allocator. Built as its makefiles build it: a SUBDIRS list on make's command line would reach
# every sub-make, whose own SUBDIRS it replaces.
if [ ! -f "$prefix/.fftw" ]; then
    fftw=$(unpack fftw3)
    (
        cd "$fftw"
        ./configure -q --host=$host --prefix="$prefix" "${fftw_options[@]}"
        make -s -j"$jobs"
        make -s install
    ) > /dev/null
    touch "$prefix/.fftw"
    echo "build-windows-deps: FFTW in $((SECONDS - started)) s" >&2
fi

# libpng against MinGW's zlib.
if [ ! -f "$prefix/.png" ]; then
    step=$SECONDS
    png=$(unpack libpng1.6)
    (
        cd "$png"
        ./configure -q --host=$host --prefix="$prefix" "${png_options[@]}" \
            CPPFLAGS="-I/usr/$host/include" LDFLAGS="-L/usr/$host/lib"
        make -s -j"$jobs" libpng16.la
        make -s install-libLTLIBRARIES install-pkgincludeHEADERS install-nodist_pkgincludeHEADERS
    ) > /dev/null
    touch "$prefix/.png"
    echo "build-windows-deps: libpng in $((SECONDS - step)) s" >&2
fi

# libjpeg-turbo without its assembler kernels (JUCE only decodes the odd image). JUCE includes
# the private jpegint.h, which Debian's Linux package installs too.
if [ ! -f "$prefix/.jpeg" ]; then
    step=$SECONDS
    jpeg=$(unpack libjpeg-turbo)
    (
        mkdir -p "$work/jpeg-build" && cd "$work/jpeg-build"
        cmake -S "$jpeg" -B . -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64 \
            -DCMAKE_C_COMPILER="$CC" -DCMAKE_RC_COMPILER=$host-windres -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="$prefix" "${jpeg_options[@]}" > /dev/null
        cmake --build . -j"$jobs" --target jpeg-static > /dev/null
        cp jconfig.h "$prefix/include/"
        cp "$jpeg/jpeglib.h" "$jpeg/jmorecfg.h" "$jpeg/jerror.h" "$jpeg/jpegint.h" "$prefix/include/"
        cp libjpeg.a "$prefix/lib/libjpeg.a"
    ) > /dev/null
    touch "$prefix/.jpeg"
    echo "build-windows-deps: libjpeg-turbo in $((SECONDS - step)) s" >&2
fi

# libFLAC, for the renderer's FLAC files: the library and its public headers only. JUCE's
# codec reads and writes through its own streams, never libFLAC's file functions.
if [ ! -f "$prefix/.flac" ]; then
    step=$SECONDS
    flac=$(unpack flac)
    (
        cd "$flac"
        ./configure -q --host=$host --prefix="$prefix" "${flac_options[@]}"
        make -s -j"$jobs" -C src/libFLAC libFLAC.la
        make -s -C src/libFLAC install-libLTLIBRARIES
        make -s -C include/FLAC install
    ) > /dev/null
    touch "$prefix/.flac"
    echo "build-windows-deps: libFLAC in $((SECONDS - step)) s" >&2
fi

touch "$prefix/.complete"
echo "build-windows-deps: done in $((SECONDS - started)) s" >&2
echo "$prefix"
