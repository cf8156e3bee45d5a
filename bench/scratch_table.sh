# Sourced by the benchmark scripts: enter_scratch_table [DIR] moves into DIR
# (made if need be), or into a new temporary removed on exit, and writes the
# 69-race table there as table.txt. Needs $here, the bench/ folder.
enter_scratch_table() {
  if [ -n "${1:-}" ]; then
    scratch="$1"
    mkdir -p "$scratch"
  else
    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' EXIT
  fi
  cd "$scratch"
  python3 "$here/make_table.py" table.txt 69
}
