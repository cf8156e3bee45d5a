// Linked with the program's link options at configure time and run: a link
// that leaves the program unable to start (a static-pie link whose C library
// is still a shared one, with no loader to bind it) shows here, not in use.
#include <cstdio>
#include <stdexcept>
#include <string>

int main(int argc, char** argv) {
  try {
    if (argc > 0) throw std::runtime_error(std::string(argv[0]));
  } catch (const std::exception& e) {
    return std::puts(e.what()) < 0 ? 2 : 0;
  }
  return 3;
}
