#include "app/finding_texts.h"

#include <cstddef>

#include "checks/encoding_sniffing.h"

namespace tolvek {
namespace {

struct FindingText {
  bool refuses;
  const char* text;
  const char* quoteText;   // after the quote; null: no quote
  const char* detailText;  // after the detail; null: no detail
};

constexpr bool kRefuses = true, kWarns = false;

// In the order of the kinds, which is the order of the rows.
constexpr FindingText kTexts[] = {
#define FINDING(name, verdict, text, quoteText, detailText) {verdict, text, quoteText, detailText},
#include "checks/finding_kinds.def"
#undef FINDING
};

const FindingText& TextOf(FindingKind kind) { return kTexts[static_cast<std::size_t>(kind)]; }

}  // namespace

bool Refuses(FindingKind kind) { return TextOf(kind).refuses; }

std::string FindingMessage(const Finding& finding) {
  const FindingText& text = TextOf(finding.kind);
  std::string message = finding.line == 0 ? "" : "line " + std::to_string(finding.line) + ": ";
  message += text.text;
  if (text.quoteText != nullptr) {
    message += Quoted(finding.quote);
    message += text.quoteText;
  }
  if (text.detailText != nullptr) {
    message += Quoted(finding.detail);
    message += text.detailText;
  }
  return message;
}

std::string Quoted(std::string_view text) {
  // Appended, not added up: GCC 12 warns of a bogus overlap in "\"" + text.
  std::string quoted(1, '"');
  quoted += Shown(text);
  quoted += '"';
  return quoted;
}

std::string ShownName(std::string_view name) {
  std::string shown;
  while (!name.empty()) {
    // A UTF-8 character stays, but for the C1 controls U+0080 to U+009F.
    std::size_t length = MultiByteSequenceLength(name);
    if (length == 2 && name[0] == '\xC2' && static_cast<unsigned char>(name[1]) < 0xA0) length = 0;
    if (length == 0) length = 1;
    const std::string_view piece = name.substr(0, length);
    shown += length > 1 ? std::string(piece) : Shown(piece);
    name.remove_prefix(length);
  }
  return shown;
}

std::string Shown(std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte > 126) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace tolvek
