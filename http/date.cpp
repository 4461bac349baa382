// Formatting and strict parsing of HTTP dates, by hand: fixed-width fields, English names, GMT.

#include "http/date.h"

#include <array>
#include <ctime>

namespace quenzel::http {
namespace {

// Sunday comes first, so index 0 matches the weekday number formatHttpDate computes.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// Indexes run from 0 while the date functions take months 1 to 12, so parsing adds one to an index
// and formatting subtracts one.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day at the very end. January and February
  // therefore belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted by 399 to round down: year -1
  // falls in era -1, with yoe 399 rather than a negative value.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the March-based year from 0. The months from March run in a pattern of 153 days per
  // five, so for 6 November m maps to 8, (153 * 8 + 2) / 5 is 245, and doy is 250.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 Gregorian years; 719468 is the number from 0000-03-01 to
  // 1970-01-01, which makes that date day 0.
  return era * 146097 + doe - 719468;
}

bool isLeap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must already be 1 to 12, because it indexes the table. toSeconds checks the month
// before it calls this.
int daysInMonth(std::int64_t y, int m) {
  constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kLengths[m - 1];
}

// A cursor over the date text; every scan returns false on a mismatch.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool done() const { return pos_ == s_.size(); }
  bool literal(std::string_view lit) {
    // pos_ moves only past matched bytes, so it never exceeds the size and substr cannot throw;
    // near the end it returns a shorter piece that fails to match. A mismatch leaves the cursor in
    // place, which lets name() try one candidate after another.
    if (s_.substr(pos_, lit.size()) != lit) {
      return false;
    }
    pos_ += lit.size();
    return true;
  }
  // Exactly `width` digits.
  bool digits(int width, int& out) {
    out = 0;
    for (int i = 0; i < width; ++i) {
      // A failure here can leave the cursor past the digits already read, so parseHttpDate starts
      // a new Scanner for each form.
      if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') {
        return false;
      }
      out = out * 10 + (s_[pos_++] - '0');
    }
    return true;
  }
  // One of the names; stores its index.
  template <std::size_t N>
  bool name(const std::array<std::string_view, N>& names, int& out) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) {
        out = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  // "HH:MM:SS".
  bool clock(int& h, int& m, int& s) {
    // Only the shape is checked here; toSeconds checks the ranges.
    return digits(2, h) && literal(":") && digits(2, m) && literal(":") && digits(2, s);
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// Checks the fields and combines them. Hours, minutes and seconds need no lower bound, since
// digits() cannot produce a negative. Second 60 is accepted for leap seconds and gives the same
// time as second 0 of the next minute.
std::optional<std::int64_t> toSeconds(std::int64_t year, int month, int day, int h, int m, int s) {
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || h > 23 || m > 59 ||
      s > 60) {
    return std::nullopt;
  }
  return daysFromCivil(year, month, day) * 86400 + std::int64_t{h} * 3600 + std::int64_t{m} * 60 +
         s;
}

// At least `width` decimal digits of a non-negative v, zero-padded; a negative year keeps its sign.
void appendDigits(std::string& out, std::int64_t v, int width) {
  // The digit loop needs a non-negative value, because % would give negative remainders.
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  char buf[24];
  int n = 0;
  // Digits come out lowest first and are reversed below. The loop runs at least once, so 0 still
  // yields a digit.
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) {
    out.push_back('0');
  }
  while (n > 0) {
    out.push_back(buf[--n]);
  }
}

int currentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // The year is taken in UTC, and gmtime_r fills a local struct instead of the shared one gmtime
  // uses.
  gmtime_r(&now, &tm);
  return tm.tm_year + 1900;
}

}  // namespace

std::string formatHttpDate(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  // Rounds down for times before 1970: -1 first gives day 0 and remainder -1, then day -1 and
  // 86399, which is 23:59:59 on 31 December 1969.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Civil date from days (inverse of daysFromCivil).
  const std::int64_t z = days + 719468;
  // Rounds down for negative z, as daysFromCivil does for years.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: doe 146096 gives 145999 / 365 = 399, not 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0. For doy 250, mp is 8 and the day is 250 - 245 + 1 = 6, so 6
  // November comes back.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // days % 7 can be as low as -6; adding 11 keeps the sum positive and maps day 0 to 4, "Thu".
  const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday

  const int h = static_cast<int>(rem / 3600);
  const int m = static_cast<int>(rem / 60 % 60);
  const int s = static_cast<int>(rem % 60);
  std::string out;
  out.reserve(29);
  out.append(kDays[weekday]).append(", ");
  appendDigits(out, day, 2);
  out.push_back(' ');
  out.append(kMonths[month - 1]).push_back(' ');
  appendDigits(out, year, 4);
  out.push_back(' ');
  appendDigits(out, h, 2);
  out.push_back(':');
  appendDigits(out, m, 2);
  out.push_back(':');
  appendDigits(out, s, 2);
  out.append(" GMT");
  return out;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text, int nowYear) {
  int wday = 0, day = 0, month = 0, year = 0, h = 0, m = 0, s = 0;
  {  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    Scanner sc(text);
    // "Sun" also matches the start of "Sunday", but the ", " after it then fails and the RFC 850
    // form gets its turn.
    if (sc.name(kDays, wday) && sc.literal(", ") && sc.digits(2, day) && sc.literal(" ") &&
        sc.name(kMonths, month) && sc.literal(" ") && sc.digits(4, year) && sc.literal(" ") &&
        sc.clock(h, m, s) && sc.literal(" GMT") && sc.done()) {
      return toSeconds(year, month + 1, day, h, m, s);
    }
  }
  {  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
    Scanner sc(text);
    if (sc.name(kLongDays, wday) && sc.literal(", ") && sc.digits(2, day) && sc.literal("-") &&
        sc.name(kMonths, month) && sc.literal("-") && sc.digits(2, year) && sc.literal(" ") &&
        sc.clock(h, m, s) && sc.literal(" GMT") && sc.done()) {
      std::int64_t full = nowYear - nowYear % 100 + year;
      if (full > nowYear + 50) {
        full -= 100;
      }
      return toSeconds(full, month + 1, day, h, m, s);
    }
  }
  {  // asctime: "Sun Nov  6 08:49:37 1994" (the day padded with a space)
    Scanner sc(text);
    if (sc.name(kDays, wday) && sc.literal(" ") && sc.name(kMonths, month) && sc.literal(" ")) {
      // A second space means a one-digit day, as in "Nov  6"; without it two digits are required,
      // as in "Nov 16".
      const bool padded = sc.literal(" ");
      if (sc.digits(padded ? 1 : 2, day) && sc.literal(" ") && sc.clock(h, m, s) &&
          sc.literal(" ") && sc.digits(4, year) && sc.done()) {
        return toSeconds(year, month + 1, day, h, m, s);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  return parseHttpDate(text, currentYear());
}

}  // namespace quenzel::http
