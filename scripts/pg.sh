# Private PostgreSQL 15 server with PostGIS for the tests, in a temporary folder on a free loopback port.
# Source this file, then call qel_pg_start; qel_pg_stop stops the server and removes its folder.
# qel_pg_start exports QEL_TEST_PG_HOST, _PORT, _DB, _USER, _PASSWORD, _TEMPLATE and _DIR for the tests.
# The server runs as "postgres" when the caller is root (initdb refuses root) and as the caller otherwise.
# Tests run with fsync off; QEL_PG_FSYNC=on gives a server that commits to disk as a production one does.

QEL_PG_BIN=${QEL_PG_BIN:-/usr/lib/postgresql/15/bin}

# The first port from $1 (55432 when not given) on which nothing answers, within 200 of it.
qel_pg_free_port() {
  local p first=${1:-55432}
  for p in $(seq "$first" $((first + 200))); do
    if ! (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null; then
      echo "$p"
      return 0
    fi
  done
  return 1
}

# Runs a command as the server's owner; never asks for a password.
qel_pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# The last lines of the server's log, to see why a database test or the server failed.
qel_pg_show_log() {
  if [ -n "${QEL_PG_DIR:-}" ] && [ -f "$QEL_PG_DIR/server.log" ]; then
    echo "---- last lines of the PostgreSQL test server's log ($QEL_PG_DIR/server.log) ----"
    tail -n 40 "$QEL_PG_DIR/server.log" || true
    echo "----"
  fi
}

qel_pg_start() {
  QEL_PG_DIR=$(mktemp -d /tmp/qel-pg.XXXXXX)
  if [ "$(id -u)" -eq 0 ]; then
    chmod 755 "$QEL_PG_DIR"
    chown postgres "$QEL_PG_DIR"
  fi
  local port password try
  password="qel-test-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
  # The password file is its owner's alone.
  (umask 077 && printf '%s\n' "$password" > "$QEL_PG_DIR/pw")
  if [ "$(id -u)" -eq 0 ]; then chown postgres "$QEL_PG_DIR/pw"; fi
  if ! qel_pg_as_owner "$QEL_PG_BIN/initdb" -D "$QEL_PG_DIR/data" -U postgres \
      --auth-local=trust --auth-host=scram-sha-256 --pwfile="$QEL_PG_DIR/pw" -E UTF8 >"$QEL_PG_DIR/initdb.log" 2>&1; then
    cat "$QEL_PG_DIR/initdb.log"
    return 1
  fi
  rm -f "$QEL_PG_DIR/pw"
  # A port free when looked at may be taken by another server started at the same moment (another test, another
  # checkout's tests): a server that could not start tries the next free port, a few times.
  # QEL_PG_FIRST_PORT keeps a server apart from the tests' ports: one that a benchmark stops and starts again on
  # its port must not find it taken by a test's server meanwhile.
  port=$(( ${QEL_PG_FIRST_PORT:-55432} - 1 ))
  for try in 1 2 3 4 5; do
    if ! port=$(qel_pg_free_port $((port + 1))); then
      echo "No free port for the PostgreSQL test server"
      qel_pg_show_log
      return 1
    fi
    if qel_pg_as_owner "$QEL_PG_BIN/pg_ctl" -D "$QEL_PG_DIR/data" -l "$QEL_PG_DIR/server.log" -w -t 60 \
        -o "-p $port -k $QEL_PG_DIR -c listen_addresses=127.0.0.1 -c fsync=${QEL_PG_FSYNC:-off} -c max_connections=1000" \
        start >"$QEL_PG_DIR/pg_ctl.log" 2>&1; then
      break
    fi
    # A server still coming up after pg_ctl gave up on it would hold the folder for the next try.
    qel_pg_as_owner "$QEL_PG_BIN/pg_ctl" -D "$QEL_PG_DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
    if [ "$try" -eq 5 ]; then
      echo "The PostgreSQL test server did not start after $try tries (the last on port $port):"
      cat "$QEL_PG_DIR/pg_ctl.log"
      qel_pg_show_log
      return 1
    fi
    echo "The PostgreSQL test server did not start on port $port; trying the next free port" >&2
  done
  qel_pg_as_owner "$QEL_PG_BIN/psql" -q -h "$QEL_PG_DIR" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 \
      -c "CREATE ROLE qel LOGIN CREATEDB PASSWORD '$password'" \
      -c "CREATE DATABASE qel_test OWNER qel" -c "CREATE DATABASE qel_template OWNER qel" >/dev/null
  local database
  for database in qel_test qel_template; do
    qel_pg_as_owner "$QEL_PG_BIN/psql" -q -h "$QEL_PG_DIR" -p "$port" -U postgres -d "$database" -v ON_ERROR_STOP=1 \
        -c "CREATE EXTENSION IF NOT EXISTS postgis" >/dev/null
  done
  # The template is only copied (scripts/with-test-db.sh gives each database test a database of its own);
  # a session in it would make every copy fail.
  qel_pg_as_owner "$QEL_PG_BIN/psql" -q -h "$QEL_PG_DIR" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 \
      -c "ALTER DATABASE qel_template IS_TEMPLATE true ALLOW_CONNECTIONS false" >/dev/null
  export QEL_TEST_PG_HOST=127.0.0.1 QEL_TEST_PG_PORT=$port QEL_TEST_PG_DB=qel_test QEL_TEST_PG_TEMPLATE=qel_template \
         QEL_TEST_PG_USER=qel QEL_TEST_PG_PASSWORD=$password QEL_TEST_PG_DIR=$QEL_PG_DIR
  echo "PostgreSQL test server on 127.0.0.1:$port ($QEL_PG_DIR)"
}

qel_pg_stop() {
  if [ -n "${QEL_PG_DIR:-}" ] && [ -d "$QEL_PG_DIR/data" ]; then
    qel_pg_as_owner "$QEL_PG_BIN/pg_ctl" -D "$QEL_PG_DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$QEL_PG_DIR"
  fi
  QEL_PG_DIR=""
}
