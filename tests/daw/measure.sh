# shellcheck shell=bash
# Level measures with sox, sourced by the DAW tests. Silence reads as -999 dB.

# level_db FILE CHANNEL rms|peak [SOX EFFECT...]
level_db() {
    local file=$1 channel=$2 key="RMS lev dB"
    [ "$3" = peak ] && key="Pk lev dB"
    shift 3
    sox -V1 "$file" -n remix "$channel" "$@" stats 2>&1 | awk -v key="$key" '
        index($0, key) == 1 { v = $NF; if (v == "-inf") v = -999; print v; found = 1 }
        END { if (!found) print "nan" }'
}

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# check WHAT EXPRESSION: an awk condition over the numbers given as a=... b=...
check() {
    local what=$1 condition=$2
    shift 2
    if ! awk "$@" "BEGIN { exit !($condition) }" </dev/null; then
        local values=${*//-v /}
        fail "$what ($values)"
    fi
}

# check_image FILE SIDE MARGIN: SIDE is right, left or centre, judged above 1.5 kHz where level
# differences between the ears carry the direction (pink noise puts most of its energy below,
# where a short take's level difference swings with the noise); both channels must be alive.
check_image() {
    local file=$1 side=$2 margin=$3
    local fullL fullR l r
    fullL=$(level_db "$file" 1 rms)
    fullR=$(level_db "$file" 2 rms)
    check "$(basename "$file"): both channels alive" 'l > -60 && r > -60' -v l="$fullL" -v r="$fullR"
    l=$(level_db "$file" 1 rms highpass 1500)
    r=$(level_db "$file" 2 rms highpass 1500)
    printf '  %-34s L %8s dB  R %8s dB   above 1.5 kHz: L %8s dB  R %8s dB\n' "$(basename "$file")" "$fullL" "$fullR" "$l" "$r"
    case $side in
        right)  check "$(basename "$file"): right louder by $margin dB" 'r - l >= m' -v l="$l" -v r="$r" -v m="$margin" ;;
        left)   check "$(basename "$file"): left louder by $margin dB" 'l - r >= m' -v l="$l" -v r="$r" -v m="$margin" ;;
        centre) check "$(basename "$file"): centred within $margin dB" 'l - r <= m && r - l <= m' -v l="$l" -v r="$r" -v m="$margin" ;;
    esac
}

# check_silent FILE: digital silence on both channels.
check_silent() {
    local l r
    l=$(level_db "$1" 1 peak)
    r=$(level_db "$1" 2 peak)
    printf '  %-34s peak L %8s dB  R %8s dB\n' "$(basename "$1")" "$l" "$r"
    check "$(basename "$1"): silent" 'l == -999 && r == -999' -v l="$l" -v r="$r"
}

# check_alive FILE: both channels carry signal.
check_alive() {
    local l r
    l=$(level_db "$1" 1 rms)
    r=$(level_db "$1" 2 rms)
    printf '  %-34s L %8s dB  R %8s dB\n' "$(basename "$1")" "$l" "$r"
    check "$(basename "$1"): both channels carry signal" 'l > -60 && r > -60' -v l="$l" -v r="$r"
}

# check_same_level A B TOLERANCE: the two files have the same levels channel by channel.
check_same_level() {
    local c a b
    for c in 1 2; do
        a=$(level_db "$1" $c rms)
        b=$(level_db "$2" $c rms)
        check "$(basename "$1") and $(basename "$2") channel $c within $3 dB" \
              'a - b <= t && b - a <= t' -v a="$a" -v b="$b" -v t="$3"
    done
}
