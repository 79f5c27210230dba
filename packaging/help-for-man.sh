#!/bin/sh
# Runs PROGRAM with the remaining arguments and passes on what it prints, with the lines that
# continue its "Usage:" line joined to it, since help2man takes only that one line as the synopsis.
#   help-for-man.sh PROGRAM --help
program="$1"
shift
"$program" "$@" | awk '
  usage && /^[ \t]+[^ \t]/ { sub(/^[ \t]+/, " "); line = line $0; next }
  usage { print line; usage = 0 }
  /^Usage:/ { line = $0; usage = 1; next }
  { print }
  END { if (usage) print line }'
