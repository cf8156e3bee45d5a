// The floor under a run's wall time: the system calls with which a run
// does its job durably (read the table, write and sync both temporaries,
// the echo, each rename and its directory's sync) and nothing else. No C
// library, so nothing runs before or after them: what tolvek1 takes above
// this is its own start, its own checks and its arithmetic.
//
//   floor TABLE LIST FIRST_BYTES SECOND_BYTES ECHO_BYTES
//
// writes FIRST_BYTES to a temporary beside TABLE and SECOND_BYTES beside
// LIST (the table's bytes, then zeros), ECHO_BYTES to stdout, puts the
// second in place of LIST and then the first in place of TABLE, as a run
// does. Exit status 1 when a call fails. x86-64 Linux only.
#if !defined(__x86_64__) || !defined(__linux__)
#error "floor.c makes its system calls itself: x86-64 Linux only"
#endif

enum {
  kRead = 0,
  kWrite = 1,
  kClose = 3,
  kFsync = 74,
  kRename = 82,
  kExit = 60,
  kOpenat = 257,
};
enum { kAtCwd = -100, kRdOnly = 0, kRdWr = 2, kCreat = 0100, kExcl = 0200, kDirectory = 0200000 };
enum { kCloexec = 02000000, kBuffer = 1 << 16, kPath = 4096 };

static long Call(long number, long a, long b, long c, long d) {
  long result;
  register long r10 __asm__("r10") = d;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                   : "rcx", "r11", "memory");
  return result;
}

static char buffer[kBuffer];

static long Number(const char* text) {
  long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + (*text - '0');
  return *text == '\0' && value <= kBuffer ? value : -1;
}

// `name`'s directory ("." when it has none) and the temporary beside it,
// named for it (".NAME.floor"), so that floors on other targets can run
// at the same time in the same directory.
static int Beside(const char* name, char* directory, char* temporary) {
  int slash = -1, length = 0;
  for (; name[length] != '\0'; ++length) {
    if (name[length] == '/') slash = length;
  }
  if (length + 8 >= kPath) return 0;
  int at = 0;
  for (; at <= slash; ++at) directory[at] = temporary[at] = name[at];
  if (slash < 0) directory[at++] = '.';
  directory[slash < 0 ? 1 : slash + 1] = '\0';
  int end = slash + 1;
  temporary[end++] = '.';
  for (int i = slash + 1; i < length; ++i) temporary[end++] = name[i];
  const char suffix[] = ".floor";
  for (int i = 0; suffix[i] != '\0'; ++i) temporary[end++] = suffix[i];
  temporary[end] = '\0';
  return 1;
}

static int WriteSynced(const char* temporary, long bytes) {
  long fd = Call(kOpenat, kAtCwd, (long)temporary, kRdWr | kCreat | kExcl | kCloexec, 0600);
  if (fd < 0) return 0;
  int ok = Call(kWrite, fd, (long)buffer, bytes, 0) == bytes && Call(kFsync, fd, 0, 0, 0) == 0;
  return Call(kClose, fd, 0, 0, 0) == 0 && ok;
}

static int RenameSynced(const char* temporary, const char* target, const char* directory) {
  if (Call(kRename, (long)temporary, (long)target, 0, 0) != 0) return 0;
  long fd = Call(kOpenat, kAtCwd, (long)directory, kRdOnly | kDirectory | kCloexec, 0);
  if (fd < 0) return 0;
  int ok = Call(kFsync, fd, 0, 0, 0) == 0;
  return Call(kClose, fd, 0, 0, 0) == 0 && ok;
}

static int Floor(long argc, char** argv) {
  static char firstDir[kPath], firstTemp[kPath], secondDir[kPath], secondTemp[kPath];
  if (argc != 6) return 0;
  const long first = Number(argv[3]), second = Number(argv[4]), echo = Number(argv[5]);
  if (first < 0 || second < 0 || echo < 0 || !Beside(argv[1], firstDir, firstTemp) ||
      !Beside(argv[2], secondDir, secondTemp)) {
    return 0;
  }
  long fd = Call(kOpenat, kAtCwd, (long)argv[1], kRdOnly | kCloexec, 0);
  if (fd < 0) return 0;
  long got = 0, n;
  while ((n = Call(kRead, fd, (long)(buffer + got), kBuffer - got, 0)) > 0) got += n;
  if (Call(kClose, fd, 0, 0, 0) != 0 || n < 0) return 0;
  return WriteSynced(firstTemp, first) && WriteSynced(secondTemp, second) &&
         Call(kWrite, 1, (long)buffer, echo, 0) == echo &&
         RenameSynced(secondTemp, argv[2], secondDir) && RenameSynced(firstTemp, argv[1], firstDir);
}

// The kernel leaves argc at the stack pointer, argv just above it.
__attribute__((used)) static void Start(long* stack) {
  Call(kExit, Floor(stack[0], (char**)(stack + 1)) ? 0 : 1, 0, 0, 0);
}
__asm__(
    ".globl _start\n"
    "_start:\n"
    "  xor %rbp, %rbp\n"
    "  mov %rsp, %rdi\n"
    "  and $-16, %rsp\n"
    "  call Start\n"
    "  hlt\n");
