#!/usr/bin/env bash
# Runs one database test executable on a database of its own, cloned from the private test server's
# template (scripts/pg.sh), and drops it afterwards: database tests then run side by side instead of one
# at a time against one shared database. Without a template (a server started otherwise) the command
# runs on the database QEL_TEST_PG_DB names, as before.
set -uo pipefail
if [ -z "${QEL_TEST_PG_TEMPLATE:-}" ] || [ -z "${QEL_TEST_PG_HOST:-}" ]; then
  exec "$@"
fi
export PGHOST=$QEL_TEST_PG_HOST PGPORT=$QEL_TEST_PG_PORT PGUSER=$QEL_TEST_PG_USER PGPASSWORD=$QEL_TEST_PG_PASSWORD
# The executable's name and this shell's pid: unique among the tests running at once, a valid identifier.
name=$(basename "$1" | tr -c 'a-zA-Z0-9_\n' '_')
database="qel_t_${name:0:40}_$$"
psql_quiet() {
  psql -q -X -d postgres -v ON_ERROR_STOP=1 "$@" >/dev/null
}
if ! psql_quiet -c "CREATE DATABASE \"$database\" TEMPLATE \"$QEL_TEST_PG_TEMPLATE\""; then
  echo "Could not make the test database $database from $QEL_TEST_PG_TEMPLATE" >&2
  exit 1
fi
export QEL_TEST_PG_DB=$database
"$@"
status=$?
# Sessions a failed test left behind must not keep the database.
psql_quiet -c "DROP DATABASE IF EXISTS \"$database\" WITH (FORCE)" || true
exit "$status"
