#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a person gets there: the installed
# corvane-run measures the installed Brennix, the installed zpl2png renders the demo label, and
# with the window the installed tester renders a label with the installed renderer and keeps its
# own files out of the prefix, the mapping database builds from the installed seed, and the
# desktop entry, icons and manual pages are in place; without the window none of the window's
# files is there. Then the prefix is moved and the programs are run again from the new place.
#
# Then the build's Debian packages (cpack into a temporary folder): corvane-load-host, and with the
# window corvane-stress-tester beside it, nothing else. Together they hold what the install holds,
# no file twice; each has its documents, and every library its programs link comes from the
# package itself or from one it depends on. corvane-load-host has no Qt among its dependencies
# and, with Open MPI, depends on openmpi-bin; corvane-stress-tester depends on corvane-load-host
# of its own version. The load host's package, unpacked alone, passes the checks of an install
# without the window, and both packages unpacked together those of an install with it.
#
#   install_test.sh CMAKE CPACK BUILD_DIR BINDIR LIBDIR DATADIR SHAREDIR MANDIR VERSION WINDOW MPI
#   (folders relative to the prefix; WINDOW and MPI are 1 or 0, as the build was configured)
set -euo pipefail

cmake="$1" cpack="$2" build="$3" bindir="$4" libdir="$5" datadir="$6" sharedir="$7" mandir="$8"
version="$9" window="${10}" mpi="${11}"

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

# What a load host gets: the headless programs, the renderer and their data and manual pages.
check_load_host() {
  local prefix="$1" bin="$1/$bindir" data="$1/$datadir"

  for program in corvane-run Brennix zpl2png; do
    [ -x "$bin/$program" ] || fail "$bin/$program is not installed"
  done
  for file in sample.msg labels/demo_label.zpl; do
    [ -f "$data/$file" ] || fail "$data/$file is not installed"
  done
  [ -f "$prefix/include/tessaro/tessaro.h" ] || fail "the renderer's header is not installed"
  [ -f "$prefix/$libdir/libtessaro.so" ] || fail "the renderer library is not installed"
  # The installed programs look for libraries in the prefix, never in the build folder.
  for program in corvane-run Brennix zpl2png; do
    check_runpath "$bin/$program"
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

  # The installed zpl2png renders the installed demo label.
  rm -f "$work/label.png"
  "$bin/zpl2png" "$data/labels/demo_label.zpl" "$work/label.png" > "$work/render.out" 2>&1 ||
    fail "zpl2png did not render the label: $(cat "$work/render.out")"
  check_label "$work/label.png"

  check_man_pages "$prefix" corvane-run Brennix zpl2png
  grep -q -- '--max-errors' <(gzip -dc "$prefix/$mandir/man1/corvane-run.1.gz") ||
    fail "corvane-run's manual page lacks its options"
  grep -q -- 'max\\-memory' <(gzip -dc "$prefix/$mandir/man1/Brennix.1.gz") ||
    fail "Brennix's manual page lacks its options"
}

# What the window adds: the tester, the mapping database, the desktop entry, icons and type of
# request files, and their manual pages.
check_window() {
  local prefix="$1" bin="$1/$bindir" data="$1/$datadir"

  for program in TestCorvane corvane-mapping-db; do
    [ -x "$bin/$program" ] || fail "$bin/$program is not installed"
  done
  [ -f "$data/mapping/di_map.sql" ] || fail "$data/mapping/di_map.sql is not installed"
  check_runpath "$bin/TestCorvane"

  # The installed tester renders a label with the installed renderer, without a window.
  rm -f "$work/label.png"
  "$bin/TestCorvane" --render-label "$data/labels/demo_label.zpl" "$work/label.png" \
    > "$work/render.out" 2>&1 || fail "the label was not rendered: $(cat "$work/render.out")"
  renderer="$(sed -n 's/^rendered with //p' "$work/render.out")"
  [ "$(readlink -f "$renderer")" = "$(readlink -f "$prefix/$libdir/libtessaro.so")" ] ||
    fail "the label was rendered by '$renderer', not the prefix's library"
  check_label "$work/label.png"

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
  check_man_pages "$prefix" TestCorvane corvane-mapping-db
}

# Without the window, nothing of the window's is there.
check_no_window() {
  local prefix="$1" file
  for file in "$bindir/TestCorvane" "$bindir/corvane-mapping-db" "$datadir/mapping" \
    "$sharedir/applications" "$sharedir/mime" "$sharedir/icons" \
    "$mandir/man1/TestCorvane.1.gz" "$mandir/man1/corvane-mapping-db.1.gz"; do
    [ ! -e "$prefix/$file" ] || fail "$prefix/$file is there without the window"
  done
}

check_runpath() {
  local runpath
  runpath="$(readelf -d "$1" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')"
  case "$runpath" in
    *"$build"*) fail "${1##*/} still searches the build folder: $runpath" ;;
  esac
}

# The demo label, rendered: a PNG image of 4 x 6 inches.
check_label() {
  [ "$(od -An -tx1 -N8 "$1" | tr -d ' ')" = 89504e470d0a1a0a ] || fail "the label is no PNG image"
  [ "$(png_size "$1")" = 812x1218 ] ||
    fail "the label is $(png_size "$1") dots, expected 4 x 6 inches (812x1218)"
}

check_man_pages() {
  local prefix="$1" page file warnings
  shift
  for page in "$@"; do
    file="$prefix/$mandir/man1/$page.1.gz"
    [ -f "$file" ] || fail "no manual page for $page"
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "the manual page of $page: $warnings"
  done
}

check_prefix() {
  check_load_host "$1"
  if ((window)); then check_window "$1"; else check_no_window "$1"; fi
}

# What the install holds, for the packages to hold together.
(cd "$work/first" && find . ! -type d | sed 's|^\./||' | sort) > "$work/installed.list"
check_prefix "$work/first"
mkdir -p "$work/moved"
mv "$work/first" "$work/moved/prefix"
check_prefix "$work/moved/prefix"
echo "installed and moved prefix: all checks passed"

# The packages.
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/packages" > "$work/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$work/cpack.log")"
arch="$(dpkg --print-architecture)"
load_host="corvane-load-host_${version}_$arch.deb"
desktop="corvane-stress-tester_${version}_$arch.deb"
if ((window)); then expected="$load_host $desktop"; else expected="$load_host"; fi
made="$(cd "$work/packages" && find . -maxdepth 1 -name '*.deb' -printf '%f\n' | sort | xargs)"
[ "$made" = "$expected" ] || fail "cpack made '$made', expected '$expected'"
packages=("$work/packages/$load_host")
if ((window)); then packages+=("$work/packages/$desktop"); fi

# The files of a package, relative to /usr as those of the install are to its prefix.
package_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | sort; }
for deb in "${packages[@]}"; do package_files "$deb"; done > "$work/packaged.list"
twice="$(sort "$work/packaged.list" | uniq -d)"
[ -z "$twice" ] || fail "files in both packages: $twice"
diff <(sort "$work/packaged.list") "$work/installed.list" > "$work/packaged.diff" ||
  fail "the packages do not hold what the install holds (< packages, > install): $(cat "$work/packaged.diff")"

# The packages a package depends on, by name, alternatives included.
depends_on() { dpkg-deb -f "$1" Depends | tr ',|' '\n' | awk 'NF { print $1 }'; }

# The packages that hold a file, under either of its names on a system with a merged /usr.
owners_of() {
  local other
  case "$1" in /usr/*) other="${1#/usr}" ;; *) other="/usr$1" ;; esac
  { dpkg-query -S "$1" 2>/dev/null || dpkg-query -S "$other" 2>/dev/null || true; } |
    sed 's/: .*//' | tr ',' '\n' | sed 's/^ *//; s/:.*//'
}

# Each package unpacked: its documents, its shared libraries' shlibs entry, and the libraries
# its programs link.
for deb in "${packages[@]}"; do
  name="$(dpkg-deb -f "$deb" Package)"
  root="$work/unpacked/$name"
  mkdir -p "$root"
  dpkg-deb -x "$deb" "$root"
  for file in copyright changelog.gz; do
    [ -f "$root/usr/share/doc/$name/$file" ] || fail "$name has no /usr/share/doc/$name/$file"
  done
  gzip -dc "$root/usr/share/doc/$name/changelog.gz" | head -n 1 | grep -q "^$name ($version) " ||
    fail "the changelog of $name is not of $name $version"
  if [ -d "$root/usr/share/lintian/overrides" ]; then
    for file in "$root"/usr/share/lintian/overrides/*; do
      [ "${file##*/}" = "$name" ] || fail "$name holds the lintian overrides of ${file##*/}"
      if grep -v -e '^#' -e '^$' -e "^$name: " "$file"; then
        fail "lintian overrides of another package in $name"
      fi
    done
  fi
  while read -r library; do
    soname="$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
    dpkg-deb -I "$deb" shlibs | grep -qx "${soname%.so.*} ${soname##*.so.} $name (>= $version)" ||
      fail "$name has no shlibs entry of its own for $soname: $(dpkg-deb -I "$deb" shlibs 2>&1)"
  done < <(find "$root" -name 'lib*.so.*' -type f)

  depends_on "$deb" > "$work/depends.list"
  while read -r file; do
    [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
    ldd "$file" > "$work/ldd.out" || fail "ldd ${file#"$root"}: $(cat "$work/ldd.out")"
    while read -r needed; do
      path="$(awk -v lib="$needed" '$1 == lib && $2 == "=>" { print $3 }' "$work/ldd.out")"
      case "$path" in
        "" | "not") fail "${file#"$root"} needs $needed, which is not found" ;;
        "$root"/*) continue ;;
      esac
      owners="$(owners_of "$path")"
      [ -n "$owners" ] || fail "no package holds $path, which ${file#"$root"} needs"
      grep -qxF -f <(echo "$owners") "$work/depends.list" ||
        fail "$name does not depend on $(echo "$owners" | xargs), which holds $needed for ${file#"$root"}"
    done < <(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  done < <(find "$root" -type f)
done

# The load host's package has no Qt, and with Open MPI brings its launcher.
host_depends="$(depends_on "$work/packages/$load_host")"
if grep -i '^libqt' <<< "$host_depends"; then fail "corvane-load-host depends on Qt"; fi
if ((mpi)); then
  grep -qx openmpi-bin <<< "$host_depends" || fail "corvane-load-host does not depend on openmpi-bin"
fi
# The desktop package brings the load host's of its own version.
if ((window)); then
  dpkg-deb -f "$work/packages/$desktop" Depends | tr ',' '\n' | sed 's/^ *//' |
    grep -qxF "corvane-load-host (= $version)" ||
    fail "corvane-stress-tester does not depend on corvane-load-host (= $version)"
fi

# The programs from the packages' files: the load host's package alone, then both together.
check_load_host "$work/unpacked/corvane-load-host/usr"
check_no_window "$work/unpacked/corvane-load-host/usr"
if ((window)); then
  mkdir -p "$work/both"
  for deb in "${packages[@]}"; do dpkg-deb -x "$deb" "$work/both"; done
  check_prefix "$work/both/usr"
fi
echo "packages: all checks passed"
