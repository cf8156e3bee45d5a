#include "checks/utf16_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace tolvek {
namespace {

using namespace std::string_literals;

constexpr auto kLe = ByteOrder::kLittleEndian;
constexpr auto kBe = ByteOrder::kBigEndian;

// ASCII text in UTF-16; '~' stands for U+2500, a box-drawing line, whose
// low byte is a NUL.
std::string Utf16(std::string_view text, ByteOrder order) {
  std::string out;
  for (const char c : text) {
    const std::string unit = c == '~' ? "\x25\0"s : std::string{'\0', c};  // high, low
    out += order == kBe ? unit : std::string{unit[1], unit[0]};
  }
  return out;
}

std::optional<ByteOrder> OrderOf(std::string_view bytes, std::size_t piece) {
  Utf16Detector detector;
  for (std::size_t at = 0; at < bytes.size(); at += piece) detector.Feed(bytes.substr(at, piece));
  return detector.Order();
}

TEST(Utf16Detector, OneRuleForTheStartOfAFile) {
  const std::string races =
      "Heading\r\n Terran Union     12.5  10.0   8.25  3.0 120.0    45.50      3   1012.35\r\n"
      " Kreel Hegemony   14.0  12.5   6.50  4.5  98.0    38.25      2    987.65\r\n\r\n";
  const std::string boxed = "Ratings ~~~~~~~~~~~~\r\n";
  const struct {
    const char* name;
    std::string bytes;
    std::optional<ByteOrder> expected;
  } cases[] = {
      {"a byte-order mark, little-endian", "\xFF\xFEx", kLe},
      {"a byte-order mark, big-endian", "\xFE\xFFx", kBe},
      {"little-endian text", Utf16(races, kLe), kLe},
      {"big-endian text", Utf16(races, kBe), kBe},
      // Its first line alone has NULs on both sides; the lines under it
      // tell.
      {"a title ending in box-drawing characters, little-endian", Utf16(boxed + races, kLe), kLe},
      {"the same, big-endian", Utf16(boxed + races, kBe), kBe},
      {"such a title alone", Utf16(boxed, kLe), std::nullopt},
      // A first line with every byte on one side a NUL, whatever follows.
      {"a first line of NULs on one side, mostly NULs", "\0\0\0\0\0\0A\0\r\nplain text"s, kLe},
      {"a first line misaligned by its CR", "\0H\0e\0a\0d\r\0\n"s, kBe},
      {"a first line cut at a Ctrl-Z",
       "A\0B\0\x1A"
       "abcdefgh"s,
       kLe},
      // None of these is UTF-16.
      {"plain text", races, std::nullopt},
      {"an empty file", "", std::nullopt},
      {"one NUL", "\0"s, std::nullopt},
      {"a line of NULs", std::string(8, '\0') + "\r\n" + races, std::nullopt},
      {"NUL padding after the text", races + std::string(4096, '\0'), std::nullopt},
      {"NULs in both bytes of pairs", "ab\0\0cd\0\0ef"s, std::nullopt},
      {"a title with one NUL", "Rating\0table\r\n"s + races, std::nullopt},
      {"a one-character title", "T\r\n" + races, std::nullopt},
      // An odd last byte has no partner.
      {"a NUL as the odd last byte", "\r\0\0"s, kLe},
      // Only the start counts.
      {"UTF-16 after 64 KiB of text", std::string(Utf16Detector::kLooksAt, 'x') + Utf16(races, kLe),
       std::nullopt},
      // Of the first line only the 255 bytes the reader keeps; the pairs
      // after them have NULs on the other side.
      {"the kept part of a long first line",
       [] {
         std::string bytes;
         for (int i = 0; i < 127; ++i) bytes += "A\0"s;
         bytes += "AB";
         for (int i = 0; i < 1000; ++i) bytes += "\0B"s;
         return bytes;
       }(),
       kLe},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // However the start arrives.
    for (const std::size_t piece : {std::max<std::size_t>(t.bytes.size(), 1), std::size_t{1},
                                    std::size_t{3}, std::size_t{4096}}) {
      EXPECT_EQ(OrderOf(t.bytes, piece), t.expected) << "in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace tolvek
