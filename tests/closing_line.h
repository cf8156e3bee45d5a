// The line that closes a failed or refused run's diagnostics, saying where
// the files stand. Tests that check stderr whole build it here, so that a
// new refusal case needs nothing of its own.
#pragma once

#include <string>
#include <string_view>

namespace tolvek::e2e {

// What stderr holds after a run that changed neither file: DIAGNOSTICS
// (whole lines, each with its line end), then the closing line, named for
// the first file as given.
inline std::string NeitherChanged(std::string_view first, std::string_view diagnostics = "",
                                  std::string_view lineEnd = "\n") {
  std::string err(diagnostics);
  err.append("tolvek1: ").append(first).append(": neither file was changed").append(lineEnd);
  return err;
}

// The last line of TEXT, without its line end.
inline std::string LastLine(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  const std::size_t start = text.rfind('\n');
  return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

}  // namespace tolvek::e2e
