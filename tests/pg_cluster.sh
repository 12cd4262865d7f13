#!/bin/sh
# The PostgreSQL cluster of one test run, started before the server tests
# and stopped after them (CTest's fixture "postgres"):
#
#   tests/pg_cluster.sh start DIR    wipe DIR, make and start a cluster
#   tests/pg_cluster.sh stop DIR     stop it and remove it with DIR
#
# The cluster itself (its data and its socket) lives in a fresh folder
# under /tmp, reachable by the postgres user wherever the build tree is and
# short enough for a socket's path; DIR records where: `socket` (that
# folder), `port`, `bin` (the server's programs) once it answers, or
# `absent` (why not) where PostgreSQL is not installed, which is not a
# fault here: the tests then skip, or fail where FISHSHOP_REQUIRE_POSTGRES=1.
# It listens on its socket only, runs as postgres when started by root
# (initdb refuses root), trusts every local user and does not sync: a
# test's database is thrown away with it.
set -eu

usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}
[ $# -eq 2 ] || usage
command=$1
dir=$2
port=${FISHSHOP_TEST_PG_PORT:-54329}

# The newest server's programs: Debian keeps them under
# /usr/lib/postgresql/N/bin, off PATH; elsewhere initdb is on PATH.
server_bin() {
  found=$(ls -d /usr/lib/postgresql/*/bin/initdb 2>/dev/null | sort -V | tail -n 1)
  if [ -z "$found" ]; then found=$(command -v initdb 2>/dev/null || true); fi
  [ -n "$found" ] && dirname "$found"
}

# Runs a command as the cluster's owner: postgres when we are root.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    (cd / && runuser -u postgres -- "$@")
  else
    "$@"
  fi
}

stop_cluster() {
  if [ -f "$dir/socket" ]; then
    home=$(cat "$dir/socket")
    case $home in
      /tmp/fishshop-pg.*)
        if [ -f "$dir/bin" ] && [ -d "$home/data" ]; then
          as_owner "$(cat "$dir/bin")/pg_ctl" stop -D "$home/data" -m immediate -s \
            >/dev/null 2>&1 || true
        fi
        rm -rf "$home"
        ;;
      *) echo "$dir/socket names $home, not a test cluster's folder: left alone" >&2 ;;
    esac
  fi
  rm -rf "$dir"
}

start_cluster() {
  stop_cluster
  mkdir -p "$dir"
  if ! bin=$(server_bin); then
    echo "PostgreSQL is not installed (no initdb under /usr/lib/postgresql/*/bin or on PATH)" \
      >"$dir/absent"
    echo "$(cat "$dir/absent"): the server tests skip"
    exit 0
  fi
  if [ "$(id -u)" -eq 0 ] && ! id postgres >/dev/null 2>&1; then
    echo "running as root, and there is no postgres user to run the server as" >&2
    exit 1
  fi
  home=$(mktemp -d /tmp/fishshop-pg.XXXXXX)
  echo "$home" >"$dir/socket"
  echo "$bin" >"$dir/bin"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$home"; fi
  if ! as_owner "$bin/initdb" -D "$home/data" -U postgres -E UTF8 --locale=C -A trust \
      --no-sync >"$dir/initdb.log" 2>&1; then
    cat "$dir/initdb.log" >&2
    exit 1
  fi
  cat >>"$home/data/postgresql.conf" <<EOF
listen_addresses = ''
unix_socket_directories = '$home'
port = $port
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
  if ! as_owner "$bin/pg_ctl" start -w -t 60 -D "$home/data" -l "$home/server.log" -s; then
    cat "$home/server.log" >&2
    exit 1
  fi
  echo "$port" >"$dir/port"
  echo "$("$bin/postgres" --version) on $home/.s.PGSQL.$port"
}

case $command in
  start) start_cluster ;;
  stop) stop_cluster ;;
  *) usage ;;
esac
