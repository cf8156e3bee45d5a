# 64-bit file offsets, inode numbers and times on every POSIX build: a
# 32-bit program (i386, armhf) otherwise calls the 32-bit stat and open,
# which fail with EOVERFLOW on a file whose size or inode number does not
# fit 32 bits, as XFS and btrfs hand out. _TIME_BITS=64 only where the C
# library has it (glibc 2.34 on): older ones ignore it, and then time_t
# stays 32 bits.
if(NOT WIN32)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([[
    #include <ctime>
    static_assert(sizeof(std::time_t) == 8);
    int main() {}
  ]] TOLVEK1_HAVE_TIME_BITS_64)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  unset(CMAKE_REQUIRED_QUIET)
  add_compile_definitions(_FILE_OFFSET_BITS=64)
  if(TOLVEK1_HAVE_TIME_BITS_64)
    add_compile_definitions(_TIME_BITS=64)
  endif()
endif()
