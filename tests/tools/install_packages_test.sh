#!/usr/bin/env bash
# tools/install-packages for a user who can neither install nor use sudo: it names what is
# missing, prints the one command that installs it, and stops with status 1, installing nothing.
# Usage: install_packages_test.sh INSTALL_PACKAGES
set -uo pipefail
script=$1
list=$(mktemp)
trap 'rm -f "$list"' EXIT
printf '# a comment\ncmake\nrace-demo-test-shell|sh\nrace-demo-test-no-such-package\n' >"$list"
chmod 644 "$list"

if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  echo "skipped: this user may use sudo, and the script would install for real"
  exit 77
else
  as_user=()
fi

output=$("${as_user[@]}" "$script" "$list" 2>&1 </dev/null)
status=$?
expected="  sudo apt-get update && sudo apt-get install race-demo-test-no-such-package"
if [ $status -ne 1 ]; then
  echo "expected status 1, got $status; output:"
  echo "$output"
  exit 1
fi
if ! grep -qxF -- "$expected" <<<"$output"; then
  echo "expected the line: $expected"
  echo "got:"
  echo "$output"
  exit 1
fi
echo "ok"
