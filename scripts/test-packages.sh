#!/usr/bin/env bash
# Tests the packages in dist/ (scripts/package.sh) as a user would:
#  - the .deb passes lintian without errors, installs with its dependencies, Ardour finds the
#    VST3 in /usr/lib/vst3 and the LV2 in /usr/lib/lv2 and loads both, the installed
#    lumivox-render renders through the installed bundle, and removing the package leaves none
#    of its files;
#  - the Windows installer runs silently under Wine, the Windows renderer renders through the
#    installed bundle in Common Files\VST3 (its default), and the uninstaller leaves nothing.
# Installs the .deb on this machine for the time of the test (needs root or sudo). Runs under
# Xvfb with a window manager when there is no display. Every look-up runs in a home of the
# test's own; the Linux part runs as a user who has copies of Lumivox in ~/.vst3 and ~/.lv2,
# which it must neither find nor touch, and the user's own copies are checked unchanged.
#   scripts/test-packages.sh [--linux-only | --windows-only]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" scripts/with-window-manager.sh "$0" "$@"
fi

want_linux=1 want_windows=1
case "${1:-}" in
    --linux-only) want_windows=0 ;;
    --windows-only) want_linux=0 ;;
esac

version=$(sed -n 's/^project(Lumivox VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d "${TMPDIR:-/tmp}/lumivox-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
ok() { echo "ok   $*"; }

# readme_links_resolve LISTING: every docs/ file the README links is in the archive LISTING.
readme_links_resolve() {
    local listing=$1 target missing=()
    while IFS= read -r target; do
        [[ $listing == *"/$target"* ]] || missing+=("$target")
    done < <(grep -o 'docs/[A-Za-z0-9_.-]*' README.md | sort -u)
    [ ${#missing[@]} -eq 0 ] || { echo "missing: ${missing[*]}" >&2; return 1; }
}

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

sox -R -n -r 48000 -c 1 -b 24 "$work/input.wav" synth 0.5 pinknoise vol 0.3

# The user's own copies, as they were before the test.
user_copies() {
    local folder
    for folder in "$1/.vst3/Lumivox.vst3" "$1/.lv2/Lumivox.lv2"; do
        [ -d "$folder" ] && (cd "$folder" && find . -type f -exec sha256sum {} + | sort | sed "s|^|$folder |")
    done
    true
}
real_home=$HOME
users_copies_before=$(user_copies "$real_home")

if [ $want_linux -eq 1 ]; then
    started=$SECONDS
    deb=$PWD/dist/lumivox_${version}_amd64.deb
    tarball=dist/lumivox-$version-linux-x86_64.tar.gz
    [ -f "$tarball" ] || { echo "test-packages: $tarball is missing (scripts/package.sh)" >&2; exit 1; }
    readme_links_resolve "$(tar -tzf "$tarball")" \
        && ok "tarball holds every document the README links" || fail "tarball lacks documents the README links"
    # A user who installed Lumivox by hand (the main command does) before installing the package.
    user_home=$work/user-home
    built=build/source/Lumivox_artefacts/Release
    mkdir -p "$user_home/.vst3" "$user_home/.lv2"
    cp -r "$built/VST3/Lumivox.vst3" "$user_home/.vst3/" 2>/dev/null || mkdir -p "$user_home/.vst3/Lumivox.vst3"
    cp -r "$built/LV2/Lumivox.lv2" "$user_home/.lv2/" 2>/dev/null || mkdir -p "$user_home/.lv2/Lumivox.lv2"
    touch "$user_home/.vst3/Lumivox.vst3/user-copy" "$user_home/.lv2/Lumivox.lv2/user-copy"
    decoys_before=$(user_copies "$user_home")
    export HOME=$user_home
    [ -f "$deb" ] || { echo "test-packages: $deb is missing (scripts/package.sh)" >&2; exit 1; }

    if lintian --fail-on error --suppress-tags no-manual-page "$deb" > "$work/lintian.log" 2>&1; then
        ok "lintian: no errors ($(grep -c '^W:' "$work/lintian.log" || true) warnings)"
    else
        cat "$work/lintian.log" >&2
        fail "lintian reports errors"
    fi

    if dpkg-query -W -f='${Status}' lumivox 2>/dev/null | grep -q "install ok installed"; then
        echo "test-packages: lumivox is already installed: removing it first"
        "${sudo_cmd[@]}" dpkg -r lumivox > /dev/null
    fi
    files=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' | grep -v '/$')

    if DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$deb" > "$work/install.log" 2>&1; then
        ok ".deb installed"
        for path in /usr/lib/vst3/Lumivox.vst3/Contents/x86_64-linux/Lumivox.so /usr/lib/lv2/Lumivox.lv2/manifest.ttl \
                    /usr/bin/lumivox-render /usr/bin/lumivox-modelgen; do
            [ -e "$path" ] || fail "installed package has no $path"
        done

        # The installed LV2's Turtle is the fixed one.
        tests/daw/lv2-validate.sh /usr/lib/lv2/Lumivox.lv2 > "$work/lv2-validate.log" 2>&1 \
            && ok "the installed LV2's Turtle validates" \
            || { cat "$work/lv2-validate.log" >&2; fail "the installed LV2's Turtle does not validate"; }

        # An installed plug-in looks for its model files only in the user's folder and its own
        # bundle: it names no folder of the machine that built it.
        named=0
        for so in /usr/lib/vst3/Lumivox.vst3/Contents/x86_64-linux/Lumivox.so /usr/lib/lv2/Lumivox.lv2/libLumivox.so; do
            grep -q -a -F "$PWD" "$so" && { echo "$so names $PWD" >&2; named=1; }
        done
        [ $named -eq 0 ] && ok "the installed plug-ins name no build folder" || fail "an installed plug-in names the build folder"

        # Ardour with a home of its own, no LV2_PATH and no ~/.vst3: only the system folders.
        export DAW_DIR=$work/ardour
        mkdir -p "$DAW_DIR/home"
        (
            export HOME=$DAW_DIR/home LD_LIBRARY_PATH=/usr/lib/ardour7 ARDOUR_DATA_PATH=/usr/share/ardour7 \
                   ARDOUR_CONFIG_PATH=/etc/ardour7 ARDOUR_DLL_PATH=/usr/lib/ardour7
            unset LV2_PATH
            /usr/lib/ardour7/ardour-vst3-scanner -f /usr/lib/vst3/Lumivox.vst3 > "$work/scan.log" 2>&1
            /usr/lib/ardour7/luasession tests/packages/ardour-finds.lua > "$work/ardour.log" 2>&1
        ) || true
        grep -E '^(PLUGIN|LOADS)' "$work/ardour.log" || true
        grep -q '^PLUGIN VST3 /usr/lib/vst3/Lumivox.vst3' "$work/ardour.log" \
            && ok "Ardour finds the VST3 in /usr/lib/vst3" || fail "Ardour does not list the VST3 from /usr/lib/vst3"
        # Ardour does not say where an LV2 came from; lilv, which it finds them with, does: asked
        # in Ardour's home, so that it looks where Ardour looked.
        (export HOME=$DAW_DIR/home; unset LV2_PATH; lv2info urn:quillfen:lumivox) > "$work/lv2info.log" 2>&1 || true
        grep -q '^PLUGIN LV2' "$work/ardour.log" && grep -q 'Bundle: *file:///usr/lib/lv2/Lumivox.lv2/' "$work/lv2info.log" \
            && ok "Ardour finds the LV2 (bundle in /usr/lib/lv2)" || fail "Ardour does not list the LV2 from /usr/lib/lv2"
        for format in VST3 LV2; do
            grep -q "^LOADS $format" "$work/ardour.log" && ok "Ardour loads the $format" || fail "Ardour cannot load the $format"
        done

        # The installed tool finds the installed bundle by itself.
        if (cd "$work" && [[ "$(HOME=$DAW_DIR/home lumivox-render --list-params | sed -n 1p)" == *"(/usr/lib/vst3/Lumivox.vst3)" ]] \
                && HOME=$DAW_DIR/home lumivox-render --quiet --set pan=50 input.wav installed.wav) \
            && [ -s "$work/installed.wav" ]; then
            ok "the installed lumivox-render renders through /usr/lib/vst3/Lumivox.vst3"
        else
            fail "the installed lumivox-render cannot render"
        fi
    else
        cat "$work/install.log" >&2
        fail ".deb does not install"
    fi

    "${sudo_cmd[@]}" dpkg --purge lumivox > /dev/null 2>&1 || fail ".deb does not uninstall"
    left=0
    while IFS= read -r path; do
        [ -e "$path" ] && { echo "left behind: $path" >&2; left=1; }
    done <<< "$files"
    for folder in /usr/lib/vst3/Lumivox.vst3 /usr/lib/lv2/Lumivox.lv2 /usr/share/doc/lumivox; do
        [ -e "$folder" ] && { echo "left behind: $folder" >&2; left=1; }
    done
    [ $left -eq 0 ] && ok ".deb removed, nothing left" || fail ".deb removal left files"
    [ "$(user_copies "$user_home")" = "$decoys_before" ] \
        && ok "a user's own copies in ~/.vst3 and ~/.lv2 are neither found nor touched" \
        || fail "a user's own copies in ~/.vst3 and ~/.lv2 changed"
    export HOME=$real_home
    echo "test-packages: Linux package in $((SECONDS - started)) s"
fi

if [ $want_windows -eq 1 ]; then
    started=$SECONDS
    setup=dist/lumivox-$version-windows-x64-setup.exe
    zip=dist/lumivox-$version-windows-x64.zip
    for f in "$setup" "$zip"; do
        [ -f "$f" ] || { echo "test-packages: $f is missing (scripts/package.sh)" >&2; exit 1; }
    done
    if unzip -p "$zip" '*/Contents/x86_64-win/Lumivox.vst3' | grep -q -a -F "$PWD"; then
        fail "the Windows plug-in names the build folder"
    else
        ok "the Windows plug-in names no build folder"
    fi
    listing=$(unzip -l "$zip")
    [[ $listing == *Lumivox.vst3/Contents/x86_64-win/Lumivox.vst3* && $listing == *Lumivox.vst3/Contents/Resources/veyra_runtime_v30.bin* \
       && $listing == *lumivox-render.exe* ]] \
        && ok "zip holds the bundle and the renderer" || fail "zip lacks the bundle or the renderer"
    readme_links_resolve "$listing" \
        && ok "zip holds every document the README links" || fail "zip lacks documents the README links"

    # A Wine prefix of its own, thrown away afterwards: nothing else has been installed there.
    wine=/usr/lib/wine/wine64
    export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    "$wine" wineboot --init
    /usr/lib/wine/wineserver -w
    c=$WINEPREFIX/drive_c
    before=$(cd "$c" && find . | sort)

    if "$wine" "$setup" /S && /usr/lib/wine/wineserver -w; then
        bundle="$c/Program Files/Common Files/VST3/Lumivox.vst3"
        if [ -f "$bundle/Contents/x86_64-win/Lumivox.vst3" ] && [ -f "$bundle/Contents/Resources/veyra_runtime_v30.bin" ]; then
            ok "installer put the bundle into Common Files\\VST3"
        else
            fail "installer left no bundle in Common Files\\VST3"
        fi
        cp "$work/input.wav" "$c/input.wav"
        installed_tool="C:\\Program Files\\Lumivox\\lumivox-render.exe"
        if (cd "$c" && [[ "$("$wine" "$installed_tool" --list-params | sed -n 1p | tr -d '\r')" == *'Common Files\VST3\Lumivox.vst3)' ]] \
                && "$wine" "$installed_tool" --quiet --set pan=-50 input.wav installed.wav) \
            && [ -s "$c/installed.wav" ]; then
            ok "the installed lumivox-render.exe renders through the installed bundle"
        else
            fail "the installed lumivox-render.exe cannot render"
        fi
        rm -f "$c/input.wav" "$c/installed.wav"

        "$wine" "C:\\Program Files\\Lumivox\\uninstall.exe" /S && /usr/lib/wine/wineserver -w
        # The uninstaller copies itself away and returns at once; its copy finishes the work.
        for _ in $(seq 1 20); do
            [ -e "$c/Program Files/Lumivox" ] || break
            sleep 0.5
        done
        after=$(cd "$c" && find . | sort)
        if [ "$before" = "$after" ]; then
            ok "uninstaller left nothing"
        else
            diff <(echo "$before") <(echo "$after") | grep '^>' | grep -v -i 'temp\|/users/' >&2 \
                && fail "uninstaller left files" || ok "uninstaller left nothing (beyond Wine's own temporary files)"
        fi
        if "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumivox' > /dev/null 2>&1; then
            fail "uninstaller left its registry key"
        fi
    else
        fail "the installer failed under Wine"
    fi
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    echo "test-packages: Windows installer in $((SECONDS - started)) s"
fi

[ "$(user_copies "$real_home")" = "$users_copies_before" ] || fail "the user's own ~/.vst3 or ~/.lv2 copies changed"

if [ "$failures" -gt 0 ]; then
    echo "test-packages: $failures failure(s)" >&2
    exit 1
fi
echo "test-packages: all passed"
