// Calendar conversion for date! and time! values.
//
// Counts are signed 64-bit seconds since 1970-01-01 00:00:00 UTC. Dates follow
// the British change of calendar: Julian up to Wednesday 2 September 1752,
// Gregorian from Thursday 14 September 1752. Earlier dates continue the Julian
// calendar backwards with a year 0 and negative years (astronomical numbering).
// The C library's own conversions are proleptic Gregorian and are never used.
#pragma once

#include <cstdint>
#include <ctime>

// Month tables. days_in_month rows: common-year lengths, leap-year lengths,
// days before each month in a common year. sec_until_mon rows: seconds from the
// start of the year to the start of each month, common year then leap year.
extern const int days_in_month[3][12];
extern const int32_t sec_until_mon[2][12];

// Range of counts whose year fits the calendar record (the record's year field
// holds the year minus 1900 as a 32-bit number): from 1 January of the year
// INT32_MIN + 1900 to the last second of the year INT32_MAX + 1900.
// z_gmtime clamps its argument into this range.
extern const int64_t z_time_min;
extern const int64_t z_time_max;

// Breaks a count into UTC calendar fields: tm_sec .. tm_isdst (tm_isdst 0,
// tm_year = year - 1900, tm_mon 0..11, tm_wday 0 = Sunday, tm_yday from 0).
// Returns one static record that every call overwrites. Not reentrant.
struct tm* z_gmtime(int64_t seconds);

// Builds a count from record->tm_sec, tm_min, tm_hour, tm_mday, tm_mon (0..11)
// and tm_year (the full year, 1970 for 1970), plus 60 x zone_minutes minus
// 3600 x zone_hours. Seconds, minutes and hours are not range-checked; a day
// of 0 means the last day of the month before. Writes the day of the year into
// record->tm_yday and the count into *out, and returns 0. Returns -1 and
// writes nothing to *out when the day is beyond the month's length in that
// year, negative, or the month is outside 0..11.
int tm2sec(struct tm* record, int64_t* out, int16_t zone_minutes, int16_t zone_hours);
