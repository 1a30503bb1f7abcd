#!/usr/bin/env bash
# Loads sql/schema.sql into a fresh throwaway database of a running private server
# (scripts/testdb.sh start DIR), prints its tables and drops it again.
#
#   scripts/schema_check.sh [DIR]     DIR defaults to build/testdb
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-"$repo_root/build/testdb"}
schema="$repo_root/sql/schema.sql"

env_text=$(bash "$repo_root/scripts/testdb.sh" env "$dir") || {
  echo "schema_check: start the private server first: scripts/testdb.sh start $dir" >&2
  exit 1
}
eval "$env_text"

export MYSQL_PWD=$KSL_TEST_DB_PASSWORD
client=(mariadb --no-defaults --protocol=tcp -h "$KSL_TEST_DB_HOST" -P "$KSL_TEST_DB_PORT"
  -u "$KSL_TEST_DB_USER")

db="ksl_schema_check_$$_$RANDOM"
drop_db() {
  "${client[@]}" -e "DROP DATABASE IF EXISTS $db" || true
}
trap drop_db EXIT

"${client[@]}" -e "CREATE DATABASE $db CHARACTER SET latin1 COLLATE latin1_swedish_ci"
"${client[@]}" "$db" <"$schema"

"${client[@]}" -N "$db" -e "SHOW TABLES"
count=$("${client[@]}" -N -e \
  "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='$db'")
indexes=$("${client[@]}" -N -e \
  "SELECT COUNT(DISTINCT TABLE_NAME, INDEX_NAME) FROM information_schema.STATISTICS
   WHERE TABLE_SCHEMA='$db' AND INDEX_NAME <> 'PRIMARY'")
not_innodb=$("${client[@]}" -N -e \
  "SELECT COUNT(*) FROM information_schema.TABLES
   WHERE TABLE_SCHEMA='$db' AND (ENGINE <> 'InnoDB' OR TABLE_COLLATION NOT LIKE 'latin1%')")

# Statements spell table names in any case; both spellings must reach the same table.
"${client[@]}" -N "$db" -e "SELECT COUNT(*) FROM tblTask; SELECT COUNT(*) FROM tbltask;" >/dev/null

echo "schema_check: $count tables, $indexes secondary indexes loaded from $schema"
if ((not_innodb != 0)); then
  echo "schema_check: $not_innodb tables are not InnoDB/latin1" >&2
  exit 1
fi
