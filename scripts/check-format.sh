#!/usr/bin/env bash
# Checks every tracked C++ file against .clang-format and lists those that differ.
#
#   scripts/check-format.sh         exits 1 if any file differs
#   scripts/check-format.sh --fix   formats the differing files in place
#
# CLANG_FORMAT names the binary; it must be clang-format 14, since other major versions lay out
# the same code differently and the check would flip with whoever ran it.
set -euo pipefail
cd "$(dirname "$0")/.."

required_major=14
fix=0
case "${1:-}" in
    "") ;;
    --fix) fix=1 ;;
    -h | --help)
        sed -n '2,8s/^# \{0,1\}//p' "$0"
        exit 0
        ;;
    *)
        echo "check-format: unknown option '$1' (try --help)" >&2
        exit 2
        ;;
esac

if [ -n "${CLANG_FORMAT:-}" ]; then
    formatter=$CLANG_FORMAT
elif command -v clang-format-$required_major >/dev/null 2>&1; then
    formatter=clang-format-$required_major
else
    formatter=clang-format
fi
if ! command -v "$formatter" >/dev/null 2>&1; then
    echo "check-format: $formatter not found; install clang-format-$required_major (scripts/install-deps.sh)" >&2
    exit 2
fi
version=$("$formatter" --version 2>/dev/null || true)
major=$(sed -n 's/.*clang-format version \([0-9]*\).*/\1/p' <<<"$version")
if [ "$major" != "$required_major" ]; then
    echo "check-format: $formatter is '${version:-unknown}', not clang-format $required_major" >&2
    exit 2
fi

config=$PWD/.clang-format
[ -f "$config" ] || { echo "check-format: no .clang-format in $PWD" >&2; exit 2; }

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.hpp' '*.cc' '*.cxx' '*.c' '*.mm' '*.inl')
if [ ${#files[@]} -eq 0 ]; then
    echo "check-format: no tracked C++ files found; nothing was checked" >&2
    exit 2
fi

formatted=$(mktemp)
trap 'rm -f "$formatted"' EXIT
differing=()
for f in "${files[@]}"; do
    # A file clang-format cannot read is an error, not a file that differs.
    if ! "$formatter" --style="file:$config" "$f" >"$formatted"; then
        echo "check-format: $formatter failed on $f" >&2
        exit 2
    fi
    cmp -s "$formatted" "$f" || differing+=("$f")
done

if [ ${#differing[@]} -eq 0 ]; then
    echo "check-format: ${#files[@]} files match .clang-format (clang-format $major)"
    exit 0
fi

if [ $fix -eq 1 ]; then
    "$formatter" --style="file:$config" -i "${differing[@]}"
    printf '  formatted %s\n' "${differing[@]}"
    # A layout clang-format would change again on a second pass would fail the next check.
    unsettled=()
    for f in "${differing[@]}"; do
        "$formatter" --style="file:$config" "$f" >"$formatted"
        cmp -s "$formatted" "$f" || unsettled+=("$f")
    done
    if [ ${#unsettled[@]} -gt 0 ]; then
        printf '  still differs: %s\n' "${unsettled[@]}"
        echo "check-format: ${#unsettled[@]} files change again when formatted twice; fix them by hand" >&2
        exit 1
    fi
    echo "check-format: formatted ${#differing[@]} of ${#files[@]} files"
    exit 0
fi

printf '  %s\n' "${differing[@]}"
echo "check-format: ${#differing[@]} of ${#files[@]} files differ from .clang-format;" \
    "run scripts/check-format.sh --fix to format them" >&2
exit 1
