#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a person gets there: the installed
# corvane-run measures the installed Brennix, the installed tester renders a label with the
# installed renderer and keeps its own files out of the prefix, the mapping database builds from
# the installed seed, and the desktop entry, icons and manual pages are in place. Then the prefix
# is moved and the programs are run again from the new place.
#
#   install_test.sh CMAKE BUILD_DIR BINDIR LIBDIR DATADIR SHAREDIR MANDIR   (folders relative)
set -euo pipefail

cmake="$1" build="$2" bindir="$3" libdir="$4" datadir="$5" sharedir="$6" mandir="$7"

work="$(mktemp -d "${TMPDIR:-/tmp}/corvane-install.XXXXXX")"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The user's own folders, so that nothing of the person running the tests is read or written.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run" ODBCSYSINI="$work/odbc" ODBCINI="$work/odbc/user-odbc.ini"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$ODBCSYSINI"
chmod 700 "$XDG_RUNTIME_DIR"
: > "$ODBCSYSINI/odbc.ini"; : > "$ODBCSYSINI/odbcinst.ini"; : > "$ODBCINI"

"$cmake" --install "$build" --prefix "$work/first" > "$work/install.log" ||
  fail "cmake --install: $(cat "$work/install.log")"

# A PNG's width and height from its header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d\n", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }

check_prefix() {
  local prefix="$1" bin="$1/$bindir" data="$1/$datadir"

  for program in TestCorvane corvane-run Brennix zpl2png corvane-mapping-db; do
    [ -x "$bin/$program" ] || fail "$bin/$program is not installed"
  done
  for file in sample.msg labels/demo_label.zpl mapping/di_map.sql; do
    [ -f "$data/$file" ] || fail "$data/$file is not installed"
  done
  [ -f "$prefix/include/tessaro/tessaro.h" ] || fail "the renderer's header is not installed"
  [ -f "$prefix/$libdir/libtessaro.so" ] || fail "the renderer library is not installed"
  # The installed programs look for libraries in the prefix, never in the build folder.
  for program in TestCorvane corvane-run Brennix zpl2png; do
    runpath="$(readelf -d "$bin/$program" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')"
    case "$runpath" in
      *"$build"*) fail "$program still searches the build folder: $runpath" ;;
    esac
  done

  # The installed runner against the installed demo server, on a free loopback port.
  "$bin/Brennix" --port 0 --control "$work/endpoint" --quiet > "$work/server.out" &
  server_pid=$!
  port=""
  for _ in $(seq 100); do
    port="$(sed -n '1s/.*:\([0-9]*\)$/\1/p' "$work/server.out")"
    [ -n "$port" ] && break
    kill -0 "$server_pid" 2>/dev/null || fail "the installed Brennix did not start"
    sleep 0.05
  done
  [ -n "$port" ] || fail "the installed Brennix did not say where it listens"
  # The sample's one request of an unknown type (1 in 8) is answered with error 502.
  status=0
  "$bin/corvane-run" --host 127.0.0.1 --port "$port" --users 2 --iterations 3 --no-progress \
    --max-errors 13 --jsonl "$work/rows.jsonl" "$data/sample.msg" > "$work/run.out" 2>&1 ||
    status=$?
  [ "$status" -eq 0 ] || fail "corvane-run ended with $status: $(cat "$work/run.out")"
  requests="$(grep -c '|' "$data/sample.msg")"
  rows="$(grep -c '"status"' "$work/rows.jsonl" || true)"
  [ "$rows" -eq $((requests * 6)) ] || fail "$rows results rows, expected $((requests * 6))"
  unanswered="$(grep -c '"error_code":""' "$work/rows.jsonl" || true)"
  [ "$unanswered" -eq 0 ] || fail "$unanswered requests were not answered"
  grep -q '"response":"[^"]*LabelData|^XA' "$work/rows.jsonl" || fail "no label came back"
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""

  # The installed tester renders a label with the installed renderer, without a window.
  rm -f "$work/label.png"
  "$bin/TestCorvane" --render-label "$data/labels/demo_label.zpl" "$work/label.png" \
    > "$work/render.out" 2>&1 || fail "the label was not rendered: $(cat "$work/render.out")"
  renderer="$(sed -n 's/^rendered with //p' "$work/render.out")"
  [ "$(readlink -f "$renderer")" = "$(readlink -f "$prefix/$libdir/libtessaro.so")" ] ||
    fail "the label was rendered by '$renderer', not the prefix's library"
  [ "$(od -An -tx1 -N8 "$work/label.png" | tr -d ' ')" = 89504e470d0a1a0a ] ||
    fail "the label is no PNG image"
  [ "$(png_size "$work/label.png")" = 812x1218 ] ||
    fail "the label is $(png_size "$work/label.png") dots, expected 4 x 6 inches (812x1218)"

  # Without its library the prefix's tester says so (or takes one the system has, never a file
  # of the prefix).
  mv "$prefix/$libdir/libtessaro.so" "$work/set-aside.so"
  status=0
  "$bin/TestCorvane" --render-label "$data/labels/demo_label.zpl" "$work/none.png" \
    > "$work/render.out" 2>&1 || status=$?
  mv "$work/set-aside.so" "$prefix/$libdir/libtessaro.so"
  if [ "$status" -eq 0 ]; then
    case "$(sed -n 's/^rendered with //p' "$work/render.out")" in
      "$prefix"/*) fail "rendered with a library the prefix no longer has" ;;
    esac
  else
    grep -q "libtessaro.so could not be loaded." "$work/render.out" ||
      fail "a missing library was not reported: $(cat "$work/render.out")"
  fi

  # The window writes its tips into the user's data folder, not into the prefix.
  rm -rf "$XDG_DATA_HOME/TestCorvane"
  QT_QPA_PLATFORM=offscreen "$bin/TestCorvane" > "$work/window.out" 2>&1 &
  window_pid=$!
  for _ in $(seq 200); do
    [ -f "$XDG_DATA_HOME/TestCorvane/ToolTips.txt" ] && break
    kill -0 "$window_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$window_pid" 2>/dev/null || true
  wait "$window_pid" 2>/dev/null || true
  [ -s "$XDG_DATA_HOME/TestCorvane/ToolTips.txt" ] ||
    fail "the tips file is not in the user's data folder: $(cat "$work/window.out")"
  [ ! -e "$bin/ToolTips.txt" ] || fail "the tester wrote its tips file into the prefix"

  # The mapping database, built from the installed seed into the user's data folder.
  rm -rf "$XDG_DATA_HOME/corvane-stress-tester"
  : > "$ODBCINI"
  "$bin/corvane-mapping-db" > "$work/mapping.out" 2> "$work/mapping.err" ||
    fail "corvane-mapping-db: $(cat "$work/mapping.err")"
  database="$XDG_DATA_HOME/corvane-stress-tester/mapping/didb.sqlite"
  grep -qx "export ODBCINI=$XDG_DATA_HOME/corvane-stress-tester/mapping/odbc.ini" "$work/mapping.out" ||
    fail "corvane-mapping-db printed: $(cat "$work/mapping.out")"
  [ "$(sqlite3 "$database" 'SELECT COUNT(*) > 0 FROM di_map')" = 1 ] ||
    fail "the mapping database has no rows"
  # For a tester started from the menu: "didb" in the user's ODBC configuration ($ODBCINI here).
  "$bin/corvane-mapping-db" --user-dsn > "$work/mapping.out" 2> "$work/mapping.err" ||
    fail "corvane-mapping-db --user-dsn: $(cat "$work/mapping.err")"
  [ ! -s "$work/mapping.out" ] || fail "corvane-mapping-db --user-dsn printed: $(cat "$work/mapping.out")"
  grep -qx "Database *= *$database" "$ODBCINI" ||
    fail "didb was not added to the user's ODBC configuration: $(cat "$ODBCINI")"

  # The desktop entry, the icons and the manual pages.
  desktop-file-validate "$prefix/$sharedir/applications/corvane-stress-tester.desktop" ||
    fail "the desktop entry is not valid"
  grep -q 'pattern="\*\.msg"' "$prefix/$sharedir/mime/packages/corvane-stress-tester.xml" ||
    fail "the type of request files is not installed"
  [ -f "$prefix/$sharedir/icons/hicolor/scalable/apps/corvane-stress-tester.svg" ] ||
    fail "the scalable icon is not installed"
  for size in 16 32 48 64 128 256; do
    icon="$prefix/$sharedir/icons/hicolor/${size}x${size}/apps/corvane-stress-tester.png"
    [ -f "$icon" ] || fail "the ${size}x${size} icon is not installed"
    [ "$(png_size "$icon")" = "${size}x${size}" ] || fail "$icon is $(png_size "$icon")"
  done
  for page in TestCorvane corvane-run Brennix zpl2png corvane-mapping-db; do
    file="$prefix/$mandir/man1/$page.1.gz"
    [ -f "$file" ] || fail "no manual page for $page"
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "the manual page of $page: $warnings"
  done
  grep -q -- '--max-errors' <(gzip -dc "$prefix/$mandir/man1/corvane-run.1.gz") ||
    fail "corvane-run's manual page lacks its options"
  grep -q -- 'max\\-memory' <(gzip -dc "$prefix/$mandir/man1/Brennix.1.gz") ||
    fail "Brennix's manual page lacks its options"
}

check_prefix "$work/first"
mkdir -p "$work/moved"
mv "$work/first" "$work/moved/prefix"
check_prefix "$work/moved/prefix"
echo "installed and moved prefix: all checks passed"
