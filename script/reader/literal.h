// Conversion of number, time and date tokens into value cells.
//
// The scanner has already decided which kind a token is and where it ends;
// these routines only turn its text into a value. They never write into the
// token: each works on a squeezed copy (digit-group separators removed, and
// ',' read as '.' where it is a decimal point), so a token they refuse is
// still quoted as it was written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/core/value.h"
#include "script/reader/lex.h"

namespace zarn {

// Convert a token of a number kind (integer, hex_integer, radix_integer,
// real, percent, pair, range, complex, tuple, time, date) into `out`
// (datatype and payload; flags 0). Returns false when the token cannot be
// converted: a hexadecimal integer of more than 16 significant digits, a
// radix outside 2..36, a tuple part above 255 or longer than 3 digits or a
// 15th part, a date that does not exist. Any other kind returns false.
bool convert_number(lex_kind kind, const char* text, size_t length, tvalue& out);

// Tuple payload: part count in the first two bytes of payload word 0, then
// one byte per part from the third byte on.
inline constexpr int TUPLE_MAX_PARTS = 14;
int tuple_count(const tvalue& v);
int tuple_part(const tvalue& v, int index);  // index from 0

// Time payload: seconds and microseconds in payload word 0.
inline int32_t time_seconds(const tvalue& v) { return v.w0.half.low; }
inline int32_t time_microseconds(const tvalue& v) { return v.w0.half.high; }

// Date payload: UTC seconds in payload word 0; microseconds, zone minutes
// and zone hours in payload word 1.
inline int64_t date_seconds(const tvalue& v) { return v.w0.integer; }
inline int32_t date_microseconds(const tvalue& v) { return static_cast<int32_t>(v.w1.bits & 0xFFFFFFFFu); }
inline int16_t date_zone_minutes(const tvalue& v) { return static_cast<int16_t>((v.w1.bits >> 32) & 0xFFFF); }
inline int16_t date_zone_hours(const tvalue& v) { return static_cast<int16_t>((v.w1.bits >> 48) & 0xFFFF); }

}  // namespace zarn
