/*
 * Converts between milliseconds since 1970 in UTC and ISO 8601 text. All writing ends in
 * write_iso_time, which splits the instant into day and time of day and keeps recent results in
 * two small thread-local caches, so threads need no lock. Reading goes through parse_iso_time,
 * which checks fields at fixed positions, then the zone, then the calendar, and only then computes
 * the instant and tests its range.
 */
#include "common/time.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

namespace ilvara::server::common {

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {
// Days since 1970-01-01 to a civil date (proleptic Gregorian), without the C library's time zone machinery.
void civil_from_days(int64_t z, int& y, unsigned& m, unsigned& d) {
  // Moves day zero to 0000-03-01, so that a leap day falls at the end of its counted year. Day 0
  // becomes 719468: era 4, day of era 135080, year of era 369, day of year 306, which is month
  // index 10, giving 1970-01-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February still belong to the counted year that began the March before, so they add
  // one: 1969 becomes 1970.
  y = static_cast<int>(yy + (m <= 2));
}

// Fills the width from the right with leading zeros, dropping digits that do not fit, and leaves p
// just past the field: 7 in width 2 is "07".
void put(char*& p, unsigned v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  p += width;
}
}  // namespace

std::string day_time_utc(int64_t ms) {
  std::string iso = iso_time(ms);  // 2026-10-22T12:00:00.000Z
  // Cuts the pieces out by position, giving "22.10.2026 12:00 UTC"; seconds are dropped, not
  // rounded.
  return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4) + " " + iso.substr(11, 5) + " UTC";
}

std::string iso_time(int64_t ms) {
  std::string out;
  append_iso_time(out, ms);
  return out;
}

void append_iso_time(std::string& out, int64_t ms) {
  char buf[kIsoTimeSize];
  out.append(buf, static_cast<size_t>(write_iso_time(buf, ms) - buf));
}

char* write_iso_time(char* p, int64_t ms) {
  // Whole texts of the instants written last, per thread: the rows of one import or synchronisation share their
  // times, so a list writes the same few instants over and over.
  struct Instant {
    int64_t ms = INT64_MIN;
    char text[kIsoTimeSize];
  };
  thread_local Instant written[16];
  // The top four bits of the product pick one of 16 slots. The low bits of ms would spread badly:
  // whole seconds are multiples of 8 and would share two slots.
  Instant& last = written[(static_cast<uint64_t>(ms) * 0x9E3779B97F4A7C15ull) >> 60];
  if (last.ms == ms) {
    std::memcpy(p, last.text, kIsoTimeSize);
    return p + kIsoTimeSize;
  }
  char* const start = p;
  // Rounds down, also before 1970, so the remainders stay non-negative: -1 ms gives second -1 and
  // 999 ms, then day -1 and second 86399, that is 23:59:59.999.
  int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  unsigned milli = static_cast<unsigned>(ms - secs * 1000);
  int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  unsigned sod = static_cast<unsigned>(secs - days * 86400);
  // "YYYY-MM-DDT" of the days written last, per thread: a list of orders repeats a few dates many times.
  struct Day {
    // No instant in milliseconds reaches this day number, so an unfilled slot never matches.
    int64_t days = INT64_MIN;
    char text[11];
  };
  thread_local Day cache[8];
  // Eight consecutive days take eight different slots, and the cast keeps the index in 0..7 for
  // negative days.
  Day& day = cache[static_cast<uint64_t>(days) & 7];
  if (day.days != days) {
    int y;
    unsigned mo, d;
    civil_from_days(days, y, mo, d);
    char* t = day.text;
    // The field has four digits; the clamp stops a negative year from wrapping as unsigned and a
    // longer one from losing its leading digits.
    put(t, static_cast<unsigned>(std::clamp(y, 0, 9999)), 4);
    *t++ = '-';
    put(t, mo, 2);
    *t++ = '-';
    put(t, d, 2);
    *t = 'T';
    day.days = days;
  }
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // Copies the two digits of v from offset 2 * v, so v must be below 100: 42 reads "42" at offset
  // 84.
  auto pair = [&](unsigned v) {
    std::memcpy(p, kPairs + 2 * v, 2);
    p += 2;
  };
  std::memcpy(p, day.text, sizeof day.text);
  p += sizeof day.text;
  pair(sod / 3600);
  *p++ = ':';
  pair(sod / 60 % 60);
  *p++ = ':';
  pair(sod % 60);
  *p++ = '.';
  *p++ = static_cast<char>('0' + milli / 100);
  pair(milli % 100);
  *p++ = 'Z';
  std::memcpy(last.text, start, kIsoTimeSize);
  last.ms = ms;
  return p;
}

namespace {
// Reads exactly n ASCII digits, with no sign or space, and fails if they would pass the end; out
// is set only on success.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}
}  // namespace

std::optional<int64_t> parse_iso_time(std::string_view s) {
  int y, mo, d, h, mi, sec = 0, milli = 0;
  // The shortest form, "2026-10-22T12:00Z", has 17 characters, so the fixed positions indexed
  // below exist.
  if (s.size() < 17 || s.size() > 40) return std::nullopt;
  if (!digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' || !digits(s, 8, 2, d) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi))
    return std::nullopt;
  size_t pos = 16;
  if (pos < s.size() && s[pos] == ':') {
    if (!digits(s, pos + 1, 2, sec)) return std::nullopt;
    pos += 3;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
      ++pos;
      size_t start = pos;
      int scale = 100;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        // Digits past the third are read but cut off, not rounded: ".5" is 500 ms and ".1239" is
        // 123 ms.
        if (scale > 0) milli += (s[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
      if (pos == start || pos - start > 9) return std::nullopt;
    }
  }
  if (pos >= s.size()) return std::nullopt;  // the zone is required
  int offset_min = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    int sign = s[pos] == '-' ? -1 : 1;
    if (!digits(s, pos + 1, 2, oh)) return std::nullopt;
    size_t p = pos + 3;
    // Both +03:00 and +0300 are accepted, but the minutes are required.
    if (p < s.size() && s[p] == ':') ++p;
    if (!digits(s, p, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset_min = sign * (oh * 60 + om);
    pos = p + 2;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // The local year may be 1969 (1969-12-31T23:00-05:00 is 1970 in UTC); the range is checked on the UTC value.
  if (y < 1969 || y > 9999 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int maxd = mdays[mo - 1] + (mo == 2 && leap ? 1 : 0);
  // timegm would quietly turn 31 April into 1 May, so such dates have to be refused before it.
  if (d > maxd) return std::nullopt;
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  // timegm takes the fields as UTC whatever the local zone; subtracting the offset turns
  // 15:00+03:00 into 12:00.
  int64_t secs = static_cast<int64_t>(timegm(&tm)) - int64_t{offset_min} * 60;
  int64_t ms = secs * 1000 + milli;
  if (ms < kFirstInstant || ms > kLastInstant) return std::nullopt;
  return ms;
}

}  // namespace ilvara::server::common
