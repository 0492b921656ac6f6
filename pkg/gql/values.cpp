/*
 * Implements the scalar types used by generated operations. Timestamp holds seconds since the Unix
 * epoch, nanoseconds, an offset in seconds and an optional zone abbreviation. Parse reads RFC 3339
 * text at fixed positions, and the formatters turn unix_ plus offset_ back into calendar fields
 * with their own day-count arithmetic. The local zone comes from localtime_r. JSONObject and
 * EnumText hand their reading and writing to the pkg/types codecs of the map or value they wrap.
 */
#include "pkg/gql/values.h"

#include <ctime>
#include <limits>

#include "pkg/json/json.h"
#include "pkg/printf/printf.h"
#include "pkg/types/record.h"
#include "pkg/types/value_json.h"
#include "pkg/yaml/node.h"

namespace qox::gql {

namespace {

// Used only in error messages, where each failed element is named by its piece of this layout,
// such as "2006" for the year.
constexpr std::string_view kRFC3339Layout = "2006-01-02T15:04:05Z07:00";
// Index 0 is Sunday, which matches the weekday that CivilFromUnix computes.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as months of the previous year, so the leap day falls at the end of
  // a year. For example, (1970, 1, 1) gives y 1969, era 4, yoe 369, doy 306, doe 135080, and
  // 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day, hour, minute, second, weekday;
};

// Rounds toward negative infinity: FloorDiv(-1, 86400) is -1, whereas plain division gives 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

Civil CivilFromUnix(int64_t secs) {
  // With floor division, secs -1 gives days -1 and rem 86399, that is 23:59:59 on the day before
  // the epoch.
  int64_t days = FloorDiv(secs, 86400);
  int64_t rem = secs - days * 86400;
  Civil c{};
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem % 3600 / 60);
  c.second = static_cast<int>(rem % 60);
  // days % 7 can be as low as -6, and adding 11 keeps the result non-negative. Day 0 gives 4
  // (Thursday), and day -1 gives 3.
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // This is the inverse of DaysFromCivil, counting years from March within 400-year eras of 146097
  // days.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Months 1 and 2 belong to the next calendar year of the March-based year, so one is added for
  // them.
  c.year = yoe + era * 400 + (c.month <= 2);
  return c;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must lie in 1 to 12; Parse checks the month before it calls this.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The local zone's offset and abbreviation at an instant.
std::pair<int32_t, std::string> LocalZone(int64_t unix) {
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  // If the local time cannot be computed, the instant is treated as UTC with offset 0.
  if (localtime_r(&t, &tm) == nullptr) return {0, "UTC"};
  return {static_cast<int32_t>(tm.tm_gmtoff), tm.tm_zone ? tm.tm_zone : ""};
}

std::string Pad(int64_t v, int width) {
  // The sign goes in front of the zeros, so Pad(-5, 4) gives "-0005".
  std::string s = std::to_string(v < 0 ? -v : v);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return v < 0 ? "-" + s : s;
}

// Reads exactly n digits at text[pos].
bool Digits(std::string_view text, size_t pos, size_t n, int64_t& out) {
  // The length is checked first, so text that is too short fails instead of being read past its
  // end.
  if (pos + n > text.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

// ---- Timestamp ----

Result<Timestamp> Timestamp::Parse(std::string_view text) {
  auto cannot = [&](std::string_view value, std::string_view elem) {
    return Fail(Errorf("parsing time %q as %q: cannot parse %q as %q", text, kRFC3339Layout, value, elem));
  };
  auto outOfRange = [&](std::string_view what) { return Fail(Errorf("parsing time %q: %s out of range", text, what)); };
  // Gives an empty view once pos passes the end, so messages about truncated text show "".
  auto rest = [&](size_t pos) { return pos < text.size() ? text.substr(pos) : std::string_view(); };

  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  struct Step {
    size_t pos, width;
    int64_t* out;
    std::string_view elem;
    char sep;  // expected after the digits, 0 for none
  };
  // Every field sits at a fixed position and width, so the text must begin with exactly four year
  // digits and two digits for each other field, with the separators between them.
  const Step steps[] = {
      {0, 4, &year, "2006", '-'},    {5, 2, &month, "01", '-'},   {8, 2, &day, "02", 'T'},
      {11, 2, &hour, "15", ':'},     {14, 2, &minute, "04", ':'}, {17, 2, &second, "05", 0},
  };
  for (const Step& s : steps) {
    if (!Digits(text, s.pos, s.width, *s.out)) return cannot(rest(s.pos), s.elem);
    size_t after = s.pos + s.width;
    // A text that ends right after a field's digits fails at the missing separator.
    if (s.sep != 0 && (after >= text.size() || text[after] != s.sep)) {
      return cannot(rest(after), std::string(1, s.sep));
    }
  }
  if (month < 1 || month > 12) return outOfRange("month");
  // The day is checked against the month's length in that year, so day 29 of month 2 passes only
  // in leap years.
  if (day < 1 || day > DaysIn(year, static_cast<int>(month))) return outOfRange("day");
  if (hour > 23) return outOfRange("hour");
  if (minute > 59) return outOfRange("minute");
  // Second 60 is refused, so leap seconds cannot be read.
  if (second > 59) return outOfRange("second");

  // Whatever follows the fixed 19-character date and time is an optional fraction and then the
  // zone.
  size_t pos = 19;
  int64_t nsec = 0;
  if (pos < text.size() && text[pos] == '.') {
    size_t start = ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the ninth are consumed but dropped, which truncates the value to nanoseconds.
      if (digits < 9) {
        nsec = nsec * 10 + (text[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    // A dot with no digits after it is an error.
    if (pos == start) return cannot(rest(start - 1), ".000000000");
    // Scales the fraction up to nine digits: ".5" reads nsec 5, which becomes 500000000.
    for (; digits < 9; ++digits) nsec *= 10;
  }

  Timestamp t;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int64_t oh = 0, om = 0;
    // An offset must be a sign followed by hh:mm.
    if (!Digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !Digits(text, pos + 4, 2, om)) {
      return cannot(rest(pos), "Z07:00");
    }
    if (oh > 23 || om > 59) return outOfRange("time zone offset");
    // For example, "-05:30" gives -(5*3600 + 30*60) = -19800.
    t.offset_ = static_cast<int32_t>((oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1));
    t.zone_.clear();
    pos += 6;
  } else {
    return cannot(rest(pos), "Z07:00");
  }
  // Anything after the zone fails the parse.
  if (pos != text.size()) return Fail(Errorf("parsing time %q: extra text: %q", text, text.substr(pos)));

  // The offset is subtracted to get the UTC instant: 01:00 on the epoch day with offset +01:00
  // gives unix_ 0.
  t.unix_ = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - t.offset_;
  t.nsec_ = static_cast<int32_t>(nsec);
  // A "Z" also leaves zone_ empty, so on a machine whose local offset is 0 at that instant, a UTC
  // text takes the local abbreviation.
  if (t.zone_.empty()) {
    // An offset that is the local zone's at that instant reads as the local zone.
    auto [off, abbr] = LocalZone(t.unix_);
    if (off == t.offset_) t.zone_ = abbr;
  }
  return t;
}

Timestamp Timestamp::FromUnix(int64_t seconds, int64_t nanoseconds) {
  Timestamp t;
  // Nanoseconds are normalised into 0 to 999999999 and the rest is carried into seconds:
  // FromUnix(10, -1) gives 9 s and 999999999 ns.
  seconds += FloorDiv(nanoseconds, 1000000000);
  nanoseconds -= FloorDiv(nanoseconds, 1000000000) * 1000000000;
  t.unix_ = seconds;
  t.nsec_ = static_cast<int32_t>(nanoseconds);
  return t;
}

// The offset and abbreviation are looked up for this instant, so they follow daylight changes; the
// instant itself is unchanged.
Timestamp Timestamp::Local() const {
  Timestamp t = *this;
  auto [off, abbr] = LocalZone(unix_);
  t.offset_ = off;
  t.zone_ = abbr;
  return t;
}

Timestamp Timestamp::UTC() const {
  Timestamp t = *this;
  t.offset_ = 0;
  t.zone_ = "UTC";
  return t;
}

std::string Timestamp::RFC3339() const {
  // Formatting works on wall-clock time, which is the instant plus the offset.
  Civil c = CivilFromUnix(unix_ + offset_);
  std::string out = Pad(c.year, 4) + "-" + Pad(c.month, 2) + "-" + Pad(c.day, 2) + "T" + Pad(c.hour, 2) + ":" +
                    Pad(c.minute, 2) + ":" + Pad(c.second, 2);
  if (nsec_ != 0) {
    // Trailing zeros are trimmed, so nsec 500000000 is written as ".5", and a zero fraction is
    // left out.
    std::string frac = Pad(nsec_, 9);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  // Offset 0 is always written as Z, whatever the zone abbreviation is.
  if (offset_ == 0) return out + "Z";
  int32_t off = offset_ < 0 ? -offset_ : offset_;
  // For example, offset -19800 is written as "-05:30".
  return out + (offset_ < 0 ? "-" : "+") + Pad(off / 3600, 2) + ":" + Pad(off % 3600 / 60, 2);
}

std::string Timestamp::RFC1123() const {
  Civil c = CivilFromUnix(unix_ + offset_);
  return std::string(kWeekdays[c.weekday]) + ", " + Pad(c.day, 2) + " " + kMonths[c.month - 1] + " " +
         Pad(c.year, 4) + " " + Pad(c.hour, 2) + ":" + Pad(c.minute, 2) + ":" + Pad(c.second, 2) + " " + ZoneText();
}

std::string Timestamp::RFC822() const {
  Civil c = CivilFromUnix(unix_ + offset_);
  // The year is reduced to two digits and kept in 0 to 99 for negative years.
  int64_t yy = c.year % 100;
  if (yy < 0) yy += 100;
  return Pad(c.day, 2) + " " + kMonths[c.month - 1] + " " + Pad(yy, 2) + " " + Pad(c.hour, 2) + ":" +
         Pad(c.minute, 2) + " " + ZoneText();
}

// The abbreviation is used when one is known. Otherwise the text is ±hhmm from the offset in whole
// minutes: -19800 gives -330 minutes, written "-0530".
std::string Timestamp::ZoneText() const {
  if (!zone_.empty()) return zone_;
  int32_t minutes = offset_ / 60;
  std::string out = minutes < 0 ? "-" : "+";
  if (minutes < 0) minutes = -minutes;
  return out + Pad(minutes / 60, 2) + Pad(minutes % 60, 2);
}

namespace {
// RFC 3339 text in both forms; a "!!timestamp" scalar in YAML.
struct TimestampCodec : types::TextScalarCodecBase<Timestamp, TimestampCodec> {
  // The base class reads and writes Timestamp through these members, and Parse and Text convert in
  // both directions as RFC 3339 text.
  static constexpr const char* kYAMLTag = "!!timestamp";
  static std::string Name() { return "time.Time"; }
  static Result<Timestamp> Parse(std::string_view text) { return Timestamp::Parse(text); }
  static std::string Text(const Timestamp& v) { return v.RFC3339(); }
};
}  // namespace

Err Timestamp::ReadJSON(const json::Dom& d, types::JSONReader& r) { return TimestampCodec::ReadJSON(d, *this, r); }
Err Timestamp::WriteJSON(json::Dom& out) const { return TimestampCodec::WriteJSON(*this, out); }
void Timestamp::ReadYAML(const yaml::Node& n, types::YAMLReader& r) { TimestampCodec::ReadYAML(n, *this, r); }
Err Timestamp::WriteYAML(yaml::Node& out) const { return TimestampCodec::WriteYAML(*this, out); }

// ---- JSONObject ----

Err JSONObject::ReadJSON(const json::Dom& d, types::JSONReader& r) {
  // Emplacing Entries makes "{}" read as a made, empty map rather than one never made.
  if (!d.is_object()) return r.TypeMismatch(d, "map[string]interface {}");
  Entries.emplace();
  Entries->reserve(d.size());
  // The DOM's keys are unique.
  for (const auto& [k, v] : d.items()) Entries->emplace_back(k, types::ValueOfJSON(v, types::JSONNumbers::Exact));
  return nullptr;
}

Err JSONObject::WriteJSON(json::Dom& out) const {
  // JSONObject is cast to its map of values, so the generic map codec does the work.
  return types::WriteJSONValue(static_cast<const types::Map<types::Value>&>(*this), out);
}

void JSONObject::ReadYAML(const yaml::Node& n, types::YAMLReader& r) {
  types::ReadYAMLValue(n, static_cast<types::Map<types::Value>&>(*this), r);
}

Err JSONObject::WriteYAML(yaml::Node& out) const {
  return types::WriteYAMLValue(static_cast<const types::Map<types::Value>&>(*this), out);
}

bool JSONObject::operator==(const JSONObject& o) const {
  return types::Equal(static_cast<const types::Map<types::Value>&>(*this),
                      static_cast<const types::Map<types::Value>&>(o));
}

// ---- EnumText ----

Err EnumText::ReadJSON(const json::Dom& d, types::JSONReader& r) { return types::ReadJSONValue(d, value_, r); }
Err EnumText::WriteJSON(json::Dom& out) const { return types::WriteJSONValue(value_, out); }
void EnumText::ReadYAML(const yaml::Node& n, types::YAMLReader& r) { types::ReadYAMLValue(n, value_, r); }
Err EnumText::WriteYAML(yaml::Node& out) const { return types::WriteYAMLValue(value_, out); }

}  // namespace qox::gql
