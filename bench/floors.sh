# Sourced by the benchmark scripts. build_floors DIR builds the two floors
# into DIR as DIR/floor (bench/floor.c: no C library, no loader) and
# DIR/floor_libc (bench/floor_libc.c: the same calls through the C library,
# built as any C program is). Needs $here, the bench/ folder, and cc.
build_floors() {
  "${CC:-cc}" -O2 -static -nostdlib -fno-pie -no-pie -ffreestanding -fno-stack-protector \
    -fno-tree-loop-distribute-patterns -o "$1/floor" "$here/floor.c"
  "${CC:-cc}" -O2 -o "$1/floor_libc" "$here/floor_libc.c"
}

# repeat_run_files PROGRAM: in the current folder, from table.txt, writes
# list.txt, the compact list a run leaves, and prints the byte counts of the
# numbered table, the list and the echo, which the floors write.
repeat_run_files() {
  cp table.txt t.txt
  rm -f l.txt
  "$1" t.txt l.txt >echo.txt
  cp l.txt list.txt
  echo "$(wc -c <t.txt) $(wc -c <l.txt) $(wc -c <echo.txt)"
}

# on_each_file_system DISK_DIR PROGRAM BODY: builds the floors into a new
# temporary folder, $bin; then, in a new folder under DISK_DIR and in one
# on a tmpfs (/dev/shm), where a sync costs next to nothing, writes the
# table and the list a run of PROGRAM leaves, and runs the function BODY
# there, in a subshell, with $sizes (the floors' byte counts) and $type
# (the file system's type) set. Everything is removed on exit.
on_each_file_system() {
  local disk=$1 program=$2 body=$3 base scratch
  folders=()
  trap 'rm -rf "${folders[@]}"' EXIT
  bin="$(mktemp -d)"
  folders+=("$bin")
  build_floors "$bin"
  source "$here/scratch_table.sh"
  for base in "$disk" /dev/shm; do
    scratch="$(mktemp -d "$base/tolvek1-bench.XXXXXX")"
    folders+=("$scratch")
    (
      enter_scratch_table "$scratch"
      sizes="$(repeat_run_files "$program")"
      type="$(findmnt -n -o FSTYPE --target . 2>/dev/null | head -n 1 || true)"
      [ -n "$type" ] || type="$(stat -f -c %T .)"
      "$body"
    )
  done
}
