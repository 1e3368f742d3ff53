#!/bin/sh
# A second build for the reproducibility checks: copies the sources of
# BUILD-DIR's build (tracked and new files, so that every file's time is
# another) into WORK/sources, configures them with the first build's type,
# sanitizer choice and commit time, its build folder where the first stands
# to its sources (Qt's generated files name the sources from there), and
# builds the programs alone. Prints the new build folder; exit 77 when the
# sources are not a git checkout.
#   build-again.sh BUILD-DIR WORK [CMAKE-ARGS...]
set -eu
build=$(cd "$1" && pwd)
work=$2
shift 2
from() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
src=$(from CMAKE_HOME_DIRECTORY)
git -C "$src" rev-parse --show-toplevel >/dev/null 2>&1 || exit 77
mkdir -p "$work/sources"
(cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf - --no-recursion) |
    tar -xf - -C "$work/sources"
again="$work/sources/$(realpath --relative-to="$src" "$build")"
SOURCE_DATE_EPOCH=$(from SETTINGTOOL_SOURCE_DATE_EPOCH) cmake -S "$work/sources" -B "$again" \
    -DCMAKE_BUILD_TYPE="$(from CMAKE_BUILD_TYPE)" -DSETTINGTOOL_SANITIZE="$(from SETTINGTOOL_SANITIZE)" \
    -DSETTINGTOOL_TESTS=OFF "$@" >/dev/null
cmake --build "$again" -j"$(nproc)" >/dev/null
echo "$again"
