#!/usr/bin/env bash
# Installs what is missing, builds the service in a release configuration, makes the runtime tree run/
# (bin, etc, cache, tmp, share/resources/db_updates) and runs the service from run/bin with the arguments
# given (e.g. --db_init_only). Files already in run/etc are kept: the shipped defaults of dist/etc only
# fill in what is missing, so local settings survive the next run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QEL_RELEASE_BUILD_DIR:-$root/build/release}
run=${QEL_RUN_DIR:-$root/run}
jobs=${QEL_JOBS:-$(nproc)}

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target qel-archive

mkdir -p "$run/bin" "$run/etc" "$run/cache" "$run/tmp" "$run/share/resources/db_updates"
install -m 0755 "$build/src/qel-archive/qel-archive" "$run/bin/qel-archive"

# Owner-only: the database settings may hold a password, the user file the credential hashes.
for file in "$root"/dist/etc/*; do
  target="$run/etc/$(basename "$file")"
  if [ ! -e "$target" ]; then
    install -m 0600 "$file" "$target"
  fi
done

# First run: the user file gets random passwords for "admin" and "operator", shown here once and kept only
# as SHA-512 crypt hashes (a form the service's user file reader accepts). A file that names a user is kept.
users="$run/etc/qel-archive-passwd.conf"
if ! grep -q '^[^#[:space:]]' "$users" 2>/dev/null; then
  admin_password=$(openssl rand -hex 12)
  operator_password=$(openssl rand -hex 12)
  (
    umask 077
    {
      echo '# Users of the HTTP API, one "name:hash" per line; "admin" is in the group ADMIN, "operator" in OPERATOR.'
      printf 'admin:%s\n' "$(printf '%s' "$admin_password" | openssl passwd -6 -stdin)"
      printf 'operator:%s\n' "$(printf '%s' "$operator_password" | openssl passwd -6 -stdin)"
    } >"$users.new"
  )
  chmod 0600 "$users.new"
  mv "$users.new" "$users"
  echo "Created the API users in $users; their passwords are shown only now:"
  echo "  admin:    $admin_password"
  echo "  operator: $operator_password"
fi

# The update scripts belong to the build and replace older copies; dot files (placeholders that keep the
# folder in git) stay behind, since the updater would take them for versions.
shipped="$root/dist/share/resources/db_updates"
(cd "$shipped" && find . -type f ! -path '*/.*' -print0) | while IFS= read -r -d '' script; do
  mkdir -p "$run/share/resources/db_updates/$(dirname "$script")"
  cp "$shipped/$script" "$run/share/resources/db_updates/$script"
done

cd "$run/bin"
exec ./qel-archive "$@"
