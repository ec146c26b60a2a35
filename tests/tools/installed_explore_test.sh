#!/usr/bin/env bash
# race-explore installed with cmake --install needs neither its source nor its build folder: a
# copy of the project is built (Release, race-explore and what it runs only), installed into
# a prefix of its own and packaged with cpack -G DEB; both copies are removed, then the
# installed race-explore builds and explores race-demo's workers and a learner's file, builds
# the real programs from that file, and reads the installed lessons.
# Usage: installed_explore_test.sh SOURCE_DIR VERSION
set -uo pipefail
source=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# fail MESSAGE [OUTPUT]: says what went wrong, with the end of what the step printed.
fail() {
  echo "$1"
  if [ $# -gt 1 ]; then tail -25 <<<"$2"; fi
  exit 1
}

mkdir "$work/source" "$work/learner"
tar -C "$source" --exclude='./build*' --exclude=./.git --exclude=node_modules -cf - . |
  tar -C "$work/source" -xf - || fail "cannot copy $source"
cp "$source/lessons/lock-held.cpp" "$work/learner/mine.cpp" || fail "cannot copy a lesson"
# A lesson for each worker file course.txt names, after race-demo's own.
lessons=$((1 + $(grep -cvE '^[[:space:]]*(#|$)' "$source/lessons/course.txt")))

# The package is made of what is built, without cpack building every other target first.
output=$(cmake -S "$work/source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DRACE_REQUIRE_ALL=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON 2>&1) ||
  fail "the copy did not configure:" "$output"
output=$(cmake --build "$work/build" --target race-explore -j "$(nproc)" 2>&1) ||
  fail "race-explore did not build:" "$output"
output=$(cmake --install "$work/build" --prefix "$work/prefix" 2>&1) ||
  fail "cmake --install failed:" "$output"

if command -v dpkg-deb >/dev/null; then
  output=$(cd "$work/build" && cpack -G DEB -B "$work/package" 2>&1) ||
    fail "cpack -G DEB failed:" "$output"
  packages=("$work"/package/*.deb)
  [ -f "${packages[0]}" ] || fail "cpack -G DEB made no .deb:" "$output"
  depends=$(dpkg-deb -f "${packages[0]}" Depends)
  for needed in 'g\+\+-[0-9]+' binutils 'libc6' 'libstdc\+\+6' 'libnettle[0-9]+'; do
    grep -qE "(^|, )$needed( |,|$)" <<<"$depends" ||
      fail "the package's Depends names no $needed: $depends"
  done
  contents=$(dpkg-deb -c "${packages[0]}")
  for path in bin/race-explore bin/race-demo bin/race-demo-noisy bin/race-demo-gated \
    lib/race-explore/include/workers.h lib/race-explore/worker-library/string_instance.cpp.o \
    share/race-explore/lessons/course.txt; do
    grep -qE " \./usr/$path\$" <<<"$contents" || fail "the package holds no /usr/$path:" "$contents"
  done
else
  echo "dpkg-deb is missing: the Debian package is not checked (apt-get install dpkg)"
fi

rm -rf "$work/source" "$work/build"
if [ -e "$work/source" ] || [ -e "$work/build" ]; then fail "cannot remove the copies"; fi
export XDG_CACHE_HOME="$work/cache"
explore=$work/prefix/bin/race-explore
cd "$work/learner" || exit 1

# run EXPECTED ARGUMENT...: the installed race-explore ends with status 0 and prints a line
# that holds EXPECTED (a fixed string).
run() {
  local expected=$1
  shift
  local said
  said=$("$explore" "$@" 2>&1)
  local status=$?
  [ $status -eq 0 ] || fail "race-explore $* ended with status $status:" "$said"
  grep -qF -- "$expected" <<<"$said" || fail "race-explore $* printed no \"$expected\":" "$said"
}

run "race-explore $version" --version
run "38 distinct blocks; the most preemptions any of them needs is 4" --threads 2
run "Every block seen is in the catalogue" --observe 3
run "16 distinct blocks; the most preemptions any of them needs is 2" --workers mine.cpp
run "Every block seen is in the catalogue of 16 blocks" --workers mine.cpp --observe 3
run "Every block seen is in the catalogue of 16 blocks" --workers mine.cpp --observe 3 --noise
run "The real threads did exactly what the simulation does" --workers mine.cpp --replay \
  "1*8 2*5 1" --real
run "$lessons lessons" --html "$work/race.html"
echo "ok"
