# The case runner of the checkers' tests, sourced by each: the script
# defines run_check (the checker on its scratch tree) before it sources
# this, then calls expect for each case and ends on $failures.
failures=0
# expect <case> <exit status> <text the output must hold> [<more text>]
expect() {
  local name=$1 status=$2 output rc=0
  shift 2
  output=$(run_check 2>&1) || rc=$?
  if [ "$rc" != "$status" ]; then
    echo "FAIL $name: exit $rc, expected $status"
    echo "$output"
    failures=$((failures + 1))
    return
  fi
  local text
  for text in "$@"; do
    if [[ $output != *"$text"* ]]; then
      echo "FAIL $name: no '$text' in"
      echo "$output"
      failures=$((failures + 1))
    fi
  done
}
