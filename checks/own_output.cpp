/*
 * Compares lines with the heading and separator constants of the written formats; the kind found
 * from the heading selects the separator expected in the row under it.
 */
#include "checks/own_output.h"

#include <array>
#include <cstddef>

#include "table/real_text.h"
#include "table/written_formats.h"

namespace tolvek {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

OwnOutput HeadingKind(std::string_view line) {
  if (line.starts_with(kUtf8ByteOrderMark)) line.remove_prefix(kUtf8ByteOrderMark.size());
  if (line == kNumberedTableHeading) return OwnOutput::kNumberedTable;
  if (line == kCompactListHeading) return OwnOutput::kCompactList;
  return OwnOutput::kNone;
}

bool BeginsAsFirstRow(std::string_view line, OwnOutput kind) {
  if (kind == OwnOutput::kNone) return false;
  std::array<char, IndexTextMaxLength(kIndexLength)> number;
  const std::size_t length = WriteIndexText(number, 1, kIndexLength);
  const std::string_view separator =
      kind == OwnOutput::kNumberedTable ? kNumberedRowSeparator : kCompactRowSeparator;
  // The number is tested first because substr throws when the line is shorter than `length`.
  return line.starts_with(std::string_view(number.data(), length)) &&
         line.substr(length).starts_with(separator);
}

}  // namespace tolvek
