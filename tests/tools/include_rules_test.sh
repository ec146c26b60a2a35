#!/usr/bin/env bash
# Includes are written from the source root, and a module's internal headers are included only
# by the module itself and by tests. The exceptions are src/ and the worker files: race-explore
# builds them against a flat folder of installed headers, so they include their siblings.
# Usage: include_rules_test.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 2
# Folder whose headers are internal, and the folder that alone may include them (with tests/).
internal=("explore/search/tables explore/search" "explore/search/threads explore/search")
failures=0
while IFS= read -r file; do
  case $file in src/* | lessons/* | tests/explore/variants/*) continue ;; esac
  while IFS= read -r included; do
    if [ ! -f "$included" ]; then
      echo "$file: #include \"$included\" does not name a file from the source root"
      failures=$((failures + 1))
      continue
    fi
    for rule in "${internal[@]}"; do
      read -r folder owner <<<"$rule"
      case $included in "$folder"/*)
        case $file in "$owner"/* | tests/*) ;; *)
          echo "$file: includes $included, internal to $owner"
          failures=$((failures + 1)) ;;
        esac ;;
      esac
    done
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files '*.h' '*.cpp' '*.inc' '*.S' '*.c' 2>/dev/null || find . -name '*.[hcS]*' -printf '%P\n')
[ $failures -eq 0 ] || { echo "$failures include(s) break the rules above"; exit 1; }
