// The floor of bench/floor.c over the C library: the same system calls, made
// through the C library's own functions, in a program built as any C program
// is. What tolvek1 takes above this is what a C++ program pays above a C one
// (a larger file to load, the C++ runtime's start) and its own work; the
// C library's start is paid by both.
//
//   floor_libc TABLE LIST FIRST_BYTES SECOND_BYTES ECHO_BYTES
//
// as bench/floor.c: FIRST_BYTES to a temporary beside TABLE and SECOND_BYTES
// beside LIST (the table's bytes, then zeros), each named for its target
// (".NAME.floor"), ECHO_BYTES to stdout, the second put in place of LIST and
// then the first in place of TABLE, each rename's directory synced. Exit
// status 1 when a call fails. POSIX.
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kBuffer = 1 << 16, kPath = 4096 };

static char buffer[kBuffer];

static long Number(const char* text) {
  char* end = NULL;
  long value = strtol(text, &end, 10);
  return *text != '\0' && *end == '\0' && value >= 0 && value <= kBuffer ? value : -1;
}

// `name`'s directory ("." when it has none) and the temporary beside it.
static int Beside(const char* name, char* directory, char* temporary) {
  const char* slash = strrchr(name, '/');
  const int cut = slash == NULL ? 0 : (int)(slash - name) + 1;
  if (slash == NULL) {
    strcpy(directory, ".");
  } else {
    if (snprintf(directory, kPath, "%.*s", cut, name) >= kPath) return 0;
  }
  return snprintf(temporary, kPath, "%.*s.%s.floor", cut, name, name + cut) < kPath;
}

static int WriteSynced(const char* temporary, long bytes) {
  int fd = open(temporary, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  int ok = write(fd, buffer, (size_t)bytes) == bytes && fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

static int RenameSynced(const char* temporary, const char* target, const char* directory) {
  if (rename(temporary, target) != 0) return 0;
  int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int ok = fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

int main(int argc, char** argv) {
  static char firstDir[kPath], firstTemp[kPath], secondDir[kPath], secondTemp[kPath];
  if (argc != 6) return 1;
  const long first = Number(argv[3]), second = Number(argv[4]), echo = Number(argv[5]);
  if (first < 0 || second < 0 || echo < 0 || !Beside(argv[1], firstDir, firstTemp) ||
      !Beside(argv[2], secondDir, secondTemp)) {
    return 1;
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  long got = 0;
  ssize_t n;
  while ((n = read(fd, buffer + got, (size_t)(kBuffer - got))) > 0) got += n;
  if (close(fd) != 0 || n < 0) return 1;
  return WriteSynced(firstTemp, first) && WriteSynced(secondTemp, second) &&
                 write(1, buffer, (size_t)echo) == echo &&
                 RenameSynced(secondTemp, argv[2], secondDir) &&
                 RenameSynced(firstTemp, argv[1], firstDir)
             ? 0
             : 1;
}
