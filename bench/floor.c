// The floor a run is measured against: the whole job in plain C over the C
// library, done durably and nothing more. It reads the table, centres the
// ratings exactly in hundredths (integers: no rounding until the last
// digit), and writes the numbered table and the compact list each through a
// temporary created with O_EXCL beside it, given the old file's mode,
// synced, and renamed over it, list first, each rename's directory synced;
// the echo goes out in one write between the files and the renames, as a
// run's does. Its bytes are tolvek1's on tables whose ratings have at most
// two decimals (the benchmark scripts check that); it refuses anything else
// rather than guess, and checks nothing a run checks.
//
//   floor TABLE LIST
//
// Exit status 0 when both files are in place, 1 otherwise. POSIX.
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kTableBytes = 1 << 16, kRaces = 69, kPath = 4096 };
enum { kNameColumn = 2, kNameLength = 15, kStatsColumn = 18, kStatsLength = 45 };
enum { kRatingColumn = 64, kRatingLength = 9 };

static const char kNumberedHeading[] =
    " # RaceName         Drv.  Wpn.  Shld. Crg.  Pop.     Ind.      #    Rating\r\n";
static const char kCompactHeading[] = " # RaceName        Rating\r\n";

struct Race {
  const char* line;
  size_t length;
  int64_t hundredths;
  char rating[24];  // centred, as written
  size_t ratingLength;
};

static char table[kTableBytes];
// The numbered heading, the numbered rows, then the compact rows: the
// echo is the rows, in one piece.
static char out[sizeof kNumberedHeading + kRaces * 128];

// The columns [column, column + length) of a line, cut at its end.
static size_t Cut(const struct Race* race, size_t column, size_t length, const char** start) {
  if (race->length < column) return 0;
  *start = race->line + column - 1;
  const size_t left = race->length - (column - 1);
  return left < length ? left : length;
}

// A rating of at most two decimals, in hundredths; blank reads as 0.
static int Hundredths(const struct Race* race, int64_t* value) {
  const char* text = "";
  const size_t length = Cut(race, kRatingColumn, kRatingLength, &text);
  size_t at = 0;
  while (at < length && text[at] == ' ') ++at;
  const int negative = at < length && text[at] == '-';
  if (at < length && (text[at] == '-' || text[at] == '+')) ++at;
  int64_t whole = 0;
  int decimals = -1;
  for (; at < length && text[at] != ' '; ++at) {
    if (text[at] == '.' && decimals < 0) {
      decimals = 0;
    } else if (text[at] >= '0' && text[at] <= '9' && decimals < 2) {
      whole = whole * 10 + (text[at] - '0');
      if (decimals >= 0) ++decimals;
    } else {
      return 0;
    }
  }
  while (at < length && text[at] == ' ') ++at;
  if (at != length) return 0;
  for (decimals = decimals < 0 ? 0 : decimals; decimals < 2; ++decimals) whole *= 10;
  *value = negative ? -whole : whole;
  return 1;
}

// The races: the lines after the two headings, less the last line, which
// is never counted.
static int Races(size_t size, struct Race* races, int* count) {
  const char* line = table;
  const char* const end = table + size;
  int lines = 0;
  *count = 0;
  while (line < end) {
    const char* cr = memchr(line, '\r', (size_t)(end - line));
    if (cr == NULL || cr + 1 == end || cr[1] != '\n') return 0;
    if (++lines > 2) {
      if (*count == kRaces + 1) return 0;
      races[*count].line = line;
      races[*count].length = (size_t)(cr - line);
      ++*count;
    }
    line = cr + 2;
  }
  if (*count == 0) return 0;
  --*count;
  for (int i = 0; i < *count; ++i) {
    if (!Hundredths(&races[i], &races[i].hundredths)) return 0;
  }
  return *count > 0;
}

static char* Put(char* at, const char* text, size_t length) {
  memcpy(at, text, length);
  return at + length;
}

// value / races rounded to the nearest hundredth, half away from zero, as
// at least nine characters with two decimals.
static char* Rating(char* at, int64_t value, int races) {
  const int negative = value < 0;
  uint64_t rounded = ((negative ? (uint64_t)-value : (uint64_t)value) * 2 + (uint64_t)races) /
                     (2 * (uint64_t)races);
  char digits[24];
  int n = 0;
  do {
    digits[n++] = (char)('0' + rounded % 10);
    rounded /= 10;
    if (n == 2) digits[n++] = '.';
  } while (rounded != 0 || n < 4);
  if (negative) digits[n++] = '-';
  for (int pad = n; pad < 9; ++pad) *at++ = ' ';
  while (n > 0) *at++ = digits[--n];
  return at;
}

static char* Row(char* at, int number, const struct Race* race, const char* separator,
                 size_t separatorLength, int stats) {
  const char* start = "";
  *at++ = (char)('0' + number / 10);
  *at++ = (char)('0' + number % 10);
  at = Put(at, separator, separatorLength);
  at = Put(at, start, Cut(race, kNameColumn, kNameLength, &start));
  *at++ = ' ';
  if (stats) {
    at = Put(at, start, Cut(race, kStatsColumn, kStatsLength, &start));
    *at++ = ' ';
  }
  at = Put(at, race->rating, race->ratingLength);
  return Put(at, "\r\n", 2);
}

// The name's directory ("." when it has none) and the temporary beside it.
static int Beside(const char* name, char* directory, char* temporary) {
  const char* slash = strrchr(name, '/');
  const size_t cut = slash == NULL ? 0 : (size_t)(slash - name) + 1;
  const size_t length = strlen(name);
  if (length + 8 >= kPath) return 0;
  if (cut == 0) {
    memcpy(directory, ".", 2);
  } else {
    memcpy(directory, name, cut);
    directory[cut] = '\0';
  }
  memcpy(temporary, name, cut);
  temporary[cut] = '.';
  memcpy(temporary + cut + 1, name + cut, length - cut);
  memcpy(temporary + length + 1, ".floor", 7);
  return 1;
}

// A new file holding the pieces, with the mode given (or, with none, the
// one the umask leaves), synced and closed.
static int WriteSynced(const char* temporary, const struct iovec* pieces, int count, int mode) {
  const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  ssize_t bytes = 0;
  for (int i = 0; i < count; ++i) bytes += (ssize_t)pieces[i].iov_len;
  const int ok = writev(fd, pieces, count) == bytes &&
                 (mode < 0 || fchmod(fd, (mode_t)mode) == 0) && fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

int main(int argc, char** argv) {
  static char tableDir[kPath], tableTemp[kPath], listDir[kPath], listTemp[kPath];
  static struct Race races[kRaces + 1];
  if (argc != 3 || !Beside(argv[1], tableDir, tableTemp) || !Beside(argv[2], listDir, listTemp)) {
    return 1;
  }
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  struct stat tableStat, listStat;
  size_t size = 0;
  ssize_t got = 0;
  if (fstat(fd, &tableStat) != 0) return 1;
  while (size < sizeof table && (got = read(fd, table + size, sizeof table - size)) > 0) {
    size += (size_t)got;
  }
  int count = 0;
  if (close(fd) != 0 || got < 0 || size == sizeof table || !Races(size, races, &count)) return 1;
  const int listMode = stat(argv[2], &listStat) == 0 ? (int)(listStat.st_mode & 07777) : -1;

  int64_t sum = 0;
  for (int i = 0; i < count; ++i) sum += races[i].hundredths;
  // Each centred rating in hundredths times the count, so the mean is exact.
  for (int i = 0; i < count; ++i) {
    races[i].ratingLength =
        (size_t)(Rating(races[i].rating, races[i].hundredths * count - sum, count) -
                 races[i].rating);
  }
  char* at = Put(out, kNumberedHeading, sizeof kNumberedHeading - 1);
  for (int i = 0; i < count; ++i) at = Row(at, i + 1, &races[i], " ", 1, 1);
  char* const compact = at;
  for (int i = 0; i < count; ++i) at = Row(at, i + 1, &races[i], " (##) ", 6, 0);
  const size_t heading = sizeof kNumberedHeading - 1;
  const struct iovec numbered[] = {{out, (size_t)(compact - out)}};
  const struct iovec listed[] = {{(void*)kCompactHeading, sizeof kCompactHeading - 1},
                                 {compact, (size_t)(at - compact)}};
  if (!WriteSynced(tableTemp, numbered, 1, (int)(tableStat.st_mode & 07777)) ||
      !WriteSynced(listTemp, listed, 2, listMode) ||
      write(1, out + heading, (size_t)(at - out) - heading) != at - out - (ssize_t)heading) {
    return 1;
  }
  const int listDirFd = open(listDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int tableDirFd = strcmp(listDir, tableDir) == 0
                             ? listDirFd
                             : open(tableDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return listDirFd >= 0 && tableDirFd >= 0 && rename(listTemp, argv[2]) == 0 &&
                 fsync(listDirFd) == 0 && rename(tableTemp, argv[1]) == 0 && fsync(tableDirFd) == 0
             ? 0
             : 1;
}
