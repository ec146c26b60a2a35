#!/usr/bin/env bash
# A dependency of race-explore that cannot be found stops the configuration that ./test-all
# makes (RACE_REQUIRE_ALL, as its presets set it) and names the package; a plain
# configuration goes on without race-explore, and says so.
# Usage: missing_dependency_test.sh SOURCE_DIR
set -uo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hide=(-DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON)

# CMake wraps its messages; the checks read them as one line.
joined() { tr -s '\n ' '  '; }

output=$(cmake -S "$source" -B "$work/required" -DRACE_REQUIRE_ALL=ON "${hide[@]}" 2>&1)
status=$?
if [ $status -eq 0 ] || ! joined <<<"$output" | grep -q "cannot be built without nlohmann-json3-dev"; then
  echo "with RACE_REQUIRE_ALL the configuration did not stop naming nlohmann-json3-dev (status $status):"
  echo "$output" | tail -20
  exit 1
fi

output=$(cmake -S "$source" -B "$work/plain" "${hide[@]}" 2>&1)
status=$?
if [ $status -ne 0 ] || ! joined <<<"$output" | grep -q "it is left out"; then
  echo "a plain configuration did not go on with a warning (status $status):"
  echo "$output" | tail -20
  exit 1
fi

# A learner who asks for race-explore all the same is told what to install.
output=$(cmake --build "$work/plain" --target race-explore 2>&1)
status=$?
if [ $status -eq 0 ] || ! grep -q "race-explore cannot be built without nlohmann-json3-dev libcpp-httplib-dev nettle-dev: apt-get install" <<<"$output"; then
  echo "building race-explore without its dependencies did not name what to install (status $status):"
  echo "$output" | tail -20
  exit 1
fi
echo "ok"
