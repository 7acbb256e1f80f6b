# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Shell helpers the scripts share: splitting ARGS -- REST, and reading '|' tables.

# split_at_dashes BEFORE AFTER WORD...: the WORDs before the first "--" into the array named
# BEFORE, those after it into the array named AFTER (all of them into BEFORE without one).
# shellcheck disable=SC2034  # the arrays are the caller's, filled by name
split_at_dashes() {
  local -n split_before=$1 split_after=$2
  shift 2
  split_before=()
  split_after=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    split_before+=("$1")
    shift
  done
  [ $# -eq 0 ] || shift
  split_after=("$@")
}

# A table is a variable NAME_TABLE of lines of fields separated by '|' (padded with spaces at
# will; blank lines are not entries) and an array NAME_FIELDS naming the fields, the first
# being each line's key.

# table_column NAME FIELD: the field's column, counted from 1.
table_column() {
  local -n column_names=${1}_FIELDS
  local i
  for i in "${!column_names[@]}"; do
    [ "${column_names[$i]}" != "$2" ] || {
      echo $((i + 1))
      return 0
    }
  done
  echo "the ${1,,} table has no field $2 (${column_names[*]})" >&2
  return 1
}

# table_field NAME KEY FIELD: the field of the line whose key is KEY.
table_field() {
  local -n field_lines=${1}_TABLE
  local column
  column=$(table_column "$1" "$3") || return 1
  awk -F'|' -v key="$2" -v n="$column" '
    { for (i = 1; i <= NF; i++) gsub(/^ +| +$/, "", $i) }
    $1 != "" && $1 == key { print $n; found = 1; exit }
    END { exit !found }' <<<"$field_lines" || {
    echo "the ${1,,} table has no $2 ($(table_keys "$1" | tr '\n' ' ' | sed 's/ $//'))" >&2
    return 1
  }
}

# table_keys NAME [FIELD VALUE]: the keys of the lines, in their order (only those whose
# FIELD is VALUE), one a line.
table_keys() {
  local -n key_lines=${1}_TABLE
  local column=1
  [ $# -eq 1 ] || column=$(table_column "$1" "$2") || return 1
  awk -F'|' -v n="$column" -v value="${3:-}" -v all=$(($# == 1)) '
    { for (i = 1; i <= NF; i++) gsub(/^ +| +$/, "", $i) }
    $1 != "" && (all || $n == value) { print $1 }' <<<"$key_lines"
}
