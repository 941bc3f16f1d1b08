#!/usr/bin/env bash
# scripts/check-format.sh on a small repository of its own: it lists and fails on a misformatted
# file, --fix leaves nothing to report, and it refuses to pass when it checked nothing or when the
# formatter is another major version.
#
#   tests/check-format-test.sh <source folder>
set -uo pipefail
source_folder=${1:?source folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/out

fail() { echo "FAIL: $*"; cat "$out"; exit 1; }

command -v clang-format-14 >/dev/null 2>&1 || command -v clang-format >/dev/null 2>&1 || {
    echo "FAIL: no clang-format (scripts/install-deps.sh installs it)"
    exit 1
}

repo=$work/repo
mkdir -p "$repo/scripts" "$repo/source"
cp "$source_folder/.clang-format" "$repo/"
cp "$source_folder/scripts/check-format.sh" "$repo/scripts/"
git -C "$repo" init -q
check() { "$repo/scripts/check-format.sh" "$@" >"$out" 2>&1; }

# Nothing tracked: no success.
check
[ $? -eq 2 ] || fail "an empty repository passes"

printf 'int twice (int x)\n{\n    return 2 * x;\n}\n' >"$repo/source/Good.cpp"
printf 'int half(int x) {\n  return x/2;\n}\n' >"$repo/source/Bad.h"
# Untracked files are not the project's.
printf 'int untracked(int x){return x;}\n' >"$repo/source/Scratch.cpp"
git -C "$repo" add source/Good.cpp source/Bad.h
git -C "$repo" -c user.name=test -c user.email=test@localhost commit -qm files

check
[ $? -eq 1 ] || fail "a misformatted file passes"
grep -q 'source/Bad.h' "$out" || fail "the misformatted file is not listed"
grep -q 'source/Good.cpp\|Scratch.cpp' "$out" && fail "a formatted or untracked file is listed"
grep -q -- '--fix' "$out" || fail "no hint to --fix"

check --fix
[ $? -eq 0 ] || fail "--fix fails"
grep -q '^int half (int x)$' "$repo/source/Bad.h" || fail "--fix left Bad.h unformatted: $(cat "$repo/source/Bad.h")"
grep -q 'untracked(int x)' "$repo/source/Scratch.cpp" || fail "--fix touched an untracked file"
check
[ $? -eq 0 ] || fail "still differs after --fix"

# A formatter of another major version, or none at all, is refused rather than trusted.
printf '#!/bin/sh\necho "Debian clang-format version 15.0.6"\ncat "$2" 2>/dev/null\n' >"$work/clang-format-15"
chmod +x "$work/clang-format-15"
CLANG_FORMAT=$work/clang-format-15 check
[ $? -eq 2 ] || fail "clang-format 15 is accepted"
CLANG_FORMAT=$work/no-such-formatter check
[ $? -eq 2 ] || fail "a missing formatter is accepted"

# A formatter that fails on a file is an error, not a pass.
printf '#!/bin/sh\n[ "$1" = --version ] && { echo "clang-format version 14.0.6"; exit 0; }\nexit 1\n' >"$work/broken-14"
chmod +x "$work/broken-14"
CLANG_FORMAT=$work/broken-14 check
[ $? -eq 2 ] || fail "a failing formatter passes"

check --bogus
[ $? -eq 2 ] || fail "an unknown option is not a usage error"

echo "PASS"
