// Calendar conversion, checked against an independent day count (Julian day
// numbers) and an independent day-by-day walk of both calendars.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>

#include "script/core/time.h"

namespace {

// Checks z_gmtime, which breaks a count of seconds since 1970 into fields, and tm2sec, which
// builds a count from fields, against arithmetic of the test's own. days_since_1970 goes from a
// date to a day number through one formula, while leap_year and month_length let a loop step
// through the calendar day by day, so an error in one would show against the other. Dates travel
// as civil records with the full year and months from 1; record_of and expect_fields translate to
// and from struct tm. Both calendars are covered, with the switch in September 1752.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Division truncates toward zero, so a negative inexact quotient is lowered by one: -1 / 86400
  // gives 0, and the second before 1970 belongs to day -1.
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

// The calendar in force on a date: Julian before 14 September 1752.
bool is_gregorian(int64_t y, int m, int d) {
  return y > 1752 || (y == 1752 && (m > 9 || (m == 9 && d >= 14)));
}

bool leap_year(int64_t y, bool gregorian) {
  // Each fourth year is a leap year in the Julian calendar, with no exception for centuries. Years
  // count through 0, so 0 and -4 are leap years too.
  if (!gregorian) return floor_div(y, 4) * 4 == y;
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

int month_length(int64_t y, int m, bool gregorian) {
  static const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y, gregorian) ? 29 : len[m - 1];
}

// Days since 1970-01-01 of a date (month 1..12) through its Julian day number.
int64_t days_since_1970(int64_t y, int m, int d) {
  // a is 1 for January and February, which moves them to the end of the previous year. Years then
  // start in March, and a leap day comes last, where it shifts no other month.
  int64_t a = (14 - m) / 12;
  int64_t yy = y + 4800 - a;
  int64_t mm = m + 12 * a - 3;
  // (153 * mm + 2) / 5 is the number of days before month mm counted from March: April has mm = 1
  // and gives 155 / 5 = 31. The floor division keeps the leap day count right for negative years.
  int64_t jdn = d + (153 * mm + 2) / 5 + 365 * yy + floor_div(yy, 4);
  // The Gregorian branch takes out century leap days and puts back every fourth one. The two
  // constants put both calendars on one day count, so 2 September 1752 (Julian) and 14 September
  // (Gregorian) are consecutive.
  if (is_gregorian(y, m, d))
    jdn += -floor_div(yy, 100) + floor_div(yy, 400) - 32045;
  else
    jdn += -32083;
  // 2440588 is the Julian day number of 1970-01-01, so that date gives 0.
  return jdn - 2440588;
}

struct civil {
  int64_t year;
  int month;  // 1..12
  int day;
  int hour, minute, second;
};

void expect_fields(const struct tm* t, const civil& c, const char* what) {
  // Widened before adding, because tm_year can be near INT_MAX and the sum would overflow an int.
  EXPECT_EQ(int64_t{t->tm_year} + 1900, c.year) << what;
  EXPECT_EQ(t->tm_mon + 1, c.month) << what;
  EXPECT_EQ(t->tm_mday, c.day) << what;
  EXPECT_EQ(t->tm_hour, c.hour) << what;
  EXPECT_EQ(t->tm_min, c.minute) << what;
  EXPECT_EQ(t->tm_sec, c.second) << what;
  EXPECT_EQ(t->tm_isdst, 0) << what;
}

int64_t count_of(const civil& c) {
  return days_since_1970(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 +
         c.second;
}

struct tm record_of(const civil& c) {
  struct tm t{};
  // tm2sec takes the full year in tm_year, whereas z_gmtime returns years since 1900. A record
  // from z_gmtime therefore needs 1900 added before it goes back in.
  t.tm_year = static_cast<int>(c.year);
  t.tm_mon = c.month - 1;
  t.tm_mday = c.day;
  t.tm_hour = c.hour;
  t.tm_min = c.minute;
  t.tm_sec = c.second;
  return t;
}

TEST(Calendar, BreaksDownKnownCounts) {
  struct row {
    int64_t seconds;
    civil date;
    int weekday;
    int yearday;
  };
  // Weekdays count from Sunday = 0. Across the switch in 1752 the weekday goes on from 3 to 4, but
  // the day of the year jumps from 245 to 257, as if the eleven dropped dates had passed.
  const row rows[] = {
      {0, {1970, 1, 1, 0, 0, 0}, 4, 0},
      {-1, {1969, 12, 31, 23, 59, 59}, 3, 364},
      {-6857222401, {1752, 9, 2, 23, 59, 59}, 3, 245},    // last Julian second
      {-6857222400, {1752, 9, 14, 0, 0, 0}, 4, 257},      // first Gregorian second
      {-5364662401, {1799, 12, 31, 23, 59, 59}, 2, 364},
      {-5364662400, {1800, 1, 1, 0, 0, 0}, 3, 0},
      {63071999, {1971, 12, 31, 23, 59, 59}, 5, 364},
      {63072000, {1972, 1, 1, 0, 0, 0}, 6, 0},
      {951782400, {2000, 2, 29, 0, 0, 0}, 2, 59},
      {4102444799, {2099, 12, 31, 23, 59, 59}, 4, 364},
      {4102444800, {2100, 1, 1, 0, 0, 0}, 5, 0},
      {-62167392000, {0, 1, 1, 0, 0, 0}, 4, 0},           // Julian year 0
      {-62135769600, {1, 1, 1, 0, 0, 0}, 6, 0},           // Julian year 1, a Saturday
      {-62135769601, {0, 12, 31, 23, 59, 59}, 5, 365},    // year 0 is a leap year
  };
  for (const row& r : rows) {
    const struct tm* t = z_gmtime(r.seconds);
    std::string what = "seconds " + std::to_string(r.seconds);
    expect_fields(t, r.date, what.c_str());
    EXPECT_EQ(t->tm_wday, r.weekday) << what;
    EXPECT_EQ(t->tm_yday, r.yearday) << what;
    // Checks the row itself: the hand-written count has to match the test's own formula as well.
    EXPECT_EQ(count_of(r.date), r.seconds) << "independent count of " << what;
  }
  EXPECT_EQ(z_gmtime(0)->tm_year, 70);
}

TEST(Calendar, LeapDaysInBothCalendars) {
  struct row {
    int64_t year;
    bool exists;
  };
  // 1500 and 1700 are leap years because they fall under the Julian rule; 1800 and 1900 are not,
  // under the Gregorian one.
  const row rows[] = {
      {4, true},     {1, false},     {1500, true},  {1700, true},  {1752, true},
      {1800, false}, {1900, false},  {2000, true},  {2001, false}, {2100, false},
      {2400, true},  {-4, true},     {0, true},     {3000, false}, {1600, true},
  };
  for (const row& r : rows) {
    struct tm t{};
    t.tm_year = static_cast<int>(r.year);
    t.tm_mon = 1;
    t.tm_mday = 29;
    // An arbitrary start value, so that a write on the failure path is noticed.
    int64_t out = 12345;
    int rc = tm2sec(&t, &out, 0, 0);
    if (!r.exists) {
      EXPECT_EQ(rc, -1) << r.year;
      EXPECT_EQ(out, 12345) << "count written for a rejected date, year " << r.year;
      continue;
    }
    ASSERT_EQ(rc, 0) << r.year;
    EXPECT_EQ(out, days_since_1970(r.year, 2, 29) * 86400) << r.year;
    // tm2sec also fills in the day of the year, counted from 0: 31 + 28 = 59.
    EXPECT_EQ(t.tm_yday, 59) << r.year;
    const struct tm* back = z_gmtime(out);
    EXPECT_EQ(back->tm_mon, 1) << r.year;
    EXPECT_EQ(back->tm_mday, 29) << r.year;
    // One day later must be 1 March, so the leap day is neither repeated nor skipped.
    const struct tm* after = z_gmtime(out + 86400);
    EXPECT_EQ(after->tm_mon, 2) << r.year;
    EXPECT_EQ(after->tm_mday, 1) << r.year;
  }
}

TEST(Calendar, BuildsCountsFromFields) {
  struct row {
    civil date;
    int16_t zone_minutes, zone_hours;
    int64_t seconds;
  };
  // The count is local time plus zone_minutes * 60 minus zone_hours * 3600. Minutes are thus those
  // to add to reach UTC: 10:00 with -60 is 09:00, and one hour in zone_hours takes it to 08:00.
  const row rows[] = {
      {{1970, 1, 1, 0, 0, 0}, 0, 0, 0},
      {{1970, 1, 1, 0, 0, 0}, 0, 1, -3600},
      {{1970, 1, 1, 0, 0, 0}, -60, 0, -3600},
      {{2000, 2, 1, 10, 0, 0}, -60, 0, 949395600},   // 10:00 at +1:00 is 09:00 UTC
      {{2000, 2, 1, 10, 0, 0}, -60, 1, 949392000},   // with daylight saving: 08:00 UTC
      {{1752, 9, 14, 0, 0, 0}, 0, 0, -6857222400},
      {{1752, 9, 3, 0, 0, 0}, 0, 0, -6857222400},    // dropped dates read as Julian
      {{1752, 9, 13, 0, 0, 0}, 0, 0, -6857222400 + 10 * 86400},
      {{1752, 9, 2, 0, 0, 0}, 0, 0, -6857222400 - 86400},
      {{1970, 1, 1, 25, 0, 0}, 0, 0, 90000},         // hours are not range-checked
      {{1970, 1, 1, 0, -1, 0}, 0, 0, -60},
      {{2000, 3, 0, 0, 0, 0}, 0, 0, 951782400},      // day 0: 29 February 2000
      {{2001, 1, 0, 0, 0, 0}, 0, 0, 978220800},      // day 0: 31 December 2000
  };
  for (const row& r : rows) {
    struct tm t = record_of(r.date);
    int64_t out = 0;
    ASSERT_EQ(tm2sec(&t, &out, r.zone_minutes, r.zone_hours), 0) << r.seconds;
    EXPECT_EQ(out, r.seconds);
  }

  // Day 0 of September 1752 is 31 August, a Julian date.
  struct tm t = record_of({1752, 9, 0, 0, 0, 0});
  // z_gmtime is used to read the count back, since day 0 leaves the record itself naming
  // September.
  int64_t out = 0;
  ASSERT_EQ(tm2sec(&t, &out, 0, 0), 0);
  expect_fields(z_gmtime(out), {1752, 8, 31, 0, 0, 0}, "1752-09-00");
  EXPECT_EQ(z_gmtime(out)->tm_yday, 243);
  // Day 0 of January gives the year's day -1.
  t = record_of({2001, 1, 0, 0, 0, 0});
  ASSERT_EQ(tm2sec(&t, &out, 0, 0), 0);
  // The day of the year is not carried over into December 2000, although the count is.
  EXPECT_EQ(t.tm_yday, -1);
}

TEST(Calendar, RejectsImpossibleFieldsWithoutReadingPastTables) {
  struct row {
    int year, month, day;  // month 0..11 as the record holds it
  };
  // Months such as 12, -1 and INT_MAX must be refused before they index a table of month lengths.
  // Day -1 fails, although day 0 is accepted as the last day of the month before.
  const row rows[] = {
      {2000, 3, 31},  // 31 April
      {1900, 1, 29},  {2001, 1, 29}, {2000, 1, 30}, {2000, 11, 32},
      {2000, 12, 1},  {2000, -1, 1}, {2000, INT_MAX, 1}, {2000, INT_MIN, 1},
      {2000, 0, -1},  {2000, 0, INT_MIN}, {2000, 0, INT_MAX},
  };
  for (const row& r : rows) {
    struct tm t{};
    t.tm_year = r.year;
    t.tm_mon = r.month;
    t.tm_mday = r.day;
    // A rejected date must leave the record as untouched as the count, so this field gets a marker
    // value too.
    t.tm_yday = 77;
    int64_t out = 4242;
    EXPECT_EQ(tm2sec(&t, &out, 0, 0), -1) << r.year << " " << r.month << " " << r.day;
    EXPECT_EQ(out, 4242);
    EXPECT_EQ(t.tm_yday, 77);
  }
}

// Walks every day from 1000 BC to AD 3000, advancing an expected date by the
// calendar rules, and checks both directions at a varying time of day.
TEST(Calendar, EveryDayOfFourThousandYearsRoundTrips) {
  civil c{-1000, 1, 1, 0, 0, 0};
  int64_t day = days_since_1970(c.year, c.month, c.day);
  // Day 0 was a Thursday, number 4. Adding 7 and reducing again keeps the result in 0 to 6 for
  // days before 1970, where % gives a negative remainder.
  int64_t weekday = ((day + 4) % 7 + 7) % 7;
  while (c.year < 3000) {
    // The time of day moves on by 7919 seconds, 2:11:59, from one day to the next. 7919 shares no
    // factor with 86400, so the walk passes through every second of the day before it repeats one.
    int64_t tod = (day * 7919) % 86400;
    if (tod < 0) tod += 86400;
    c.hour = static_cast<int>(tod / 3600);
    c.minute = static_cast<int>(tod / 60 % 60);
    c.second = static_cast<int>(tod % 60);
    int64_t s = day * 86400 + tod;

    const struct tm* t = z_gmtime(s);
    // A plain comparison that returns at the first mismatch; with an EXPECT per field, one wrong
    // leap year could report over a million failures.
    if (t->tm_year + int64_t{1900} != c.year || t->tm_mon + 1 != c.month || t->tm_mday != c.day ||
        t->tm_hour != c.hour || t->tm_min != c.minute || t->tm_sec != c.second ||
        t->tm_wday != weekday) {
      ADD_FAILURE() << "z_gmtime(" << s << ") gives " << t->tm_year + 1900 << "-"
                    << t->tm_mon + 1 << "-" << t->tm_mday << " weekday " << t->tm_wday
                    << ", expected " << c.year << "-" << c.month << "-" << c.day << " weekday "
                    << weekday;
      return;
    }
    int yday = t->tm_yday;
    struct tm back = record_of(c);
    int64_t out = 0;
    // The inverse must give back the same count, and it must compute the same day of the year as
    // z_gmtime did.
    if (tm2sec(&back, &out, 0, 0) != 0 || out != s || back.tm_yday != yday) {
      ADD_FAILURE() << "tm2sec of " << c.year << "-" << c.month << "-" << c.day << " gives "
                    << out << " yday " << back.tm_yday << ", expected " << s << " yday " << yday;
      return;
    }
    // Ties the walk to the formula, so a slip in the test's own calendar rules shows up here and
    // is not blamed on the tested functions.
    if (days_since_1970(c.year, c.month, c.day) != day) {
      ADD_FAILURE() << "walk lost step with the day count at " << c.year << "-" << c.month;
      return;
    }

    // Next day; 2 September 1752 is followed by 14 September.
    bool gregorian = is_gregorian(c.year, c.month, c.day);
    // The only place where the date jumps; day and weekday below still advance by one, since no
    // real day was lost.
    if (c.year == 1752 && c.month == 9 && c.day == 2) {
      c.day = 14;
    } else if (c.day < month_length(c.year, c.month, gregorian)) {
      ++c.day;
    } else {
      c.day = 1;
      // After December the month returns to 1 and the year moves on; year 0 is passed through like
      // any other.
      if (++c.month > 12) {
        c.month = 1;
        ++c.year;
      }
    }
    ++day;
    weekday = (weekday + 1) % 7;
  }
}

// Counts spread over the whole range the record can hold.
TEST(Calendar, WideRangeAgreesWithJulianDayNumbers) {
  // The fixed seed lets a failing run be repeated with the same counts.
  std::mt19937_64 random(20261214);
  // A uniform pick from the full range would hardly ever land near the present, so narrower spans
  // come first: 2^36 seconds are about 2178 years each way.
  const int64_t spans[] = {int64_t{1} << 36, int64_t{1} << 44, int64_t{1} << 52, z_time_max};
  for (int64_t span : spans) {
    std::uniform_int_distribution<int64_t> pick(-span, span);
    for (int i = 0; i < 20000; ++i) {
      int64_t s = pick(random);
      if (s < z_time_min) s = z_time_min;
      const struct tm* t = z_gmtime(s);
      int64_t year = int64_t{t->tm_year} + 1900;
      int month = t->tm_mon + 1;
      // Floor division keeps the time of day in 0 to 86399 for counts before 1970 too.
      int64_t day = floor_div(s, 86400);
      ASSERT_GE(t->tm_mday, 1) << s;
      ASSERT_LE(t->tm_mday, month_length(year, month, is_gregorian(year, month, t->tm_mday)))
          << s;
      // Going from the fields back to a day number proves year, month and day together, without a
      // second breakdown to compare with.
      ASSERT_EQ(days_since_1970(year, month, t->tm_mday), day) << s;
      ASSERT_EQ(int64_t{t->tm_hour} * 3600 + t->tm_min * 60 + t->tm_sec, s - day * 86400) << s;
      ASSERT_EQ(t->tm_wday, ((day + 4) % 7 + 7) % 7) << s;
      // tm_year reaches INT_MAX, which stands for the year INT_MAX + 1900. For such counts only
      // the breakdown is tested.
      if (year > INT_MAX) continue;  // the full year does not fit tm2sec's field
      struct tm back = *t;
      // Replaces years since 1900 with the full year, the form that tm2sec reads.
      back.tm_year = static_cast<int>(year);
      int64_t out = 0;
      ASSERT_EQ(tm2sec(&back, &out, 0, 0), 0) << s;
      ASSERT_EQ(out, s);
      ASSERT_EQ(back.tm_yday, t->tm_yday) << s;
    }
  }
}

TEST(Calendar, CountsBeyondTheRecordAreClamped) {
  // A count past the end gives the last second that the record can hold, 31 December at 23:59:59,
  // and not a wrapped year.
  struct tm hi = *z_gmtime(INT64_MAX);
  EXPECT_EQ(hi.tm_year, INT_MAX);
  EXPECT_EQ(hi.tm_mon, 11);
  EXPECT_EQ(hi.tm_mday, 31);
  EXPECT_EQ(hi.tm_hour * 3600 + hi.tm_min * 60 + hi.tm_sec, 86399);
  struct tm at_max = *z_gmtime(z_time_max);
  EXPECT_EQ(at_max.tm_year, hi.tm_year);
  EXPECT_EQ(at_max.tm_yday, hi.tm_yday);
  // One past the bound is the smallest count that needs clamping; z_time_max lies well below
  // INT64_MAX, so the addition does not overflow.
  EXPECT_EQ(z_gmtime(z_time_max + 1)->tm_year, INT_MAX);

  // At the low end the result is the first second of the year, so month, hour, minute and second
  // are all 0.
  struct tm lo = *z_gmtime(INT64_MIN);
  EXPECT_EQ(lo.tm_year, INT_MIN);
  EXPECT_EQ(lo.tm_mon, 0);
  EXPECT_EQ(lo.tm_mday, 1);
  EXPECT_EQ(lo.tm_hour + lo.tm_min + lo.tm_sec, 0);
  EXPECT_EQ(z_gmtime(z_time_min)->tm_year, INT_MIN);

  // The bounds are the first and last seconds of those years.
    EXPECT_EQ(z_time_min, days_since_1970(int64_t{INT_MIN} + 1900, 1, 1) * 86400);
  // The last second is one before 1 January of the following year, hence 1901 and the - 1. The
  // cast keeps the sum from overflowing an int.
  EXPECT_EQ(z_time_max, days_since_1970(int64_t{INT_MAX} + 1901, 1, 1) * 86400 - 1);
}

}  // namespace
