// Pieces shared by the value writer, the console printers and the string
// conversion: settings lookups, number, time and date texts, escapes, and
// the payload layouts of the inline datatypes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "script/core/format.h"
#include "script/core/value.h"

struct interpreter_state;

// tuple!: part count in the first 16 bits of payload word 0, then one byte
// per part from the third byte on (at most 14 parts).
inline constexpr int TUPLE_PARTS_LIMIT = 14;
inline int tuple_count(const tvalue* v)
{
    uint16_t n;
    std::memcpy(&n, v, 2);
    return n > TUPLE_PARTS_LIMIT ? TUPLE_PARTS_LIMIT : n;
}
inline int tuple_part(const tvalue* v, int index) { return reinterpret_cast<const unsigned char*>(v)[2 + index]; }

// time!: 32-bit seconds, then 32-bit microseconds, in payload word 0.
inline int32_t time_seconds(const tvalue* v) { return v->w0.half.low; }
inline int32_t time_microseconds(const tvalue* v) { return v->w0.half.high; }

// date!: UTC seconds in payload word 0; microseconds, zone minutes and zone
// hours in payload word 1.
inline int64_t date_seconds(const tvalue* v) { return v->w0.integer; }
inline int32_t date_microseconds(const tvalue* v) { return static_cast<int32_t>(v->w1.bits & 0xFFFFFFFFu); }
inline int16_t date_zone_minutes(const tvalue* v) { return static_cast<int16_t>((v->w1.bits >> 32) & 0xFFFF); }
inline int16_t date_zone_hours(const tvalue* v) { return static_cast<int16_t>((v->w1.bits >> 48) & 0xFFFF); }

namespace text_detail {

// Settings, looked up afresh at each call (script/invalid-path when missing).
int integer_group(interpreter_state* Z);
format_settings real_settings(interpreter_state* Z);
format_settings complex_settings(interpreter_state* Z, std::string& unit);

void integer_text(interpreter_state* Z, std::string& out, int64_t value, bool grouped);
// real!, percent! and complex! values.
void number_value_text(interpreter_state* Z, std::string& out, const tvalue* v, bool grouped);
void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void time_text(std::string& out, const tvalue* v, bool short_form);
void date_text(std::string& out, const tvalue* v);
void tuple_text(std::string& out, const tvalue* v);
void hex_bytes(std::string& out, const char* bytes, int64_t n, bool reversed);
void escaped_text(std::string& out, const char* bytes, int64_t n, bool braced);
void quoted_text(std::string& out, const char* bytes, int64_t n);
std::string spelling(interpreter_state* Z, const tvalue* v);
const char* type_name(unsigned datatype);  // "KWATZ!" for 42
void typeset_names(std::string& out, uint64_t mask);
void lit_string_bytes(interpreter_state* Z, const tvalue* v, std::string& bytes);
void indent(std::string& out, int depth);

// The writer with the caller's list of containers being written; without
// `grouping` mold leaves numbers ungrouped (the text of string conversion).
void write_value(interpreter_state* Z, const tvalue* value, std::string& out, unsigned mode, int depth,
                 std::vector<const instance_header*>& active, bool grouping);

}  // namespace text_detail
