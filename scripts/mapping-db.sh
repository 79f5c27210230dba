#!/usr/bin/env bash
# Builds the tester's own mapping database from data/mapping/di_map.sql into BUILD_DIR/mapping
# (a SQLite file) and writes BUILD_DIR/mapping/odbc.ini, which names it as the data source
# "didb" through the SQLite ODBC driver.
#
# When neither the user's nor the system's ODBC configuration already has a "didb", it prints
#   export ODBCINI=BUILD_DIR/mapping/odbc.ini
# so that a caller can point the driver manager at it:  eval "$(scripts/mapping-db.sh build)"
# A "didb" of the user's own is left alone and nothing is printed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${CORVANE_BUILD_DIR:-$root/build}}"
mkdir -p "$build/mapping"
folder="$(cd "$build/mapping" && pwd)"
seed="$root/data/mapping/di_map.sql"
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
  echo "mapping-db.sh: the SQLite ODBC driver (libsqlite3odbc.so, package libsqliteodbc) is not installed" >&2
  exit 1
fi

cat > "$ini.tmp" <<INI
[didb]
Description = Corvane Stress Tester mapping database (built from data/mapping/di_map.sql)
Driver      = $driver
Database    = $database
Timeout     = 5000
INI
mv -f "$ini.tmp" "$ini"

# A "didb" the user already has, in the user file or the system one, wins.
if ! odbcinst -q -s -n didb >/dev/null 2>&1; then
  printf 'export ODBCINI=%q\n' "$ini"
fi
