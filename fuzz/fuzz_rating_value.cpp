// Rating texts against a slow reference built from the grammar alone: a
// regular expression decides what is a number, and MPFR forms its value one
// rounded step at a time. MPFR runs at 64 bits with the extended format's
// exponent range, its denormals emulated by mpfr_subnormalize, so each step
// rounds as the working precision does; it shares no code with the reader.
//
// The first byte picks the mode: even, the rest is one rating text; odd, the
// rest is cut into 9-byte rating columns of a table that the reader reads.
#include <gmp.h>
#include <mpfr.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "checks/table_check.h"
#include "fuzz/fuzz_check.h"
#include "numbers/decimal_parsing.h"
#include "numbers/decimal_parsing_internal.h"
#include "numbers/extended.h"
#include "numbers/real6.h"
#include "table/race_table.h"
#include "tests/memory_source.h"

namespace {

using namespace tolvek;

// ---- The reference ---------------------------------------------------------

// The extended format in MPFR's terms (value = 0.1b... * 2^exp): the
// smallest denormal 2^-16445 has exp -16444, the largest finite value lies
// below 2^16384, the smallest normal 2^-16382 has exp -16381.
constexpr mpfr_prec_t kWorkingBits = 64;
constexpr mpfr_exp_t kEmin = -16444, kEmax = 16384;
constexpr long kNormalTop = -16382;  // the lowest leading-bit position of a normal

// One working value, 64 bits of significand.
class Working {
 public:
  Working() { mpfr_init2(x_, kWorkingBits); }
  ~Working() { mpfr_clear(x_); }
  Working(const Working&) = delete;
  Working& operator=(const Working&) = delete;
  mpfr_ptr get() { return x_; }
  mpfr_srcptr get() const { return x_; }

 private:
  mpfr_t x_;
};

// Finishes one operation at working precision: denormals lose their low
// bits without a second rounding. False when the result overflowed.
bool Round(Working& r, int ternary) {
  mpfr_subnormalize(r.get(), ternary, MPFR_RNDN);
  return mpfr_number_p(r.get()) != 0;
}

// 10^(8 * 2^i), correctly rounded; false when beyond the working range.
bool Factor(Working& r, int i) {
  return Round(r, mpfr_ui_pow_ui(r.get(), 10, 8ul << i, MPFR_RNDN));
}

// A whole number written in base 10 or 16, any length.
struct BigInteger {
  BigInteger() { mpz_init(z); }
  ~BigInteger() { mpz_clear(z); }
  BigInteger(const BigInteger&) = delete;
  BigInteger& operator=(const BigInteger&) = delete;
  mpz_t z;
};

struct Fields {
  bool negative;
  std::uint16_t biasedExponent;
  std::uint64_t significand;
};

// The value in the extended format's fields.
Fields EncodingOf(const Working& x) {
  Fields f{mpfr_signbit(x.get()) != 0, 0, 0};
  if (mpfr_zero_p(x.get())) return f;
  BigInteger m;
  const long e = mpfr_get_z_2exp(m.z, x.get());  // |x| = |m| * 2^e, m of 64 bits
  mpz_abs(m.z, m.z);
  FUZZ_CHECK(mpz_sizeinbase(m.z, 2) == kWorkingBits);
  const long top = e + kWorkingBits - 1;
  if (top >= kNormalTop) {
    f.biasedExponent = static_cast<std::uint16_t>(top + ExtendedFormat::kBias);
  } else {
    // A denormal's unit is 2^(kNormalTop - 63); subnormalize left no bit below it.
    const long shift = e - (kNormalTop - (kWorkingBits - 1));
    FUZZ_CHECK(shift < 0 && mpz_scan1(m.z, 0) >= static_cast<mp_bitcnt_t>(-shift));
    mpz_tdiv_q_2exp(m.z, m.z, static_cast<mp_bitcnt_t>(-shift));
  }
  f.significand = mpz_get_ui(m.z);
  return f;
}

struct ReferenceRating {
  bool number = false;
  Fields working{};       // the value, when a number
  bool overflow = false;  // beyond the Real6 range
  Fields stored{};        // the Real6 as sign, biased exponent and 40-bit significand
};

// The store rule: keep 40 bits, add one when the 41st is set, no lower bit
// looked at; below 2^-128 is zero; from 2^127 up, after rounding, overflow.
void StoreReference(ReferenceRating& r) {
  const Fields& w = r.working;
  r.stored = Fields{false, 0, 0};
  const long top =
      w.biasedExponent == 0 ? kNormalTop - 1 : w.biasedExponent - ExtendedFormat::kBias;
  if (w.significand == 0 || top < -128) return;
  std::uint64_t kept = w.significand >> 24;
  long exponent = top;
  if (w.significand >> 23 & 1) ++kept;
  if (kept >> 40) {
    kept >>= 1;
    ++exponent;
  }
  if (exponent + 129 > 255) {
    r.overflow = true;
    return;
  }
  r.stored = Fields{w.negative, static_cast<std::uint16_t>(exponent + 129), kept};
}

ReferenceRating Reference(std::string_view text) {
  ReferenceRating r;
  std::string t;
  for (char c : text) {
    if (c != ' ') t += c;
  }
  static const std::regex kForm(
      R"(([+-]?)([0-9]*)(\.([0-9]*))?([Ee]([+-]?)(\$([0-9A-Fa-f]+)|([0-9]+)))?)");
  std::smatch m;
  if (!std::regex_match(t, m, kForm)) return r;
  if (m[2].length() == 0 && !m[3].matched) return r;  // neither a digit nor the point

  long exponent = 0;
  if (m[5].matched) {
    BigInteger e;
    const bool hex = m[8].matched;
    FUZZ_CHECK(mpz_set_str(e.z, (hex ? m[8] : m[9]).str().c_str(), hex ? 16 : 10) == 0);
    if (mpz_cmp_ui(e.z, 4999) >= 0) return r;
    exponent = mpz_get_si(e.z);
    if (m[6] == "-") exponent = -exponent;
  }

  // whole := whole * 10 + digit, two rounded steps per digit.
  Working whole;
  mpfr_set_zero(whole.get(), 1);
  const std::string digits = m[2].str() + m[4].str();
  for (char c : digits) {
    if (!Round(whole, mpfr_mul_ui(whole.get(), whole.get(), 10, MPFR_RNDN))) return r;
    if (!Round(whole, mpfr_add_ui(whole.get(), whole.get(), static_cast<unsigned long>(c - '0'),
                                  MPFR_RNDN)))
      return r;
  }

  const long k = exponent - static_cast<long>(m[4].length());
  long n = k < 0 ? -k : k;
  const auto scale = [&](const Working& by) {
    const int ternary = k >= 0 ? mpfr_mul(whole.get(), whole.get(), by.get(), MPFR_RNDN)
                               : mpfr_div(whole.get(), whole.get(), by.get(), MPFR_RNDN);
    return Round(whole, ternary);
  };
  if (n > 4096) {
    Working big;
    if (!Factor(big, 9) || !scale(big)) return r;
    n -= 4096;
  }
  Working power, factor;
  mpfr_set_ui(power.get(), 1, MPFR_RNDN);
  for (long i = 0; i < n % 8; ++i) mpfr_mul_ui(power.get(), power.get(), 10, MPFR_RNDN);  // exact
  for (int bit = 0; (n / 8) >> bit != 0; ++bit) {
    if (!((n / 8) >> bit & 1)) continue;
    if (!Factor(factor, bit)) return r;
    if (!Round(power, mpfr_mul(power.get(), power.get(), factor.get(), MPFR_RNDN))) return r;
  }
  if (!scale(power)) return r;
  if (m[1] == "-") mpfr_neg(whole.get(), whole.get(), MPFR_RNDN);

  r.number = true;
  r.working = EncodingOf(whole);
  StoreReference(r);
  return r;
}

// ---- The checks ------------------------------------------------------------

Fields FieldsOf(Real6 v) { return Fields{v.negative(), v.exponent(), v.Significand()}; }

bool Same(const Fields& a, const Fields& b) {
  return a.negative == b.negative && a.biasedExponent == b.biasedExponent &&
         a.significand == b.significand;
}

// The product against the reference; returns the reference for the caller's
// own checks.
ReferenceRating CheckText(std::string_view text) {
  const ReferenceRating ref = Reference(text);
  const std::optional<Extended> parsed = ParseRating(text);
  FUZZ_CHECK(parsed.has_value() == ref.number);
  if (parsed) {
    const Fields got{parsed->negative(), parsed->biasedExponent(), parsed->significand()};
    FUZZ_CHECK(Same(got, ref.working));
  }
  // The fast path, where it reads the text, as the steps do.
  const std::optional<Extended> bySteps = decimal_parsing_internal::ParseRatingBySteps(text);
  FUZZ_CHECK(bySteps.has_value() == parsed.has_value());
  FUZZ_CHECK(!parsed || bySteps->BitwiseEquals(*parsed));
  const RatingResult rating = RatingValue(text);
  if (!ref.number) {
    FUZZ_CHECK(rating.status == RatingStatus::kNotANumber);
  } else if (ref.overflow) {
    FUZZ_CHECK(rating.status == RatingStatus::kOverflow);
  } else {
    FUZZ_CHECK(rating.status == RatingStatus::kNumber);
  }
  if (rating.status != RatingStatus::kOverflow) {
    FUZZ_CHECK(Same(FieldsOf(rating.value), ref.stored));
  }
  return ref;
}

constexpr std::size_t kRatingColumns = 9;

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t") == text.npos; }

bool IsRatingFinding(FindingKind kind) {
  using K = FindingKind;
  return kind == K::kBadRating || kind == K::kNoRatingIsNumber || kind == K::kRatingDecimalComma ||
         kind == K::kRatingNonBreakingSpace || kind == K::kRatingLetter ||
         kind == K::kRatingWrongCharacter || kind == K::kRatingMalformed ||
         kind == K::kShiftedByUtf8;
}

// A rating with no digit reads as 0 with a warning; one with a digit is
// refused, the finding naming what is wrong with it.
void CheckFault(const std::string& field, const Finding& f) {
  using K = FindingKind;
  const bool digit = field.find_first_of("0123456789") != std::string::npos;
  FUZZ_CHECK((f.kind == K::kBadRating) == !digit);
  // A UTF-8 character shifts the columns: the cause, where it stands.
  const bool high = std::any_of(field.begin(), field.end(),
                                [](char c) { return static_cast<unsigned char>(c) >= 0xC2; });
  FUZZ_CHECK(f.kind != K::kShiftedByUtf8 || (digit && high));
  if (f.kind == K::kShiftedByUtf8) return;
  FUZZ_CHECK(f.quote == field);
  const bool comma = field.find(',') != std::string::npos;
  const bool nbsp = field.find('\xA0') != std::string::npos;
  FUZZ_CHECK(!digit || (f.kind == K::kRatingDecimalComma) == comma);
  FUZZ_CHECK(!digit || comma || (f.kind == K::kRatingNonBreakingSpace) == nbsp);
  if (f.kind == K::kRatingLetter || f.kind == K::kRatingWrongCharacter) {
    FUZZ_CHECK(!f.detail.empty() && field.find(f.detail) != std::string::npos);
    const char c = f.detail[0];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    FUZZ_CHECK(letter == (f.kind == K::kRatingLetter) && c != 'E' && c != 'e');
  } else {
    FUZZ_CHECK(f.detail.empty());
  }
  // What is only malformed holds nothing a number may not.
  if (f.kind == K::kRatingMalformed) {
    FUZZ_CHECK(field.find_first_not_of("0123456789.+-Ee$ABCDEFabcdef ") == std::string::npos);
  }
}

// The bytes as rating columns 64 to 72 of consecutive race lines. CR and
// Ctrl-Z cannot stand inside a line; they become tabs.
void CheckColumns(std::string_view bytes) {
  std::vector<std::string> fields;
  for (std::size_t i = 0; i < bytes.size(); i += kRatingColumns) {
    std::string field(bytes.substr(i, kRatingColumns));
    for (char& c : field) {
      if (c == '\r' || c == kEndOfFileMark) c = '\t';
    }
    fields.push_back(field);
  }
  // Name and statistics columns full, the columns beside them blank.
  const std::string before = " " + std::string(15, '.') + " " + std::string(45, '.') + " ";
  std::string file = "heading\r\nheading\r\n";
  for (const std::string& field : fields) file += before + field + "\r\n";
  file += "\r\n";  // the empty last line, so that every field counts

  RaceTable table;
  TableReport report;
  MemorySource in(file);
  const ReadStatus status = ReadCheckedTable(in, &table, &report);

  std::vector<std::size_t> bad;
  bool anyNumber = false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const ReferenceRating ref = CheckText(fields[i]);
    const std::size_t lineNumber = i + 3;
    if (ref.number && ref.overflow) {
      FUZZ_CHECK(status.kind == ReadStatus::kRatingOverflow && status.lineNumber == lineNumber);
      FUZZ_CHECK(table.size() == i + 1);
      break;
    }
    FUZZ_CHECK(table.size() > i);
    FUZZ_CHECK(Same(FieldsOf(table.row(i + 1).rating), ref.stored));
    anyNumber = anyNumber || ref.number;
    if (!ref.number && !IsBlank(fields[i])) bad.push_back(lineNumber);
    if (i + 1 == fields.size()) FUZZ_CHECK(status.kind == ReadStatus::kOk);
  }
  if (fields.empty()) FUZZ_CHECK(status.kind == ReadStatus::kOk && table.size() == 1);
  if (status.kind != ReadStatus::kOk) return;
  // What is said of the ratings: with no number among them, that alone,
  // of the first; else of each that is no number, as typed.
  std::vector<const Finding*> badRatings;
  for (const Finding& f : report.findings) {
    if (IsRatingFinding(f.kind)) badRatings.push_back(&f);
  }
  if (!anyNumber) {
    FUZZ_CHECK(badRatings.size() == (fields.empty() ? 0 : 1));
    if (fields.empty()) return;
    FUZZ_CHECK(badRatings[0]->kind == FindingKind::kNoRatingIsNumber);
    FUZZ_CHECK(badRatings[0]->line == 3 && badRatings[0]->quote == fields[0]);
    return;
  }
  FUZZ_CHECK(badRatings.size() == bad.size());
  for (std::size_t i = 0; i < bad.size(); ++i) {
    FUZZ_CHECK(badRatings[i]->line == bad[i]);
    CheckFault(fields[bad[i] - 3], *badRatings[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  FUZZ_CHECK(mpfr_set_emin(kEmin) == 0 && mpfr_set_emax(kEmax) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    CheckText("");
    return 0;
  }
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    CheckColumns(rest);
  } else {
    CheckText(rest);
  }
  return 0;
}
