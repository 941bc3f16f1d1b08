#!/usr/bin/env bash
# The plug-in binaries name neither the source nor the build folder: an installed plug-in must
# not look for model files in a developer's build.
#
#   tests/no-build-path.sh <source folder> <build folder> <binary>...
set -uo pipefail
source_folder=${1:?source folder}
build_folder=${2:?build folder}
shift 2

status=0
for binary in "$@"; do
    [ -f "$binary" ] || { echo "FAIL: no binary $binary"; status=1; continue; }
    for folder in "$build_folder" "$source_folder"; do
        count=$(grep -c -a -F -- "$folder" "$binary")
        if [ "$count" -ne 0 ]; then
            echo "FAIL: $binary names $folder ($count lines)"
            grep -a -o -F -- "$folder" "$binary" | head -3
            status=1
        fi
    done
done
[ $status -eq 0 ] && echo "no build or source path in $*"
exit $status
