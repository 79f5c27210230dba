#!/usr/bin/env bash
# Checks that every C and C++ source and header in git is formatted as the repository's
# .clang-format says, with Debian's clang-format (installed when missing). Lists the files that
# differ and the command that formats them, and then exits with status 1; 0 when all agree.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/install-packages.sh" clang-format

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check-format.sh: $root is not a git working tree; the files checked are those in git" >&2
  exit 2
fi
[ -f .clang-format ] || { echo "check-format.sh: $root/.clang-format is missing" >&2; exit 2; }

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.c')
formatted="$(mktemp)"
trap 'rm -f "$formatted"' EXIT
differ=()
checked=0
for file in "${files[@]}"; do
  # A file deleted in the working tree but still in git's index has nothing to check.
  [ -f "$file" ] || continue
  if ! clang-format --style=file "$file" > "$formatted"; then
    echo "check-format.sh: clang-format cannot read $file" >&2
    exit 2
  fi
  cmp -s "$formatted" "$file" || differ+=("$file")
  checked=$((checked + 1))
done

version="$(clang-format --version)"
if ((${#differ[@]} == 0)); then
  echo "All $checked C and C++ files are formatted as .clang-format says ($version)."
  exit 0
fi
{
  echo "${#differ[@]} of $checked C and C++ files are not formatted as .clang-format says ($version):"
  printf '  %s\n' "${differ[@]}"
  echo "Format them in $root with:"
  echo "  clang-format -i ${differ[*]}"
} >&2
exit 1
