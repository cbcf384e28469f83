// The reader's token recogniser: byte classes, states, actions and the
// transition table that walks a script text one byte at a time.
//
// Every byte value falls into one of 35 classes whose columns are identical in
// every state, so the table is stored per class. An entry of 0 or more is the
// next state (the byte is consumed); a negative entry is minus an action
// number (the byte is not part of the token: it is where reading stops).
#pragma once

#include <array>
#include <cstdint>

namespace zarn {

enum lex_class : uint8_t {
    CL_END,        // NUL, end of text
    CL_OTHER,      // control bytes other than TAB LF CR, and 0x7F-0xFF
    CL_BLANK,      // TAB CR space
    CL_LINE,       // LF
    CL_SYMBOL,     // ! & * ? ^ _ ` | ~
    CL_DQUOTE,     // "
    CL_HASH,       // #
    CL_DOLLAR,     // $
    CL_PERCENT,    // %
    CL_QUOTE,      // '
    CL_LPAREN,     // (
    CL_RPAREN,     // )
    CL_PLUS,       // +
    CL_COMMA,      // ,
    CL_MINUS,      // -
    CL_DOT,        // .
    CL_SLASH,      // /
    CL_COLON,      // :
    CL_SEMI,       // ;
    CL_LT,         // <
    CL_EQ,         // =
    CL_GT,         // >
    CL_AT,         // @
    CL_LBRACKET,   // [
    CL_BACKSLASH,  // backslash
    CL_RBRACKET,   // ]
    CL_LBRACE,     // {
    CL_RBRACE,     // }
    CL_DIGIT,      // 0-9
    CL_HEX,        // A-D F a-d f
    CL_E,          // E e
    CL_X,          // X x
    CL_H,          // h (lower case only)
    CL_I,          // i j (lower case only)
    CL_LETTER,     // every other ASCII letter
    CLASS_COUNT
};

// States. The comment on each row of the table (lex_table.cpp) says what the
// state accepts; the names say what the recogniser is inside of.
enum lex_state : int16_t {
    S_WORD,             // inside a word
    S_START,            // start of a token
    S_OP_EQ,            // operator word ending in = (<= >= <<= ...)
    S_BAD_WORD,         // invalid word, runs to a token delimiter
    S_LIT,              // ' seen
    S_LIT_WORD,         // inside a lit-word
    S_LIT_SLASH,        // '/ '// ...
    S_BAD_LIT,          // invalid lit-word
    S_LIT_LT,           // '<
    S_LIT_OP_END,       // '<< or '<>
    S_LIT_GT,           // '> '>> ...
    S_GET,              // : seen
    S_GET_WORD,         // inside a get-word
    S_GET_SIGN,         // :+ or :-
    S_GET_FIRST_LT,     // :<
    S_GET_FIRST_GT,     // :>
    S_GET_LT1,          // get-word ending in one <
    S_GET_LTN,          // get-word ending in a run of two or more <
    S_GET_GTN,          // get-word ending in a run of >
    S_GET_ANGLE_END,    // get-word ending in <>
    S_GET_COLON,        // :a: (set-path element or invalid get-word)
    S_BAD_GET,          // invalid get-word
    S_WORD_COLON,       // word followed by : (set-word or url)
    S_URL,              // inside a url
    S_RPAREN,           // ) (checks for ):)
    S_BLANKS,           // run of blanks
    S_NUM,              // unsigned decimal digits
    S_BAD_INT,          // invalid integer
    S_HEX_RUN,          // digits and hex letters, waiting for h
    S_HEX_H,            // hexadecimal integer ending in h
    S_RADIX_HASH,       // digits and #
    S_RADIX,            // radix integer digits
    S_INT_E,            // unsigned integer and e
    S_INT_EXP,          // unsigned integer, e and digits (exponent or hex)
    S_EXP_SIGN,         // exponent sign
    S_EXP,              // exponent digits
    S_FRAC,             // unsigned real fraction
    S_FRAC_E,           // real fraction and e
    S_BAD_REAL,         // invalid real
    S_PERCENT,          // number and %
    S_BAD_PERCENT,      // invalid percent
    S_SIGN,             // leading + or -
    S_SIGN_DOT,         // +. or -.
    S_SIGN_COMMA,       // +, or -,
    S_SNUM,             // signed decimal digits
    S_SINT_E,           // signed integer and e
    S_SFRAC,            // signed real fraction
    S_PAIR,             // integer and x
    S_BAD_PAIR,         // invalid pair
    S_IMAG,             // number and i (pure imaginary)
    S_CPLX_SIGN,        // number and + or -
    S_CPLX_IM,          // imaginary digits before the unit
    S_CPLX_END,         // imaginary digits and the unit
    S_CPLX_UNIT,        // unit right after the sign, digits may follow
    S_BAD_CPLX,         // invalid complex
    S_NUM_MINUS,        // unsigned integer and - (range, date or complex)
    S_RANGE,            // unsigned integer, - and digits
    S_DATE,             // date tail
    S_BAD_DATE,         // invalid date
    S_NUM_COLON,        // unsigned integer and :
    S_STIME_COLON,      // signed integer and :
    S_TIME,             // time fields
    S_BAD_TIME,         // invalid time
    S_TUPLE,            // after the second dot of a tuple
    S_BAD_TUPLE,        // invalid tuple
    S_LEAD_DOT,         // leading .
    S_LEAD_COMMA,       // leading ,
    S_MONEY,            // money (always invalid)
    S_HASH,             // # seen
    S_ISSUE,            // inside an issue
    S_FILE,             // % seen
    S_FILE_BODY,        // inside an unquoted file
    S_BAD_FILE,         // invalid file
    S_SLASH,            // / seen
    S_SLASH2,           // //
    S_REFINE,           // inside a refinement
    S_REFINE_DM,        // /. or /- (a digit next is invalid)
    S_BAD_REFINE,       // invalid refinement
    S_LT,               // < seen (tag or operator word)
    S_LTN,              // run of two or more <
    S_LT_GT,            // <>
    S_GT,               // > seen
    S_GTN,              // run of two or more >
    S_AT,               // @ at the start of a token
    S_EMAIL,            // inside an email
    S_BAD_EMAIL,        // invalid email
    S_RBRACE,           // token starting with }
    STATE_COUNT
};

// Actions; the numbers are the reader's stable token kinds.
enum lex_action : int16_t {
    A_WORD = 1,
    A_BAD_WORD = 2,
    A_LIT_WORD = 3,
    A_BAD_LIT_WORD = 4,
    A_GET_WORD = 5,
    A_BAD_GET_WORD = 6,
    A_SET_WORD = 7,
    A_BLANKS = 8,
    A_INTEGER = 9,
    A_BAD_INTEGER = 10,
    A_REAL = 11,
    A_BAD_REAL = 12,
    A_PERCENT = 13,
    A_BAD_PERCENT = 14,
    A_PAIR = 15,
    A_BAD_PAIR = 16,
    A_TIME = 17,
    A_BAD_TIME = 18,
    A_DATE = 19,
    A_BAD_DATE = 20,
    A_MONEY = 21,
    A_EMAIL = 23,
    A_BAD_EMAIL = 24,
    A_FILE = 25,
    A_QUOTED_FILE = 26,
    A_BAD_FILE = 27,
    A_ISSUE = 28,
    A_REFINEMENT = 29,
    A_BAD_REFINEMENT = 30,
    A_URL = 31,
    A_TUPLE = 32,
    A_BAD_TUPLE = 33,
    A_STRING = 34,
    A_LIT_STRING = 35,
    A_STRAY_BRACE = 36,
    A_COMPLEX = 37,
    A_BAD_COMPLEX = 38,
    A_RANGE = 39,
    A_HEX_INTEGER = 40,
    A_RADIX_INTEGER = 41,
    A_OPEN_BLOCK = 70,
    A_CLOSE_BLOCK = 71,
    A_BINARY = 72,
    A_CHAR = 73,
    A_OPEN_MAP = 74,
    A_OPEN_PAREN = 75,
    A_CLOSE_PAREN = 76,
    A_CLOSE_PAREN_COLON = 77,
    A_BRACED_STRING = 78,
    A_LIT_BRACED_STRING = 79,
    A_TAG = 80,
    A_WORD_PATH = 82,        // a/
    A_GET_WORD_PATH = 83,    // :a/
    A_LIT_WORD_PATH = 84,    // 'a/
    A_INTEGER_COLON = 85,    // 1:
    A_GET_WORD_COLON = 86,   // :a:
    A_COMMENT_MARK = 87,     // backslash
    A_INTEGER_PATH = 88,     // 1/
    A_LINE = 97,
    A_LINE_COMMENT = 98,
    A_END = 99,
    ACTION_LIMIT = 100
};

extern const std::array<uint8_t, 256> lex_byte_class;
// token_tables[state][class]: the next state, or minus the action.
extern const std::array<std::array<int16_t, CLASS_COUNT>, STATE_COUNT> token_tables;

// True for the action numbers that the reader handles.
constexpr bool lex_action_known(int action) {
    return (action >= 1 && action <= 41 && action != 22) || (action >= 70 && action <= 80) ||
           (action >= 82 && action <= 88) || (action >= 97 && action <= 99);
}

}  // namespace zarn
