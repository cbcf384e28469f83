// Calendar conversion: seconds since 1970 <-> calendar fields, Julian calendar
// up to 2 September 1752, Gregorian from 14 September 1752.
#include "script/core/time.h"

#include <climits>

const int days_in_month[3][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
};

const int32_t sec_until_mon[2][12] = {
    {0, 2678400, 5097600, 7776000, 10368000, 13046400, 15638400, 18316800, 20995200, 23587200,
     26265600, 28857600},
    {0, 2678400, 5184000, 7862400, 10454400, 13132800, 15724800, 18403200, 21081600, 23673600,
     26352000, 28944000},
};

namespace {

constexpr int64_t day_seconds = 86400;

// Epochs, as counts of seconds or of days relative to 1970-01-01.
constexpr int64_t gregorian_switch = -6857222400;  // 1752-09-14 00:00:00
constexpr int64_t start_1800 = -5364662400;        // 1800-01-01
constexpr int64_t start_2100 = 4102444800;         // 2100-01-01
constexpr int64_t julian_year0_days = 719530;      // Julian 0000-01-01 .. 1970-01-01
constexpr int64_t gregorian_1752_days = 79623;     // 1752-01-01 (Gregorian count) .. 1970-01-01
constexpr int64_t gregorian_1600_days = 135140;    // 1600-01-01 .. 1970-01-01
constexpr int64_t days_1800_to_1970 = 62091;
constexpr int64_t days_1970_to_2100 = 47482;

constexpr int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

constexpr int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

constexpr bool julian_leap(int64_t year) { return floor_mod(year, 4) == 0; }

constexpr bool gregorian_leap(int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Days from 1970-01-01 to 1 January of a Julian year (any year).
constexpr int64_t julian_year_start(int64_t year) {
  int64_t cycles = floor_div(year, 4);
  int64_t rest = year - cycles * 4;
  int64_t days = cycles * 1461 + (rest > 0 ? 366 + (rest - 1) * 365 : 0);
  return days - julian_year0_days;
}

// Days from 1970-01-01 to 1 January of a Gregorian year (year 1600 or later),
// counted from 1600 in 400-year cycles, centuries and 4-year blocks.
constexpr int64_t gregorian_year_start(int64_t year) {
  int64_t y = year - 1600;
  int64_t cycles = y / 400;
  int64_t in_cycle = y % 400;
  int64_t century = in_cycle / 100;
  int64_t in_century = in_cycle % 100;
  int64_t block = in_century / 4;
  int64_t in_block = in_century % 4;
  // Only the first century of a cycle starts with a leap year.
  bool block_starts_leap = !(block == 0 && century > 0);
  int64_t days = cycles * 146097;
  days += century * 36524 + (century > 0 ? 1 : 0);
  days += block * 1461 - (block > 0 && century > 0 ? 1 : 0);
  if (in_block > 0) days += (block_starts_leap ? 366 : 365) + (in_block - 1) * 365;
  return days - gregorian_1600_days;
}

// Splits a day offset inside a 4-year cycle (1461 days, leap year first) into
// the year within the cycle and the day of that year.
void split_leap_first(int64_t days, int64_t* year, int64_t* yday) {
  if (days < 366) {
    *year = 0;
    *yday = days;
  } else {
    days -= 366;
    *year = 1 + days / 365;
    *yday = days % 365;
  }
}

// Splits a day offset inside a century that starts with four common years
// (1460 days) followed by 4-year cycles beginning with a leap year.
void split_common_century(int64_t days, int64_t* year, int64_t* yday) {
  if (days < 1460) {
    *year = days / 365;
    *yday = days % 365;
    return;
  }
  days -= 1460;
  int64_t y;
  split_leap_first(days % 1461, &y, yday);
  *year = 4 + (days / 1461) * 4 + y;
}

}  // namespace

const int64_t z_time_min = julian_year_start(int64_t{INT_MIN} + 1900) * day_seconds;
const int64_t z_time_max = gregorian_year_start(int64_t{INT_MAX} + 1900 + 1) * day_seconds - 1;

struct tm* z_gmtime(int64_t seconds) {
  static struct tm record;

  int64_t s = seconds < z_time_min ? z_time_min : seconds > z_time_max ? z_time_max : seconds;
  int64_t days = floor_div(s, day_seconds);
  int64_t time_of_day = s - days * day_seconds;
  int64_t year, yday, y;
  bool leap;

  if (s < gregorian_switch) {
    int64_t d = days + julian_year0_days;
    int64_t cycles = floor_div(d, 1461);
    split_leap_first(d - cycles * 1461, &y, &yday);
    year = cycles * 4 + y;
    leap = julian_leap(year);
  } else if (s < start_1800) {
    int64_t d = days + gregorian_1752_days;
    split_leap_first(d % 1461, &y, &yday);
    year = 1752 + (d / 1461) * 4 + y;
    leap = gregorian_leap(year);
  } else if (s < 0) {
    int64_t d = days + days_1800_to_1970;
    split_common_century(d % 36524, &y, &yday);
    year = 1800 + (d / 36524) * 100 + y;
    leap = gregorian_leap(year);
  } else if (s < start_2100) {
    if (days < 730) {
      year = 1970 + days / 365;
      yday = days % 365;
    } else {
      int64_t d = days - 730;
      split_leap_first(d % 1461, &y, &yday);
      year = 1972 + (d / 1461) * 4 + y;
    }
    leap = gregorian_leap(year);
  } else {
    int64_t d = days - days_1970_to_2100;
    int64_t cycles = d / 146097;
    int64_t r = d % 146097;
    // 2100, 2200 and 2300 start with common years; 2400 is a leap year.
    if (r < 3 * 36524) {
      split_common_century(r % 36524, &y, &yday);
      y += (r / 36524) * 100;
    } else {
      r -= 3 * 36524;
      split_leap_first(r % 1461, &y, &yday);
      y += 300 + (r / 1461) * 4;
    }
    year = 2100 + cycles * 400 + y;
    leap = gregorian_leap(year);
  }

  int64_t in_year = yday * day_seconds + time_of_day;
  const int32_t* starts = sec_until_mon[leap ? 1 : 0];
  int month = 11;
  while (month > 0 && starts[month] > in_year) --month;
  int64_t in_month = in_year - starts[month];

  record = tm{};
  record.tm_sec = static_cast<int>(time_of_day % 60);
  record.tm_min = static_cast<int>(time_of_day / 60 % 60);
  record.tm_hour = static_cast<int>(time_of_day / 3600);
  record.tm_mday = static_cast<int>(in_month / day_seconds + 1);
  record.tm_mon = month;
  record.tm_year = static_cast<int>(year - 1900);
  record.tm_wday = static_cast<int>(floor_mod(days + 4, 7));
  record.tm_yday = static_cast<int>(yday);
  record.tm_isdst = 0;
  return &record;
}

int tm2sec(struct tm* record, int64_t* out, int16_t zone_minutes, int16_t zone_hours) {
  int month = record->tm_mon;
  int day = record->tm_mday;
  int64_t year = record->tm_year;
  if (month < 0 || month > 11 || day < 0) return -1;

  int64_t yday = int64_t{days_in_month[2][month]} + day - 1;
  bool leap = year <= 1752 ? julian_leap(year) : gregorian_leap(year);
  if (leap) {
    if (day > days_in_month[1][month]) return -1;
    if (month > 1) ++yday;
  } else if (day > days_in_month[0][month]) {
    return -1;
  }

  // The eleven days dropped in September 1752 are read as Julian dates.
  bool julian = year < 1752 || (year == 1752 && (month < 8 || (month == 8 && day <= 13)));
  int64_t days = (julian ? julian_year_start(year) : gregorian_year_start(year)) + yday;

  *out = days * day_seconds + int64_t{record->tm_hour} * 3600 + int64_t{record->tm_min} * 60 +
         record->tm_sec + 60 * int64_t{zone_minutes} - 3600 * int64_t{zone_hours};
  record->tm_yday = static_cast<int>(yday);
  return 0;
}
