# For development: `source scripts/devpg.sh` starts one long-lived private PostgreSQL (if none runs yet)
# and exports the QEL_TEST_PG_* variables for it. QEL_DEVPG_ENV names the file that remembers it, so that
# several work trees can each keep a server of their own.
_qel_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
_qel_env=${QEL_DEVPG_ENV:-/tmp/qel-devpg.env}
if [ -f "$_qel_env" ]; then
  # shellcheck disable=SC1090
  source "$_qel_env"
  if ! (exec 3<>/dev/tcp/127.0.0.1/"$QEL_TEST_PG_PORT") 2>/dev/null; then
    rm -f "$_qel_env"
  fi
fi
if [ ! -f "$_qel_env" ]; then
  source "$_qel_root/scripts/pg.sh"
  qel_pg_start
  {
    echo "export QEL_TEST_PG_HOST=$QEL_TEST_PG_HOST QEL_TEST_PG_PORT=$QEL_TEST_PG_PORT QEL_TEST_PG_DB=$QEL_TEST_PG_DB QEL_TEST_PG_TEMPLATE=${QEL_TEST_PG_TEMPLATE:-}"
    echo "export QEL_TEST_PG_USER=$QEL_TEST_PG_USER QEL_TEST_PG_PASSWORD=$QEL_TEST_PG_PASSWORD QEL_TEST_PG_DIR=$QEL_TEST_PG_DIR"
  } > "$_qel_env"
fi
