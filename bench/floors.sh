# Sourced by the benchmark scripts: build_floors DIR builds the two floors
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
