#include "script/reader/lex_table.h"

#include <array>
#include <cstdint>

namespace zarn {

namespace {

constexpr std::array<uint8_t, 256> make_byte_class() {
    std::array<uint8_t, 256> c{};
    for (int b = 0; b < 256; ++b) c[b] = CL_OTHER;
    c[0] = CL_END;
    c['\t'] = CL_BLANK;
    c['\r'] = CL_BLANK;
    c[' '] = CL_BLANK;
    c['\n'] = CL_LINE;
    for (char s : {'!', '&', '*', '?', '^', '_', '`', '|', '~'}) c[(unsigned char)s] = CL_SYMBOL;
    c['"'] = CL_DQUOTE;
    c['#'] = CL_HASH;
    c['$'] = CL_DOLLAR;
    c['%'] = CL_PERCENT;
    c['\''] = CL_QUOTE;
    c['('] = CL_LPAREN;
    c[')'] = CL_RPAREN;
    c['+'] = CL_PLUS;
    c[','] = CL_COMMA;
    c['-'] = CL_MINUS;
    c['.'] = CL_DOT;
    c['/'] = CL_SLASH;
    c[':'] = CL_COLON;
    c[';'] = CL_SEMI;
    c['<'] = CL_LT;
    c['='] = CL_EQ;
    c['>'] = CL_GT;
    c['@'] = CL_AT;
    c['['] = CL_LBRACKET;
    c['\\'] = CL_BACKSLASH;
    c[']'] = CL_RBRACKET;
    c['{'] = CL_LBRACE;
    c['}'] = CL_RBRACE;
    for (int d = '0'; d <= '9'; ++d) c[d] = CL_DIGIT;
    for (int l = 'A'; l <= 'Z'; ++l) c[l] = CL_LETTER;
    for (int l = 'a'; l <= 'z'; ++l) c[l] = CL_LETTER;
    for (char h : {'A', 'B', 'C', 'D', 'F', 'a', 'b', 'c', 'd', 'f'}) c[(unsigned char)h] = CL_HEX;
    c['E'] = CL_E;
    c['e'] = CL_E;
    c['X'] = CL_X;
    c['x'] = CL_X;
    c['h'] = CL_H;
    c['i'] = CL_I;
    c['j'] = CL_I;
    return c;
}

constexpr std::array<uint8_t, 256> byte_class_array = make_byte_class();

// Sets of classes, one bit per class.
using class_set = uint64_t;
constexpr class_set bit(lex_class c) { return class_set(1) << c; }

constexpr class_set ALL = (class_set(1) << CLASS_COUNT) - 1;
// Word delimiters end words; token delimiters add /.
constexpr class_set WD = bit(CL_END) | bit(CL_BLANK) | bit(CL_LINE) | bit(CL_DQUOTE) | bit(CL_LPAREN) |
                         bit(CL_RPAREN) | bit(CL_SEMI) | bit(CL_LT) | bit(CL_LBRACKET) |
                         bit(CL_RBRACKET) | bit(CL_LBRACE) | bit(CL_RBRACE);
constexpr class_set TD = WD | bit(CL_SLASH);
constexpr class_set LETTERS = bit(CL_HEX) | bit(CL_E) | bit(CL_X) | bit(CL_H) | bit(CL_I) | bit(CL_LETTER);
// What a word may continue with.
constexpr class_set WORD_CHARS = LETTERS | bit(CL_DIGIT) | bit(CL_SYMBOL) | bit(CL_QUOTE) | bit(CL_PLUS) |
                                 bit(CL_MINUS) | bit(CL_DOT) | bit(CL_EQ);
// Bytes that make a word token invalid.
constexpr class_set WORD_BAD = bit(CL_OTHER) | bit(CL_DOLLAR) | bit(CL_HASH) | bit(CL_PERCENT) |
                               bit(CL_COMMA) | bit(CL_GT) | bit(CL_BACKSLASH);
// Time fields: digits, separators, , . and :
constexpr class_set TIME_CHARS = bit(CL_DIGIT) | bit(CL_QUOTE) | bit(CL_COMMA) | bit(CL_DOT) | bit(CL_COLON);
// Imaginary digits: digits, separators, , and .
constexpr class_set IMAG_CHARS = bit(CL_DIGIT) | bit(CL_QUOTE) | bit(CL_COMMA) | bit(CL_DOT);

using table_t = std::array<std::array<int16_t, CLASS_COUNT>, STATE_COUNT>;

constexpr int16_t UNSET = INT16_MIN;

struct builder {
    table_t t{};
    constexpr builder() {
        for (auto& r : t) r.fill(UNSET);
    }
    lex_state s = S_START;

    constexpr void row(lex_state st) { s = st; }
    constexpr void on(class_set set, int16_t entry) {
        for (int c = 0; c < CLASS_COUNT; ++c)
            if (set & (class_set(1) << c)) t[s][c] = entry;
    }
    constexpr void go(class_set set, lex_state next) { on(set, next); }
    constexpr void act(class_set set, lex_action a) { on(set, int16_t(-a)); }
};

constexpr table_t make_table() {
    builder b;

    // Start of a token: the first byte decides the kind of token.
    b.row(S_START);
    b.go(ALL, S_WORD);
    b.act(bit(CL_END), A_END);
    b.act(bit(CL_LINE), A_LINE);
    b.go(bit(CL_BLANK), S_BLANKS);
    b.go(bit(CL_OTHER) | bit(CL_DOLLAR), S_BAD_WORD);
    b.go(bit(CL_QUOTE), S_LIT);
    b.go(bit(CL_COLON), S_GET);
    b.go(bit(CL_DIGIT), S_NUM);
    b.go(bit(CL_PLUS) | bit(CL_MINUS), S_SIGN);
    b.go(bit(CL_COMMA), S_LEAD_COMMA);
    b.go(bit(CL_DOT), S_LEAD_DOT);
    b.go(bit(CL_SLASH), S_SLASH);
    b.go(bit(CL_HASH), S_HASH);
    b.go(bit(CL_PERCENT), S_FILE);
    b.go(bit(CL_LT), S_LT);
    b.go(bit(CL_GT), S_GT);
    b.go(bit(CL_AT), S_AT);
    b.go(bit(CL_RPAREN), S_RPAREN);
    b.go(bit(CL_RBRACE), S_RBRACE);
    b.act(bit(CL_DQUOTE), A_STRING);
    b.act(bit(CL_LPAREN), A_OPEN_PAREN);
    b.act(bit(CL_LBRACKET), A_OPEN_BLOCK);
    b.act(bit(CL_RBRACKET), A_CLOSE_BLOCK);
    b.act(bit(CL_LBRACE), A_BRACED_STRING);
    b.act(bit(CL_SEMI), A_LINE_COMMENT);
    b.act(bit(CL_BACKSLASH), A_COMMENT_MARK);

    // Blanks: TAB, CR and space, skipped.
    b.row(S_BLANKS);
    b.act(ALL, A_BLANKS);
    b.go(bit(CL_BLANK), S_BLANKS);

    // Word: letters, digits, symbols, ' + - . = up to a word delimiter;
    // / opens a path, : makes a set-word or url, @ an email.
    b.row(S_WORD);
    b.go(WORD_CHARS, S_WORD);
    b.go(WORD_BAD, S_BAD_WORD);
    b.act(WD, A_WORD);
    b.act(bit(CL_SLASH), A_WORD_PATH);
    b.go(bit(CL_COLON), S_WORD_COLON);
    b.go(bit(CL_AT), S_EMAIL);

    // Invalid word: any bytes up to a token delimiter.
    b.row(S_BAD_WORD);
    b.go(ALL, S_BAD_WORD);
    b.act(TD, A_BAD_WORD);

    // Word followed by ':': a set-word at a word delimiter, else a url.
    b.row(S_WORD_COLON);
    b.go(ALL, S_URL);
    b.act(WD, A_SET_WORD);

    // Url: every byte (/ : @ included) up to a word delimiter.
    b.row(S_URL);
    b.go(ALL, S_URL);
    b.act(WD, A_URL);

    // '<' seen: the word <, the operator words << <= <>, or a tag (any byte
    // other than a word delimiter, < = > and :; a double quote or / starts a tag).
    b.row(S_LT);
    b.act(ALL, A_TAG);
    b.act(WD, A_WORD);
    b.act(bit(CL_DQUOTE) | bit(CL_SLASH), A_TAG);
    b.go(bit(CL_LT), S_LTN);
    b.go(bit(CL_EQ), S_OP_EQ);
    b.go(bit(CL_GT), S_LT_GT);
    b.go(bit(CL_COLON), S_WORD_COLON);

    // Operator words: a run of < or >, optionally followed by =, or <>.
    // Anything but a delimiter, ':' or the word's own continuation makes an
    // invalid word; '/' opens a path as after any word.
    b.row(S_LTN);  // << <<< ...
    b.go(ALL, S_BAD_WORD);
    b.act(WD, A_WORD);
    b.act(bit(CL_SLASH), A_WORD_PATH);
    b.go(bit(CL_COLON), S_WORD_COLON);
    b.go(bit(CL_LT), S_LTN);
    b.go(bit(CL_EQ), S_OP_EQ);

    b.row(S_GT);  // >
    b.go(ALL, S_BAD_WORD);
    b.act(WD, A_WORD);
    b.act(bit(CL_SLASH), A_WORD_PATH);
    b.go(bit(CL_COLON), S_WORD_COLON);
    b.go(bit(CL_GT), S_GTN);
    b.go(bit(CL_EQ), S_OP_EQ);

    b.row(S_GTN);  // >> >>> ...
    b.go(ALL, S_BAD_WORD);
    b.act(WD, A_WORD);
    b.act(bit(CL_SLASH), A_WORD_PATH);
    b.go(bit(CL_COLON), S_WORD_COLON);
    b.go(bit(CL_GT), S_GTN);
    b.go(bit(CL_EQ), S_OP_EQ);

    b.row(S_LT_GT);  // <>
    b.go(ALL, S_BAD_WORD);
    b.act(WD, A_WORD);
    b.act(bit(CL_SLASH), A_WORD_PATH);
    b.go(bit(CL_COLON), S_WORD_COLON);

    b.row(S_OP_EQ);  // <= >= <<= >>=
    b.go(ALL, S_BAD_WORD);
    b.act(WD, A_WORD);
    b.act(bit(CL_SLASH), A_WORD_PATH);
    b.go(bit(CL_COLON), S_WORD_COLON);

    // '.' at the start: '.5' real (or tuple), '.$' money, else a word.
    b.row(S_LEAD_DOT);
    b.go(WORD_CHARS, S_WORD);
    b.go(WORD_BAD, S_BAD_WORD);
    b.go(bit(CL_DIGIT), S_FRAC);
    b.go(bit(CL_DOLLAR), S_MONEY);
    b.act(WD, A_WORD);
    b.act(bit(CL_SLASH), A_WORD_PATH);
    b.go(bit(CL_COLON), S_WORD_COLON);
    b.go(bit(CL_AT), S_EMAIL);

    // ',' at the start: ',5' real (or tuple), ',$' money, else an invalid word.
    b.row(S_LEAD_COMMA);
    b.go(ALL, S_BAD_WORD);
    b.go(bit(CL_DIGIT), S_FRAC);
    b.go(bit(CL_DOLLAR), S_MONEY);
    b.act(TD, A_BAD_WORD);

    // Leading + or -: a signed number, or a word such as + - += -a; '->' is invalid.
    b.row(S_SIGN);
    b.go(WORD_CHARS, S_WORD);
    b.go(WORD_BAD, S_BAD_WORD);
    b.go(bit(CL_DIGIT), S_SNUM);
    b.go(bit(CL_DOT), S_SIGN_DOT);
    b.go(bit(CL_COMMA), S_SIGN_COMMA);
    b.act(WD, A_WORD);
    b.act(bit(CL_SLASH), A_WORD_PATH);
    b.go(bit(CL_COLON), S_WORD_COLON);
    b.go(bit(CL_AT), S_EMAIL);

    // '+.' or '-.': a signed real such as -.5, money after '$', else a word.
    b.row(S_SIGN_DOT);
    b.go(WORD_CHARS, S_WORD);
    b.go(WORD_BAD, S_BAD_WORD);
    b.go(bit(CL_DIGIT), S_SFRAC);
    b.go(bit(CL_DOLLAR), S_MONEY);
    b.act(WD, A_WORD);
    b.act(bit(CL_SLASH), A_WORD_PATH);
    b.go(bit(CL_COLON), S_WORD_COLON);
    b.go(bit(CL_AT), S_EMAIL);

    // '+,' or '-,': a signed real such as -,5, money after '$', else an invalid word.
    b.row(S_SIGN_COMMA);
    b.go(ALL, S_BAD_WORD);
    b.go(bit(CL_DIGIT), S_SFRAC);
    b.go(bit(CL_DOLLAR), S_MONEY);
    b.act(TD, A_BAD_WORD);

    // Money: runs to a token delimiter and is always rejected; @ makes an email.
    b.row(S_MONEY);
    b.go(ALL, S_MONEY);
    b.act(TD, A_MONEY);
    b.go(bit(CL_AT), S_EMAIL);

    // ' seen: lit-word, operator lit-words '/ '< '> and their runs, lit-strings.
    // A digit, ', #, %, ',', ':' or backslash next, or a lone ', is invalid.
    b.row(S_LIT);
    b.go(ALL, S_BAD_LIT);
    b.go(LETTERS | bit(CL_SYMBOL) | bit(CL_PLUS) | bit(CL_MINUS) | bit(CL_DOT) | bit(CL_EQ) | bit(CL_OTHER),
         S_LIT_WORD);
    b.act(WD, A_BAD_LIT_WORD);
    b.act(bit(CL_DQUOTE), A_LIT_STRING);
    b.act(bit(CL_LBRACE), A_LIT_BRACED_STRING);
    b.go(bit(CL_SLASH), S_LIT_SLASH);
    b.go(bit(CL_LT), S_LIT_LT);
    b.go(bit(CL_GT), S_LIT_GT);
    b.go(bit(CL_DOLLAR), S_MONEY);

    // Lit-word: the word characters, high bytes and '>' up to a word
    // delimiter; '/' opens a lit-path; # % , : backslash make it invalid.
    b.row(S_LIT_WORD);
    b.go(ALL, S_BAD_LIT);
    b.go(WORD_CHARS | bit(CL_OTHER) | bit(CL_GT), S_LIT_WORD);
    b.act(WD, A_LIT_WORD);
    b.act(bit(CL_SLASH), A_LIT_WORD_PATH);
    b.go(bit(CL_DOLLAR), S_MONEY);
    b.go(bit(CL_AT), S_EMAIL);

    // '/ '// ...: the lit-word of the operator at a word delimiter.
    b.row(S_LIT_SLASH);
    b.go(ALL, S_BAD_LIT);
    b.go(bit(CL_SLASH), S_LIT_SLASH);
    b.act(WD, A_LIT_WORD);

    // '<: then one more < or >, or a word delimiter.
    b.row(S_LIT_LT);
    b.go(ALL, S_BAD_LIT);
    b.act(WD, A_LIT_WORD);
    b.act(bit(CL_SLASH), A_LIT_WORD_PATH);
    b.go(bit(CL_LT) | bit(CL_GT), S_LIT_OP_END);

    // '<< or '<>: only a delimiter may follow.
    b.row(S_LIT_OP_END);
    b.go(ALL, S_BAD_LIT);
    b.act(WD, A_LIT_WORD);
    b.act(bit(CL_SLASH), A_LIT_WORD_PATH);

    // '> '>> ...: a run of >, then a delimiter.
    b.row(S_LIT_GT);
    b.go(ALL, S_BAD_LIT);
    b.go(bit(CL_GT), S_LIT_GT);
    b.act(WD, A_LIT_WORD);
    b.act(bit(CL_SLASH), A_LIT_WORD_PATH);

    // Invalid lit-word: any bytes up to a token delimiter.
    b.row(S_BAD_LIT);
    b.go(ALL, S_BAD_LIT);
    b.act(TD, A_BAD_LIT_WORD);

    // ':' seen: get-word starting with a letter, symbol, . < = > + or -.
    // A lone ':', or a digit, ' : # $ % , @ backslash or high byte next is invalid.
    b.row(S_GET);
    b.go(ALL, S_BAD_GET);
    b.go(LETTERS | bit(CL_SYMBOL) | bit(CL_DOT) | bit(CL_EQ), S_GET_WORD);
    b.go(bit(CL_PLUS) | bit(CL_MINUS), S_GET_SIGN);
    b.go(bit(CL_LT), S_GET_FIRST_LT);
    b.go(bit(CL_GT), S_GET_FIRST_GT);
    b.act(TD & ~bit(CL_LT), A_BAD_GET_WORD);

    // Get-word body: letters, digits, symbols, ' + - . = and high bytes,
    // optionally ending in a run of <, a run of > or <>; '/' opens a
    // get-path, ':' gives :a:, '$' money, '@' an email; # % , backslash invalid.
    b.row(S_GET_WORD);
    b.go(ALL, S_BAD_GET);
    b.go(WORD_CHARS | bit(CL_OTHER), S_GET_WORD);
    b.act(WD & ~bit(CL_LT), A_GET_WORD);
    b.act(bit(CL_SLASH), A_GET_WORD_PATH);
    b.go(bit(CL_LT), S_GET_LT1);
    b.go(bit(CL_GT), S_GET_GTN);
    b.go(bit(CL_COLON), S_GET_COLON);
    b.go(bit(CL_DOLLAR), S_MONEY);
    b.go(bit(CL_AT), S_EMAIL);

    // ':+' or ':-': a digit, # $ % , > backslash or high byte next is invalid.
    b.row(S_GET_SIGN);
    b.go(ALL, S_BAD_GET);
    b.go(LETTERS | bit(CL_SYMBOL) | bit(CL_QUOTE) | bit(CL_PLUS) | bit(CL_MINUS) | bit(CL_DOT) | bit(CL_EQ),
         S_GET_WORD);
    b.act(WD & ~bit(CL_LT), A_GET_WORD);
    b.act(bit(CL_SLASH), A_GET_WORD_PATH);
    b.go(bit(CL_LT), S_GET_LT1);
    b.go(bit(CL_COLON), S_GET_COLON);
    b.go(bit(CL_AT), S_EMAIL);

    // ':<': the body may follow (:<= :<a), or the ending run (:<< :<>).
    b.row(S_GET_FIRST_LT);
    b.go(ALL, S_BAD_GET);
    b.go(WORD_CHARS | bit(CL_OTHER), S_GET_WORD);
    b.act(WD & ~bit(CL_LT), A_GET_WORD);
    b.act(bit(CL_SLASH), A_GET_WORD_PATH);
    b.go(bit(CL_LT), S_GET_LTN);
    b.go(bit(CL_GT), S_GET_ANGLE_END);
    b.go(bit(CL_COLON), S_GET_COLON);

    // ':>': the body may follow (:>= :>a), or the ending run (:>> :><).
    b.row(S_GET_FIRST_GT);
    b.go(ALL, S_BAD_GET);
    b.go(WORD_CHARS | bit(CL_OTHER), S_GET_WORD);
    b.act(WD & ~bit(CL_LT), A_GET_WORD);
    b.act(bit(CL_SLASH), A_GET_WORD_PATH);
    b.go(bit(CL_GT), S_GET_GTN);
    b.go(bit(CL_LT), S_GET_LT1);
    b.go(bit(CL_COLON), S_GET_COLON);

    // Get-word ending in one <: another < or a > may follow.
    b.row(S_GET_LT1);
    b.go(ALL, S_BAD_GET);
    b.act(WD & ~bit(CL_LT), A_GET_WORD);
    b.act(bit(CL_SLASH), A_GET_WORD_PATH);
    b.go(bit(CL_LT), S_GET_LTN);
    b.go(bit(CL_GT), S_GET_ANGLE_END);
    b.go(bit(CL_COLON), S_GET_COLON);

    // Get-word ending in a run of <.
    b.row(S_GET_LTN);
    b.go(ALL, S_BAD_GET);
    b.act(WD & ~bit(CL_LT), A_GET_WORD);
    b.act(bit(CL_SLASH), A_GET_WORD_PATH);
    b.go(bit(CL_LT), S_GET_LTN);
    b.go(bit(CL_COLON), S_GET_COLON);

    // Get-word ending in a run of >.
    b.row(S_GET_GTN);
    b.go(ALL, S_BAD_GET);
    b.act(WD, A_GET_WORD);
    b.act(bit(CL_SLASH), A_GET_WORD_PATH);
    b.go(bit(CL_GT), S_GET_GTN);
    b.go(bit(CL_COLON), S_GET_COLON);

    // Get-word ending in <>.
    b.row(S_GET_ANGLE_END);
    b.go(ALL, S_BAD_GET);
    b.act(WD, A_GET_WORD);
    b.act(bit(CL_SLASH), A_GET_WORD_PATH);
    b.go(bit(CL_COLON), S_GET_COLON);

    // ':a:': a set-path element at a word delimiter, else an invalid get-word
    // (an '@' here does not make an email).
    b.row(S_GET_COLON);
    b.go(ALL, S_BAD_GET);
    b.act(WD, A_GET_WORD_COLON);
    b.act(bit(CL_SLASH), A_BAD_GET_WORD);

    // Invalid get-word: any bytes up to a token delimiter.
    b.row(S_BAD_GET);
    b.go(ALL, S_BAD_GET);
    b.act(TD, A_BAD_GET_WORD);

    // '/' seen: the words / and //, the set-word /:, or a refinement starting
    // with a letter, symbol, = . or -; a digit ' + # $ % , > @ backslash or
    // high byte next is invalid.
    b.row(S_SLASH);
    b.go(ALL, S_BAD_REFINE);
    b.go(LETTERS | bit(CL_SYMBOL) | bit(CL_EQ), S_REFINE);
    b.go(bit(CL_DOT) | bit(CL_MINUS), S_REFINE_DM);
    b.go(bit(CL_SLASH), S_SLASH2);
    b.go(bit(CL_COLON), S_WORD_COLON);
    b.act(WD, A_WORD);

    // '//': a word at a word delimiter ('/' opens a path as after any word),
    // '//:' a set-word; anything else is an invalid refinement.
    b.row(S_SLASH2);
    b.go(ALL, S_BAD_REFINE);
    b.act(WD, A_WORD);
    b.act(bit(CL_SLASH), A_WORD_PATH);
    b.go(bit(CL_COLON), S_WORD_COLON);

    // Refinement: letters, digits, symbols, ' + - . = up to a token
    // delimiter; # $ % , : > @ backslash or high byte make it invalid.
    b.row(S_REFINE);
    b.go(ALL, S_BAD_REFINE);
    b.go(WORD_CHARS, S_REFINE);
    b.act(TD, A_REFINEMENT);

    // '/.' or '/-': as a refinement, but a digit next is invalid.
    b.row(S_REFINE_DM);
    b.go(ALL, S_BAD_REFINE);
    b.go(WORD_CHARS & ~bit(CL_DIGIT), S_REFINE);
    b.act(TD, A_REFINEMENT);

    // Invalid refinement: any bytes up to a token delimiter.
    b.row(S_BAD_REFINE);
    b.go(ALL, S_BAD_REFINE);
    b.act(TD, A_BAD_REFINEMENT);

    // '#' seen: '#"' a char, '#{' a binary, '#(' '#[' an invalid word '#'
    // (the bracket is read after it), '#' at another token delimiter an empty
    // issue, else an issue.
    b.row(S_HASH);
    b.go(ALL, S_ISSUE);
    b.act(TD, A_ISSUE);
    b.act(bit(CL_DQUOTE), A_CHAR);
    b.act(bit(CL_LBRACE), A_BINARY);
    b.act(bit(CL_LPAREN) | bit(CL_LBRACKET), A_BAD_WORD);
    b.go(bit(CL_AT), S_EMAIL);

    // Issue: any bytes up to a token delimiter; '@' makes an email.
    b.row(S_ISSUE);
    b.go(ALL, S_ISSUE);
    b.act(TD, A_ISSUE);
    b.go(bit(CL_AT), S_EMAIL);

    // '%' seen: '%"' a quoted file, '%' at a word delimiter an empty file.
    b.row(S_FILE);
    b.go(ALL, S_FILE_BODY);
    b.act(WD, A_FILE);
    b.act(bit(CL_DQUOTE), A_QUOTED_FILE);
    b.go(bit(CL_AT), S_EMAIL);

    // Unquoted file: any bytes (/ included) up to a word delimiter; a double
    // quote makes it invalid, '@' an email.
    b.row(S_FILE_BODY);
    b.go(ALL, S_FILE_BODY);
    b.act(WD, A_FILE);
    b.go(bit(CL_DQUOTE), S_BAD_FILE);
    b.go(bit(CL_AT), S_EMAIL);

    // Invalid file: runs to a word delimiter other than the double quote.
    b.row(S_BAD_FILE);
    b.go(ALL, S_BAD_FILE);
    b.act(WD & ~bit(CL_DQUOTE), A_BAD_FILE);

    // '@' at the start: '@[' opens a map literal, anything else is an invalid email.
    b.row(S_AT);
    b.go(ALL, S_BAD_EMAIL);
    b.act(TD, A_BAD_EMAIL);
    b.act(bit(CL_LBRACKET), A_OPEN_MAP);

    // Email: any bytes up to a token delimiter; a second '@' makes it
    // invalid, ':' a url.
    b.row(S_EMAIL);
    b.go(ALL, S_EMAIL);
    b.act(TD, A_EMAIL);
    b.go(bit(CL_AT), S_BAD_EMAIL);
    b.go(bit(CL_COLON), S_URL);

    // Invalid email: any bytes up to a token delimiter.
    b.row(S_BAD_EMAIL);
    b.go(ALL, S_BAD_EMAIL);
    b.act(TD, A_BAD_EMAIL);

    // ')' seen: '):' or ')'.
    b.row(S_RPAREN);
    b.act(ALL, A_CLOSE_PAREN);
    b.act(bit(CL_COLON), A_CLOSE_PAREN_COLON);

    // Token starting with '}': runs to a token delimiter, an invalid string.
    b.row(S_RBRACE);
    b.go(ALL, S_RBRACE);
    b.act(TD, A_STRAY_BRACE);

    // ---- numbers; an '@' anywhere in a number, time or date token makes an email ----

    // Unsigned decimal digits and separators: integer at a word delimiter,
    // integer path at '/', then real, tuple, exponent, hex, radix, pair,
    // complex, range, date, percent or time by the next byte.
    b.row(S_NUM);
    b.go(ALL, S_BAD_INT);
    b.go(bit(CL_DIGIT) | bit(CL_QUOTE), S_NUM);
    b.act(WD, A_INTEGER);
    b.act(bit(CL_SLASH), A_INTEGER_PATH);
    b.go(bit(CL_DOT) | bit(CL_COMMA), S_FRAC);
    b.go(bit(CL_HEX), S_HEX_RUN);
    b.go(bit(CL_E), S_INT_E);
    b.go(bit(CL_H), S_HEX_H);
    b.go(bit(CL_X), S_PAIR);
    b.go(bit(CL_I), S_IMAG);
    b.go(bit(CL_MINUS), S_NUM_MINUS);
    b.go(bit(CL_PLUS), S_CPLX_SIGN);
    b.go(bit(CL_PERCENT), S_PERCENT);
    b.go(bit(CL_HASH), S_RADIX_HASH);
    b.go(bit(CL_COLON), S_NUM_COLON);
    b.go(bit(CL_AT), S_EMAIL);

    // Invalid integer: any bytes up to a token delimiter.
    b.row(S_BAD_INT);
    b.go(ALL, S_BAD_INT);
    b.act(TD, A_BAD_INTEGER);
    b.go(bit(CL_AT), S_EMAIL);

    // Digits, hex letters and separators: needs a closing 'h'.
    b.row(S_HEX_RUN);
    b.go(ALL, S_BAD_INT);
    b.go(bit(CL_DIGIT) | bit(CL_HEX) | bit(CL_E) | bit(CL_QUOTE), S_HEX_RUN);
    b.go(bit(CL_H), S_HEX_H);
    b.act(TD, A_BAD_INTEGER);
    b.go(bit(CL_AT), S_EMAIL);

    // Hexadecimal integer: the 'h' must stand right before a token delimiter.
    b.row(S_HEX_H);
    b.go(ALL, S_BAD_INT);
    b.act(TD, A_HEX_INTEGER);
    b.go(bit(CL_AT), S_EMAIL);

    // Digits and '#': '{' starts a (rejected) binary; digits, letters and
    // separators follow; a delimiter or any other byte is invalid.
    b.row(S_RADIX_HASH);
    b.go(ALL, S_BAD_INT);
    b.go(bit(CL_DIGIT) | LETTERS | bit(CL_QUOTE), S_RADIX);
    b.act(TD, A_BAD_INTEGER);
    b.act(bit(CL_LBRACE), A_BINARY);
    b.go(bit(CL_AT), S_EMAIL);

    // Radix integer digits: digits, letters and separators up to a token delimiter.
    b.row(S_RADIX);
    b.go(ALL, S_BAD_INT);
    b.go(bit(CL_DIGIT) | LETTERS | bit(CL_QUOTE), S_RADIX);
    b.act(TD, A_RADIX_INTEGER);
    b.go(bit(CL_AT), S_EMAIL);

    // Unsigned integer and 'e': exponent digits (also hex digits), a sign,
    // separators, or hex letters; 'e' alone is an exponent without digits.
    b.row(S_INT_E);
    b.go(ALL, S_BAD_REAL);
    b.go(bit(CL_QUOTE), S_INT_E);
    b.go(bit(CL_DIGIT), S_INT_EXP);
    b.go(bit(CL_PLUS) | bit(CL_MINUS), S_EXP_SIGN);
    b.go(bit(CL_HEX) | bit(CL_E), S_HEX_RUN);
    b.go(bit(CL_H), S_HEX_H);
    b.act(TD, A_BAD_REAL);
    b.go(bit(CL_AT), S_EMAIL);

    // Unsigned integer, 'e' and digits: a real at a token delimiter, or a hex
    // integer if hex letters or 'h' follow (1e5h).
    b.row(S_INT_EXP);
    b.go(ALL, S_BAD_REAL);
    b.go(bit(CL_DIGIT) | bit(CL_QUOTE), S_INT_EXP);
    b.go(bit(CL_HEX) | bit(CL_E), S_HEX_RUN);
    b.go(bit(CL_H), S_HEX_H);
    b.act(TD, A_REAL);
    b.go(bit(CL_AT), S_EMAIL);

    // Exponent sign: one or more digits must follow.
    b.row(S_EXP_SIGN);
    b.go(ALL, S_BAD_REAL);
    b.go(bit(CL_DIGIT), S_EXP);
    b.act(TD, A_BAD_REAL);
    b.go(bit(CL_AT), S_EMAIL);

    // Exponent digits, up to a token delimiter.
    b.row(S_EXP);
    b.go(ALL, S_BAD_REAL);
    b.go(bit(CL_DIGIT) | bit(CL_QUOTE), S_EXP);
    b.act(TD, A_REAL);
    b.go(bit(CL_AT), S_EMAIL);

    // Unsigned fraction (1.5 1,5 .5 ,5): a second '.' makes a tuple; then
    // exponent, percent, complex; ':' after a real is an invalid time; 'x'
    // and anything else an invalid real.
    b.row(S_FRAC);
    b.go(ALL, S_BAD_REAL);
    b.go(bit(CL_DIGIT) | bit(CL_QUOTE), S_FRAC);
    b.act(TD, A_REAL);
    b.go(bit(CL_DOT), S_TUPLE);
    b.go(bit(CL_E), S_FRAC_E);
    b.go(bit(CL_PERCENT), S_PERCENT);
    b.go(bit(CL_I), S_IMAG);
    b.go(bit(CL_PLUS) | bit(CL_MINUS), S_CPLX_SIGN);
    b.go(bit(CL_COLON), S_BAD_TIME);
    b.go(bit(CL_AT), S_EMAIL);

    // Real with fraction and 'e': a sign or digits must follow.
    b.row(S_FRAC_E);
    b.go(ALL, S_BAD_REAL);
    b.go(bit(CL_DIGIT), S_EXP);
    b.go(bit(CL_PLUS) | bit(CL_MINUS), S_EXP_SIGN);
    b.act(TD, A_BAD_REAL);
    b.go(bit(CL_AT), S_EMAIL);

    // Invalid real: any bytes up to a token delimiter.
    b.row(S_BAD_REAL);
    b.go(ALL, S_BAD_REAL);
    b.act(TD, A_BAD_REAL);
    b.go(bit(CL_AT), S_EMAIL);

    // Number and '%': only a token delimiter may follow.
    b.row(S_PERCENT);
    b.go(ALL, S_BAD_PERCENT);
    b.act(TD, A_PERCENT);
    b.go(bit(CL_AT), S_EMAIL);

    // Invalid percent: any bytes up to a token delimiter.
    b.row(S_BAD_PERCENT);
    b.go(ALL, S_BAD_PERCENT);
    b.act(TD, A_BAD_PERCENT);
    b.go(bit(CL_AT), S_EMAIL);

    // Signed digits: an integer at a token delimiter; fraction, exponent,
    // percent, pair, complex or time next; '#', hex letters and 'h' are invalid.
    b.row(S_SNUM);
    b.go(ALL, S_BAD_INT);
    b.go(bit(CL_DIGIT) | bit(CL_QUOTE), S_SNUM);
    b.act(TD, A_INTEGER);
    b.go(bit(CL_DOT) | bit(CL_COMMA), S_SFRAC);
    b.go(bit(CL_E), S_SINT_E);
    b.go(bit(CL_PERCENT), S_PERCENT);
    b.go(bit(CL_X), S_PAIR);
    b.go(bit(CL_I), S_IMAG);
    b.go(bit(CL_PLUS) | bit(CL_MINUS), S_CPLX_SIGN);
    b.go(bit(CL_COLON), S_STIME_COLON);
    b.go(bit(CL_AT), S_EMAIL);

    // Signed integer and 'e': separators, a sign or digits may follow.
    b.row(S_SINT_E);
    b.go(ALL, S_BAD_REAL);
    b.go(bit(CL_QUOTE), S_SINT_E);
    b.go(bit(CL_DIGIT), S_EXP);
    b.go(bit(CL_PLUS) | bit(CL_MINUS), S_EXP_SIGN);
    b.act(TD, A_BAD_REAL);
    b.go(bit(CL_AT), S_EMAIL);

    // Signed fraction: further '.', ',' and separators are accepted (-1.2.3);
    // then exponent, percent or complex.
    b.row(S_SFRAC);
    b.go(ALL, S_BAD_REAL);
    b.go(bit(CL_DIGIT) | bit(CL_QUOTE) | bit(CL_DOT) | bit(CL_COMMA), S_SFRAC);
    b.act(TD, A_REAL);
    b.go(bit(CL_E), S_FRAC_E);
    b.go(bit(CL_PERCENT), S_PERCENT);
    b.go(bit(CL_I), S_IMAG);
    b.go(bit(CL_PLUS) | bit(CL_MINUS), S_CPLX_SIGN);
    b.go(bit(CL_COLON), S_BAD_TIME);
    b.go(bit(CL_AT), S_EMAIL);

    // Pair after 'x': digits, separators and '-' up to a token delimiter.
    b.row(S_PAIR);
    b.go(ALL, S_BAD_PAIR);
    b.go(bit(CL_DIGIT) | bit(CL_QUOTE) | bit(CL_MINUS), S_PAIR);
    b.act(TD, A_PAIR);
    b.go(bit(CL_AT), S_EMAIL);

    // Invalid pair: any bytes up to a token delimiter.
    b.row(S_BAD_PAIR);
    b.go(ALL, S_BAD_PAIR);
    b.act(TD, A_BAD_PAIR);
    b.go(bit(CL_AT), S_EMAIL);

    // Pure imaginary (2i -1.5j): a token delimiter must follow.
    b.row(S_IMAG);
    b.go(ALL, S_BAD_CPLX);
    b.act(TD, A_COMPLEX);
    b.go(bit(CL_AT), S_EMAIL);

    // Number and a sign: imaginary digits then the unit, or the unit first;
    // a delimiter before the unit makes an invalid complex.
    b.row(S_CPLX_SIGN);
    b.go(ALL, S_BAD_CPLX);
    b.go(IMAG_CHARS, S_CPLX_IM);
    b.go(bit(CL_I), S_CPLX_UNIT);
    b.act(TD, A_BAD_COMPLEX);
    b.go(bit(CL_AT), S_EMAIL);

    // Imaginary digits before the unit.
    b.row(S_CPLX_IM);
    b.go(ALL, S_BAD_CPLX);
    b.go(IMAG_CHARS, S_CPLX_IM);
    b.go(bit(CL_I), S_CPLX_END);
    b.act(TD, A_BAD_COMPLEX);
    b.go(bit(CL_AT), S_EMAIL);

    // Digits and the unit: a token delimiter must follow.
    b.row(S_CPLX_END);
    b.go(ALL, S_BAD_CPLX);
    b.act(TD, A_COMPLEX);
    b.go(bit(CL_AT), S_EMAIL);

    // The unit right after the sign (1+i, 1-i, 1+i2), or after an unsigned
    // integer, '-' and digits (1-2i3): digits may follow.
    b.row(S_CPLX_UNIT);
    b.go(ALL, S_BAD_CPLX);
    b.go(IMAG_CHARS, S_CPLX_UNIT);
    b.act(TD, A_COMPLEX);
    b.go(bit(CL_AT), S_EMAIL);

    // Invalid complex: any bytes up to a token delimiter.
    b.row(S_BAD_CPLX);
    b.go(ALL, S_BAD_CPLX);
    b.act(TD, A_BAD_COMPLEX);
    b.go(bit(CL_AT), S_EMAIL);

    // Unsigned integer and '-': digits (range, date or complex), a letter
    // (month name of a date), 'i'/'j' (complex), '.' or ',' (complex); a
    // delimiter or anything else is an invalid date.
    b.row(S_NUM_MINUS);
    b.go(ALL, S_BAD_DATE);
    b.go(bit(CL_DIGIT), S_RANGE);
    b.go(LETTERS & ~bit(CL_I), S_DATE);
    b.go(bit(CL_I), S_CPLX_UNIT);
    b.go(bit(CL_DOT) | bit(CL_COMMA), S_CPLX_IM);
    b.act(TD, A_BAD_DATE);
    b.go(bit(CL_AT), S_EMAIL);

    // Unsigned integer, '-' and digits: a range at a token delimiter, a date
    // at the next '-', a complex at 'i'/'j' or '.'; anything else is an
    // invalid complex.
    b.row(S_RANGE);
    b.go(ALL, S_BAD_CPLX);
    b.go(bit(CL_DIGIT) | bit(CL_QUOTE), S_RANGE);
    b.act(TD, A_RANGE);
    b.go(bit(CL_MINUS), S_DATE);
    b.go(bit(CL_I), S_CPLX_UNIT);
    b.go(bit(CL_DOT) | bit(CL_COMMA), S_CPLX_IM);
    b.go(bit(CL_AT), S_EMAIL);

    // Date tail: letters, digits, + - . / : up to a word delimiter.
    b.row(S_DATE);
    b.go(ALL, S_BAD_DATE);
    b.go(LETTERS | bit(CL_DIGIT) | bit(CL_PLUS) | bit(CL_MINUS) | bit(CL_DOT) | bit(CL_SLASH) |
             bit(CL_COLON),
         S_DATE);
    b.act(WD, A_DATE);
    b.go(bit(CL_AT), S_EMAIL);

    // Invalid date: any bytes up to a word delimiter.
    b.row(S_BAD_DATE);
    b.go(ALL, S_BAD_DATE);
    b.act(WD, A_BAD_DATE);
    b.go(bit(CL_AT), S_EMAIL);

    // Unsigned integer and ':': '1:' at a word delimiter (set-path element or
    // invalid time), time fields next; anything else is an invalid time.
    b.row(S_NUM_COLON);
    b.go(ALL, S_BAD_TIME);
    b.go(TIME_CHARS, S_TIME);
    b.act(WD, A_INTEGER_COLON);
    b.act(bit(CL_SLASH), A_BAD_TIME);
    b.go(bit(CL_AT), S_EMAIL);

    // Signed integer and ':': time fields must follow.
    b.row(S_STIME_COLON);
    b.go(ALL, S_BAD_TIME);
    b.go(TIME_CHARS, S_TIME);
    b.act(TD, A_BAD_TIME);
    b.go(bit(CL_AT), S_EMAIL);

    // Time fields: digits, separators, , . : up to a token delimiter.
    b.row(S_TIME);
    b.go(ALL, S_BAD_TIME);
    b.go(TIME_CHARS, S_TIME);
    b.act(TD, A_TIME);
    b.go(bit(CL_AT), S_EMAIL);

    // Invalid time: any bytes up to a token delimiter.
    b.row(S_BAD_TIME);
    b.go(ALL, S_BAD_TIME);
    b.act(TD, A_BAD_TIME);
    b.go(bit(CL_AT), S_EMAIL);

    // Tuple after its second dot: digits and dots up to a token delimiter.
    b.row(S_TUPLE);
    b.go(ALL, S_BAD_TUPLE);
    b.go(bit(CL_DIGIT) | bit(CL_DOT), S_TUPLE);
    b.act(TD, A_TUPLE);
    b.go(bit(CL_AT), S_EMAIL);

    // Invalid tuple: any bytes up to a token delimiter.
    b.row(S_BAD_TUPLE);
    b.go(ALL, S_BAD_TUPLE);
    b.act(TD, A_BAD_TUPLE);
    b.go(bit(CL_AT), S_EMAIL);

    return b.t;
}

constexpr table_t table_array = make_table();

constexpr bool every_state_stops_at_end() {
    for (int s = 0; s < STATE_COUNT; ++s)
        if (table_array[s][CL_END] >= 0) return false;
    return true;
}
static_assert(every_state_stops_at_end(), "every state must end its token at the end of the text");

constexpr bool entries_in_range() {
    for (int s = 0; s < STATE_COUNT; ++s)
        for (int c = 0; c < CLASS_COUNT; ++c) {
            int e = table_array[s][c];
            if (e >= STATE_COUNT || (e < 0 && !lex_action_known(-e))) return false;
        }
    return true;
}
static_assert(entries_in_range(), "every table entry names a state or an action");

}  // namespace

extern const std::array<uint8_t, 256> lex_byte_class = byte_class_array;
extern const std::array<std::array<int16_t, CLASS_COUNT>, STATE_COUNT> token_tables = table_array;

}  // namespace zarn
