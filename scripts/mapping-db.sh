#!/usr/bin/env bash
# Builds the tester's own mapping database from its seed, di_map.sql, into FOLDER/mapping (a
# SQLite file) and writes FOLDER/mapping/odbc.ini, which names it as the data source "didb"
# through the SQLite ODBC driver (--help tells the whole story).
#
# From the source tree (scripts/mapping-db.sh) FOLDER is the build folder (build/ unless
# CORVANE_BUILD_DIR says otherwise). Installed as corvane-mapping-db beside the programs, it is
# the user's data folder, since the installed prefix is not the user's to write.
set -euo pipefail

# Where an install puts the data, as seen from the programs' folder (set when installed).
data_from_programs="../share/corvane-stress-tester"

usage() {
  echo "Usage: $(basename "$0") [--user-dsn] [FOLDER]"
}
help() {
  usage
  cat <<HELP

Builds the Corvane Stress Tester's mapping database, the table di_map that the message
editor's Import reads, from its seed di_map.sql into FOLDER/mapping/didb.sqlite, and writes
FOLDER/mapping/odbc.ini, which names it as the ODBC data source "didb" through the SQLite
ODBC driver. An installed copy takes the installed seed and, without FOLDER, builds into
\${XDG_DATA_HOME:-~/.local/share}/corvane-stress-tester; from the source tree the seed is
data/mapping/di_map.sql and FOLDER the build folder. The database is built again when the
seed is newer.

When no "didb" is configured yet, it prints a line for the shell,
  export ODBCINI=FOLDER/mapping/odbc.ini
to be used as:  eval "\$($(basename "$0"))"
A "didb" of the user's own is always left alone.

Options:
  --user-dsn   add "didb" to the user's ODBC configuration (~/.odbc.ini) instead of
               printing the line, so that a tester started from the desktop menu finds it
  --help       show this text and exit

Exit status: 0 the database and odbc.ini were written, 1 the seed or the SQLite ODBC
driver is missing or building failed, 2 bad usage.
HELP
}
user_dsn=0
folder_argument=""
for argument in "$@"; do
  case "$argument" in
    --user-dsn) user_dsn=1 ;;
    -h | --help) help; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *)
      if [ -n "$folder_argument" ]; then usage >&2; exit 2; fi
      folder_argument="$argument"
      ;;
  esac
done

here="$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" && pwd)"
if [ -f "$here/../data/mapping/di_map.sql" ]; then
  root="$(cd "$here/.." && pwd)"
  seed="$root/data/mapping/di_map.sql"
  base="${folder_argument:-${CORVANE_BUILD_DIR:-$root/build}}"
else
  seed="$here/$data_from_programs/mapping/di_map.sql"
  base="${folder_argument:-${XDG_DATA_HOME:-$HOME/.local/share}/corvane-stress-tester}"
fi
if [ ! -f "$seed" ]; then
  echo "$(basename "$0"): the mapping database seed $seed is missing" >&2
  exit 1
fi
mkdir -p "$base/mapping"
folder="$(cd "$base/mapping" && pwd)"
database="$folder/didb.sqlite"
ini="$folder/odbc.ini"

if [ ! -f "$database" ] || [ "$seed" -nt "$database" ]; then
  tmp="$(mktemp "$folder/didb.XXXXXX")"
  rm -f "$tmp"
  sqlite3 -bail "$tmp" < "$seed"
  mv -f "$tmp" "$database"
fi

driver=""
for candidate in /usr/lib/*/odbc/libsqlite3odbc.so /usr/lib/odbc/libsqlite3odbc.so \
                 /usr/lib64/libsqlite3odbc.so /usr/local/lib/libsqlite3odbc.so; do
  if [ -f "$candidate" ]; then driver="$candidate"; break; fi
done
if [ -z "$driver" ]; then
  echo "$(basename "$0"): the SQLite ODBC driver (libsqlite3odbc.so, package libsqliteodbc) is not installed" >&2
  exit 1
fi

cat > "$ini.tmp" <<INI
[didb]
Description = Corvane Stress Tester mapping database (built from $seed)
Driver      = $driver
Database    = $database
Timeout     = 5000
INI
mv -f "$ini.tmp" "$ini"

# A "didb" the user already has, in the user file or the system one, wins.
if ! odbcinst -q -s -n didb >/dev/null 2>&1; then
  if ((user_dsn)); then
    odbcinst -i -s -h -f "$ini" >/dev/null
    echo "$(basename "$0"): added the data source didb ($database) to your ODBC configuration" >&2
  else
    printf 'export ODBCINI=%q\n' "$ini"
  fi
fi
