# shellcheck shell=bash
# A home of its own for Ardour 7 (Debian's luasession), with the bundle where Ardour looks for
# it, sourced by the DAW scripts.

# ardour_home WORK FORMAT BUNDLE [LV2_PATH_AFTER]: exports what Debian's ardour7 wrappers set and
# HOME=WORK/home, copies the bundle into it and, for the VST3, has Ardour scan it. LV2_PATH_AFTER
# is searched after the home's LV2 folder. Returns non-zero when the scanner refuses the bundle
# or the format is unknown.
ardour_home() {
    local work=$1 format=$2 bundle=$3 lv2_after=${4:-}
    export HOME=$work/home
    export LD_LIBRARY_PATH=/usr/lib/ardour7
    export ARDOUR_DATA_PATH=/usr/share/ardour7
    export ARDOUR_CONFIG_PATH=/etc/ardour7
    export ARDOUR_DLL_PATH=/usr/lib/ardour7
    export VAMP_PATH=/usr/lib/ardour7/vamp
    mkdir -p "$HOME"

    case $format in
        VST3)
            mkdir -p "$HOME/.vst3"
            cp -r "$bundle" "$HOME/.vst3/Lumivox.vst3"
            # Ardour loads only what it has scanned, and takes a cache older than the binary as stale.
            sleep 1.1
            /usr/lib/ardour7/ardour-vst3-scanner -f "$HOME/.vst3/Lumivox.vst3" >"$work/scan.log" 2>&1
            grep -q "Found Plugin: Lumivox" "$work/scan.log" \
                || { cat "$work/scan.log"; echo "FAIL: the VST3 scanner refused the bundle"; return 1; }
            ;;
        LV2)
            mkdir -p "$HOME/.lv2"
            cp -r "$bundle" "$HOME/.lv2/Lumivox.lv2"
            export LV2_PATH=$HOME/.lv2${lv2_after:+:$lv2_after}
            ;;
        *)
            echo "unknown format $format"
            return 2
            ;;
    esac
}
