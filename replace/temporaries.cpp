#include "replace/temporaries.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>

#include "os/error_kind.h"

namespace tolvek {
namespace {

constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLetters = 6;
// Creating the file exclusively makes any name safe; the random letters
// only make it rare that another run took it first.
constexpr int kAttempts = 100;
// A run takes well under a second from writing a temporary to putting it
// in place: one not written to for an hour was left by a run cut short.
constexpr std::chrono::hours kLeftoverAge{1};

std::string FreshName(Process& process) {
  unsigned char bytes[kRandomLetters];
  process.RandomBytes(bytes, sizeof bytes);
  std::string name(kTemporaryPrefix);
  for (unsigned char b : bytes) name += kLetters[b % kLetters.size()];
  return name;
}

}  // namespace

bool CreateTemporary(Os& os, const Directory& directory, NativeHandle* out, std::string* name,
                     FileInfo* created, int* error) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string candidate = FreshName(os);
    InterruptHold hold(os);  // from its creation until it is recorded
    if (os.CreateNew(directory, candidate, out, created, error)) {
      os.Record(directory, candidate);
      *name = candidate;
      return true;
    }
    if (*error != ExistsError()) return false;
  }
  return false;
}

std::string AsideName(const std::string& temporary) { return temporary + ".old"; }

Leftovers FindLeftovers(Files& files, const Directory& directory) {
  std::vector<std::string> found;
  for (ListedName& listed : files.ListNames(directory, kTemporaryPrefix)) {
    // Another user's name is none of ours to report, however many there are.
    if (listed.regular && listed.ours && listed.age > kLeftoverAge) {
      found.push_back(std::move(listed.name));
    }
  }
  Leftovers leftovers;
  const std::size_t named = std::min(found.size(), kNamedLeftovers);
  std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(named), found.end());
  for (std::size_t i = 0; i < named; ++i) leftovers.named.push_back(directory.prefix + found[i]);
  leftovers.more = found.size() - named;
  return leftovers;
}

}  // namespace tolvek
