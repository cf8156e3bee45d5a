// The program's words as the system has them, wide, whatever the ANSI code
// page; the run gets them as UTF-8.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/run.h"
#include "app/windows_support.h"

int main() {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> words;
  if (wide != nullptr) {
    for (int i = 0; i < count; ++i) words.push_back(tolvek::Narrow(wide[i]));
    ::LocalFree(wide);
  }
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  return tolvek::Run(static_cast<int>(argv.size()), argv.data());
}
