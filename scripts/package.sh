#!/usr/bin/env bash
# Writes the installable packages into dist/:
#   lumivox_<version>_amd64.deb                the VST3 in /usr/lib/vst3, the LV2 in /usr/lib/lv2,
#                                              the tools in /usr/bin
#   lumivox-<version>-linux-x86_64.tar.gz      the Linux bundles and tools
#   lumivox-<version>-windows-x64.zip          the Windows VST3 bundle and lumivox-render.exe
#   lumivox-<version>-windows-x64-setup.exe    an installer (the VST3 into Common Files\VST3)
# Builds what is missing first: the Linux targets in build/, the Windows ones in build-windows/.
#   scripts/package.sh [--linux-only | --windows-only]
set -euo pipefail
cd "$(dirname "$0")/.."

want_linux=1 want_windows=1
case "${1:-}" in
    --linux-only) want_windows=0 ;;
    --windows-only) want_linux=0 ;;
    "") ;;
    *) echo "usage: scripts/package.sh [--linux-only | --windows-only]" >&2; exit 2 ;;
esac

version=$(sed -n 's/^project(Lumivox VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
dist=$PWD/dist
stage=$PWD/build/package
mkdir -p "$dist"
rm -rf "$stage"
mkdir -p "$stage"

linux_bundles=build/source/Lumivox_artefacts/Release
windows_bundle=build-windows/source/Lumivox_artefacts/Release/VST3/Lumivox.vst3

if [ $want_linux -eq 1 ]; then
    scripts/install-deps.sh
    scripts/build.sh --target Lumivox_VST3 Lumivox_LV2 lumivox-render lumivox-modelgen
fi
if [ $want_windows -eq 1 ]; then
    scripts/build-windows.sh --target Lumivox_VST3 lumivox-render
fi

# Copies a bundle with the permissions a package wants and its binaries stripped.
copy_bundle() {
    local from=$1 to=$2 strip=$3
    rm -rf "$to"
    mkdir -p "$(dirname "$to")"
    cp -r "$from" "$to"
    find "$to" -type d -exec chmod 0755 {} +
    find "$to" -type f -exec chmod 0644 {} +
    find "$to" -type f \( -name '*.so' -o -path '*x86_64-win/*.vst3' \) -exec "$strip" --strip-unneeded {} +
}

copy_tool() {
    install -m 0755 "$1" "$2"
    "$3" --strip-unneeded "$2"
}

# The README's pictures and the notes it links, so its links work inside an archive.
copy_readme_documents() {
    mkdir -p "$1/docs"
    install -m 0644 docs/*.md docs/*.png "$1/docs/"
}

if [ $want_linux -eq 1 ]; then
    #---------------------------------------------------------------------------------------
    # Debian package.
    root=$stage/deb
    copy_bundle "$linux_bundles/VST3/Lumivox.vst3" "$root/usr/lib/vst3/Lumivox.vst3" strip
    copy_bundle "$linux_bundles/LV2/Lumivox.lv2" "$root/usr/lib/lv2/Lumivox.lv2" strip
    mkdir -p "$root/usr/bin" "$root/usr/share/doc/lumivox" "$root/DEBIAN"
    copy_tool build/lumivox-render "$root/usr/bin/lumivox-render" strip
    copy_tool build/lumivox-modelgen "$root/usr/bin/lumivox-modelgen" strip
    install -m 0644 packaging/debian/copyright "$root/usr/share/doc/lumivox/copyright"
    date=$(git log -1 --format=%aD 2>/dev/null || date -R)
    printf 'lumivox (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- Quillfen <packages@quillfen.example>  %s\n' \
        "$version" "$version" "$date" | gzip -9n > "$root/usr/share/doc/lumivox/changelog.gz"
    chmod 0644 "$root/usr/share/doc/lumivox/changelog.gz"

    # Dependencies from the libraries the binaries link, as dpkg-shlibdeps finds them.
    shlibs=$stage/shlibs
    mkdir -p "$shlibs/debian"
    printf 'Source: lumivox\n\nPackage: lumivox\nArchitecture: amd64\n' > "$shlibs/debian/control"
    binaries=()
    while IFS= read -r -d '' f; do binaries+=("$f"); done \
        < <(find "$root/usr" -type f \( -name '*.so' -o -path '*/usr/bin/*' \) -print0)
    depends=$(cd "$shlibs" && dpkg-shlibdeps -O "${binaries[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
    size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
    sed -e "s/@VERSION@/$version/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
        packaging/debian/control.in > "$root/DEBIAN/control"
    (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums)
    chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
    deb=$dist/lumivox_${version}_amd64.deb
    dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" > /dev/null
    echo "wrote $deb"

    #---------------------------------------------------------------------------------------
    # Linux archive: the bundles for ~/.vst3 and ~/.lv2 and the tools.
    name=lumivox-$version-linux-x86_64
    tree=$stage/$name
    mkdir -p "$tree/bin"
    cp -r "$root/usr/lib/vst3/Lumivox.vst3" "$root/usr/lib/lv2/Lumivox.lv2" "$tree/"
    cp "$root/usr/bin/lumivox-render" "$root/usr/bin/lumivox-modelgen" "$tree/bin/"
    cp README.md "$tree/"
    copy_readme_documents "$tree"
    tar -C "$stage" --owner=0 --group=0 --sort=name -czf "$dist/$name.tar.gz" "$name"
    echo "wrote $dist/$name.tar.gz"
fi

if [ $want_windows -eq 1 ]; then
    #---------------------------------------------------------------------------------------
    # Windows archive and installer.
    strip=x86_64-w64-mingw32-strip
    name=lumivox-$version-windows-x64
    tree=$stage/$name
    copy_bundle "$windows_bundle" "$tree/Lumivox.vst3" "$strip"
    copy_tool build-windows/lumivox-render.exe "$tree/lumivox-render.exe" "$strip"
    sed 's/$/\r/' README.md > "$tree/README.txt"
    copy_readme_documents "$tree"
    rm -f "$dist/$name.zip"
    (cd "$stage" && zip -q -r -X "$dist/$name.zip" "$name")
    echo "wrote $dist/$name.zip"

    makensis -V2 -DVERSION="$version" -DSTAGE="$tree" -DOUTFILE="$dist/$name-setup.exe" \
        packaging/windows/lumivox.nsi
    echo "wrote $dist/$name-setup.exe"
fi
