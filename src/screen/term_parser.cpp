// The terminal emulator's parser: text runs, control characters, and escape sequences
// collected in term_state and dispatched from one table. What each does is in terminal.cpp.
#include "screen/term_parser.h"

#include <cstring>

#include "config/settings.h"
#include "screen/term_actions.h"
#include "screen/terminal.h"

namespace {

term_state_t& term = term_state;
using term_act::count_param;
using term_act::param;

// What a collected character is: music letters and signs stay in the text, digits and
// separators build the parameters, anything else ends the sequence.
enum : uint8_t { K_OTHER, K_MUSIC, K_PRIVATE, K_DIGIT, K_SEPARATOR };
struct kind_table {
    uint8_t k[256] = {};
    constexpr kind_table() {
        for (int c = 'A'; c <= 'G'; ++c) k[c] = K_MUSIC;
        for (int c = 'L'; c <= 'P'; ++c) k[c] = K_MUSIC;
        for (const char* m = "ST#+-<>."; *m; ++m) k[uint8_t(*m)] = K_MUSIC;
        for (int c = '0'; c <= '9'; ++c) k[c] = K_DIGIT;
        k[uint8_t(';')] = k[uint8_t(',')] = K_SEPARATOR;
        k[uint8_t('?')] = k[uint8_t('=')] = K_PRIVATE;  // mode markers; stay like music signs
    }
};
constexpr kind_table kinds;

// A parameter byte as arithmetic: the parameter so far times the scale plus the digit's value
// (a separator: times 0 plus 0, the next parameter starts empty).
constexpr int param_scale[K_SEPARATOR + 1] = {0, 0, 0, 10, 0};
struct digit_table {
    uint8_t v[256] = {};
    constexpr digit_table() {
        for (int c = '0'; c <= '9'; ++c) v[c] = uint8_t(c - '0');
    }
};
constexpr digit_table param_digits;
constexpr const uint8_t* param_digit = param_digits.v;

// A new sequence: nothing collected, no introducer, one empty parameter.
void start_sequence() {
    term.seq_len = 0;
    term.seq[0] = 0;
    term.intermediate = ' ';
    term.param_count = 1;
    term.params[0] = 0;
}

// A sequence broken off by a byte that cannot be part of it: its text is shown and its
// parameters are taken as colours.
void show_sequence() {
    term.escape = 0;
    uint8_t text[TERM_SEQ_MAX + 1];
    int16_t p[TERM_PARAMS];
    int n = term.seq_len, count = term.param_count;
    std::memcpy(text, term.seq, size_t(n));
    std::memcpy(p, term.params, sizeof p);
    for (int i = count; i < TERM_PARAMS; ++i) p[i] = 0;
    for (int i = 0; i < n; ++i) term_putc(text[i]);
    term_act::select_graphic_rendition(p, count);
}

void collect(uint8_t c) {
    uint8_t u = (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c;
    term.seq[term.seq_len++] = u;
    term.seq[term.seq_len] = 0;
    switch (kinds.k[u]) {
        case K_DIGIT: {
            int i = term.param_count - 1;
            if (i < TERM_PARAMS) {
                int v = term.params[i] * 10 + (u - '0');
                term.params[i] = int16_t(v > 32767 ? 32767 : v);
            }
            return;
        }
        case K_SEPARATOR:
            if (term.param_count < TERM_PARAMS) term.params[term.param_count] = 0;
            ++term.param_count;
            return;
        case K_PRIVATE:
        case K_MUSIC:
            // After parameters a letter is the final character of a command, not a note.
            if (u >= 0x40 && term.seq_len > 1 && kinds.k[term.seq[0]] >= K_PRIVATE) term.escape = 0;
            return;
        default:
            // A complete sequence this terminal does not know (PabloDraw's ESC [ ... t colours,
            // ESC [ ? 7 h in ANSI) is ignored; only a sequence broken off by some other byte is
            // shown, with its parameters taken as colours.
            if (u >= 0x40 && u <= 0x7e) {
                term.escape = 0;
                return;
            }
            show_sequence();
    }
}

using namespace term_act;

void introducer() {}  // the parser keeps the introducer; nothing else happens
void nothing() {}

constexpr uint8_t NOT_G = INTRO_NONE | INTRO_CSI | INTRO_BRACE;
constexpr uint8_t NOT_NONE = INTRO_ANY & ~INTRO_NONE;
constexpr uint8_t NOT_CSI = INTRO_ANY & ~INTRO_CSI;
constexpr uint8_t CSI_OR_BRACE = INTRO_CSI | INTRO_BRACE;

// Every sequence either dialect acts on, by final character. A final character with no entry
// for the dialect and introducer in force is collected as part of the sequence (a note of a
// tune, a parameter, or a byte that breaks the sequence off).
constexpr term_sequence sequences[] = {
    {'\n', SEQ_ANSI, INTRO_ANY, SEQ_GOES_ON, "LF inside a sequence: skipped", nothing},
    {'\r', SEQ_ANSI, INTRO_ANY, SEQ_GOES_ON,
     "CR inside a tune: what came so far is played, collection goes on",
     [] {
         play_sequence();
         start_sequence();
     }},
    {0x0e, SEQ_ANSI, INTRO_ANY, SEQ_ENDS, "ESC [ M ... SO: the end of a tune", play_sequence},
    {' ', SEQ_ANSI, INTRO_ANY, SEQ_GOES_ON, "space inside a sequence: skipped", nothing},
    {'(', SEQ_VT100, INTRO_ANY, SEQ_GOES_ON, "ESC ( : designate G0", introducer},
    {')', SEQ_VT100, INTRO_ANY, SEQ_GOES_ON, "ESC ) : designate G1", introducer},
    {'0', SEQ_VT100, INTRO_G0, SEQ_ENDS, "ESC ( 0: G0 is the line-drawing set",
     [] { term.graphics_g0 = 1; }},
    {'0', SEQ_VT100, INTRO_G1, SEQ_ENDS, "ESC ) 0: G1 is the line-drawing set",
     [] { term.graphics_g1 = 1; }},
    {'7', SEQ_VT100, INTRO_NONE, SEQ_ENDS, "ESC 7 (DECSC): save the cursor", save_cursor},
    {'8', SEQ_VT100, INTRO_NONE, SEQ_ENDS, "ESC 8 (DECRC): restore the cursor", restore_cursor},
    {'<', SEQ_VT100, INTRO_ANY, SEQ_ENDS, "ESC < (DECANM): ignored", nothing},
    {'=', SEQ_VT100, INTRO_ANY, SEQ_ENDS, "ESC = (DECKPAM): application keypad",
     [] { term.keypad_mode = 1; }},
    {'>', SEQ_VT100, INTRO_ANY, SEQ_ENDS, "ESC > (DECKPNM): numeric keypad, normal cursor keys",
     [] {
         term.keypad_mode = 0;
         term.cursor_key_mode = 0;
     }},
    {'A', SEQ_VT100, NOT_G, SEQ_ENDS, "ESC [ Pn A (CUU): cursor up",
     [] { cursor_vertical(-count_param()); }},
    {'A', SEQ_VT100, INTRO_G0, SEQ_ENDS, "ESC ( A: G0 is ASCII", [] { term.graphics_g0 = 0; }},
    {'A', SEQ_VT100, INTRO_G1, SEQ_ENDS, "ESC ) A: G1 is ASCII", [] { term.graphics_g1 = 0; }},
    {'A', SEQ_ANSI, CSI_OR_BRACE, SEQ_NOT_IN_TUNE, "ESC [ Pn A (CUU): cursor up",
     [] { cursor_vertical(-count_param()); }},
    {'B', SEQ_VT100, NOT_G, SEQ_ENDS, "ESC [ Pn B (CUD): cursor down",
     [] { cursor_vertical(count_param()); }},
    {'B', SEQ_VT100, INTRO_G0, SEQ_ENDS, "ESC ( B: G0 is ASCII", [] { term.graphics_g0 = 0; }},
    {'B', SEQ_VT100, INTRO_G1, SEQ_ENDS, "ESC ) B: G1 is ASCII", [] { term.graphics_g1 = 0; }},
    {'B', SEQ_ANSI, CSI_OR_BRACE, SEQ_NOT_IN_TUNE, "ESC [ Pn B (CUD): cursor down",
     [] { cursor_vertical(count_param()); }},
    {'C', SEQ_VT100, INTRO_ANY, SEQ_ENDS, "ESC [ Pn C (CUF): cursor right",
     [] { cursor_horizontal(count_param()); }},
    {'C', SEQ_ANSI, CSI_OR_BRACE, SEQ_NOT_IN_TUNE, "ESC [ Pn C (CUF): cursor right",
     [] { cursor_horizontal(count_param()); }},
    {'D', SEQ_VT100, INTRO_NONE, SEQ_ENDS, "ESC D (IND): index, down a line", index_down},
    {'D', SEQ_VT100, NOT_NONE, SEQ_ENDS, "ESC [ Pn D (CUB): cursor left",
     [] { cursor_horizontal(-count_param()); }},
    {'D', SEQ_ANSI, CSI_OR_BRACE, SEQ_NOT_IN_TUNE, "ESC [ Pn D (CUB): cursor left",
     [] { cursor_horizontal(-count_param()); }},
    {'E', SEQ_VT100, INTRO_ANY, SEQ_ENDS, "ESC E (NEL): next line", next_line},
    {'H', SEQ_VT100, INTRO_CSI, SEQ_ENDS, "ESC [ Pr ; Pc H (CUP): cursor position",
     [] { cursor_position(param(0), param(1)); }},
    {'H', SEQ_VT100, NOT_CSI, SEQ_ENDS, "ESC H (HTS): tab stop here", set_tab_stop},
    {'H', SEQ_ANSI, INTRO_ANY, SEQ_ENDS, "ESC [ Pr ; Pc H (CUP): cursor position",
     [] { cursor_position(param(0), param(1)); }},
    {'I', SEQ_VT100, INTRO_ANY, SEQ_ENDS, "ESC I: reverse index", reverse_index},
    {'J', SEQ_BOTH, INTRO_ANY, SEQ_ENDS, "ESC [ Ps J (ED): erase in display",
     [] { erase_display(param(0)); }},
    {'K', SEQ_BOTH, INTRO_ANY, SEQ_ENDS, "ESC [ Ps K (EL): erase in line",
     [] { erase_line(param(0)); }},
    {'L', SEQ_VT100, INTRO_ANY, SEQ_ENDS, "ESC [ Pn L (IL): insert lines",
     [] { insert_lines(count_param()); }},
    {'M', SEQ_VT100, INTRO_NONE, SEQ_ENDS, "ESC M (RI): reverse index", reverse_index},
    {'M', SEQ_VT100, NOT_NONE, SEQ_ENDS, "ESC [ Pn M (DL): delete lines",
     [] { delete_lines(count_param()); }},
    {'P', SEQ_VT100, INTRO_ANY, SEQ_ENDS, "ESC [ Pn P (DCH): delete characters",
     [] { delete_chars(count_param()); }},
    {'R', SEQ_VT100, INTRO_ANY, SEQ_ENDS, "ESC [ ... R: a position report, ignored", nothing},
    {'Z', SEQ_VT100, INTRO_ANY, SEQ_ENDS, "ESC Z (DECID): identify", send_attributes},
    {'[', SEQ_BOTH, INTRO_ANY, SEQ_GOES_ON, "ESC [ : control sequence introducer", introducer},
    {'\\', SEQ_VT100, INTRO_ANY, SEQ_ENDS, "ESC \\ (ST): ignored", nothing},
    {'b', SEQ_VT100, INTRO_BRACE, SEQ_ENDS, "ESC { b: acknowledge, book no disconnect",
     ack_and_skip_disconnect},
    {'b', SEQ_ANSI, INTRO_BRACE, SEQ_NOT_IN_TUNE, "ESC { b: acknowledge, book no disconnect",
     ack_and_skip_disconnect},
    {'c', SEQ_VT100, INTRO_CSI, SEQ_ENDS, "ESC [ 0 c (DA): device attributes",
     [] {
         if (param(0) == 0) send_attributes();
     }},
    {'c', SEQ_VT100, NOT_CSI, SEQ_ENDS, "ESC c (RIS): reset the terminal", reset_terminal},
    {'f', SEQ_BOTH, INTRO_ANY, SEQ_ENDS, "ESC [ Pr ; Pc f (HVP): cursor position",
     [] { cursor_position(param(0), param(1)); }},
    {'g', SEQ_VT100, INTRO_ANY, SEQ_ENDS, "ESC [ Ps g (TBC): clear tab stops",
     [] { clear_tab_stops(param(0)); }},
    {'h', SEQ_VT100, INTRO_ANY, SEQ_ENDS, "ESC [ Ps h (SM): set a mode", [] { set_mode(1); }},
    {'i', SEQ_VT100, INTRO_ANY, SEQ_ENDS, "ESC [ Ps i (MC): media copy", media_copy},
    {'k', SEQ_ANSI, INTRO_ANY, SEQ_ENDS, "ESC [ Ps k: erase in line", [] { erase_line(param(0)); }},
    {'l', SEQ_VT100, INTRO_ANY, SEQ_ENDS, "ESC [ Ps l (RM): reset a mode", [] { set_mode(0); }},
    {'m', SEQ_BOTH, INTRO_ANY, SEQ_ENDS, "ESC [ Ps ; ... m (SGR): colours and attributes",
     [] { select_graphic_rendition(term.params, term.param_count); }},
    {'n', SEQ_VT100, INTRO_ANY, SEQ_ENDS, "ESC [ 6 n (DSR): report the cursor position",
     device_status_report},
    {'n', SEQ_ANSI, CSI_OR_BRACE, SEQ_NOT_IN_TUNE, "ESC [ 6 n (DSR): report the cursor position",
     device_status_report},
    {'q', SEQ_VT100, INTRO_ANY, SEQ_ENDS, "ESC [ Ps q (DECLL): the LEDs, ignored", nothing},
    {'r', SEQ_VT100, INTRO_ANY, SEQ_ENDS, "ESC [ Pt ; Pb r (DECSTBM): scroll region",
     set_scroll_region},
    {'s', SEQ_VT100, INTRO_ANY, SEQ_ENDS, "ESC [ s: save the cursor", save_cursor},
    {'s', SEQ_ANSI, CSI_OR_BRACE, SEQ_NOT_IN_TUNE, "ESC [ s: save the cursor", save_cursor},
    {'u', SEQ_BOTH, INTRO_ANY, SEQ_ENDS, "ESC [ u: restore the cursor", restore_cursor},
    {'{', SEQ_BOTH, INTRO_ANY, SEQ_GOES_ON, "ESC { : the program's own introducer", introducer},
};
constexpr int SEQUENCE_COUNT = int(sizeof sequences / sizeof sequences[0]);

// Where each final character's entries start in the table (-1: none), so finding one costs
// a look-up and a few comparisons.
struct first_entries {
    int16_t at[256] = {};
    constexpr first_entries() {
        for (int c = 0; c < 256; ++c) at[c] = -1;
        for (int i = SEQUENCE_COUNT - 1; i >= 0; --i) at[sequences[i].final] = int16_t(i);
    }
};
constexpr first_entries first_entry;

// Collecting goes on or the sequence is complete; once ended, the action runs.
void dispatch(uint8_t c) {
    const term_sequence* s = term_sequence_for(c, term.intermediate, settings_flags.vt100 != 0);
    if (!s) return collect(c);
    // Inside a music string these letters are notes.
    if ((s->flags & SEQ_NOT_IN_TUNE) && term.seq_len != 0 &&
        !(term.seq[0] >= '0' && term.seq[0] <= '9'))
        return collect(c);
    if (s->act == introducer) {
        term.intermediate = c;
        return;
    }
    if (!(s->flags & SEQ_GOES_ON)) term.escape = 0;
    s->act();
}

[[gnu::noinline]] void escape_byte(uint8_t c) {
    if (term.seq_len > TERM_SEQ_MAX - 1) {  // more than 254 characters: the sequence is dropped
        term.escape = 0;
        return;
    }
    // After "[" digits and separators mean the same in both dialects.
    if (term.intermediate == '[' && kinds.k[c] >= K_DIGIT) return collect(c);
    dispatch(c);
}

// One byte inside a sequence. The digits and separators of a parameter list, the other bulk
// of what arrives, are one way without branches between them (their order is as random as
// the numbers): a digit adds to the parameter being collected, a separator starts the next
// one at 0.
inline void sequence_byte(uint8_t c) {
    const uint8_t k = kinds.k[c];
    if (k >= K_DIGIT && term.intermediate == '[' && term.seq_len < TERM_SEQ_MAX) {
        term.seq[term.seq_len++] = c;
        term.seq[term.seq_len] = 0;
        const int sep = k == K_SEPARATOR;
        const int i = term.param_count - 1 + sep;
        term.param_count = int16_t(term.param_count + sep);
        if (i < TERM_PARAMS) {
            int v = term.params[i] * param_scale[k] + param_digit[c];
            term.params[i] = int16_t(v > 32767 ? 32767 : v);
        }
        return;
    }
    // "[" is an introducer in both dialects, wherever it comes.
    if (c == '[' && term.seq_len < TERM_SEQ_MAX) {
        term.intermediate = '[';
        return;
    }
    escape_byte(c);
}

}  // namespace

uint8_t intro_bit(uint8_t intermediate) {
    switch (intermediate) {
        case '[':
            return INTRO_CSI;
        case '{':
            return INTRO_BRACE;
        case '(':
            return INTRO_G0;
        case ')':
            return INTRO_G1;
        default:
            return INTRO_NONE;
    }
}

std::span<const term_sequence> term_sequences() { return {sequences, size_t(SEQUENCE_COUNT)}; }

const term_sequence* term_sequence_for(uint8_t final, uint8_t intermediate, bool vt100) {
    const uint8_t dialect = vt100 ? SEQ_VT100 : SEQ_ANSI;
    const uint8_t intro = intro_bit(intermediate);
    for (int i = first_entry.at[final]; i >= 0 && i < SEQUENCE_COUNT; ++i) {
        const term_sequence& s = sequences[i];
        if (s.final != final) break;
        if ((s.dialects & dialect) && (s.intros & intro)) return &s;
    }
    return nullptr;
}

namespace {
// A byte outside a sequence that is not text as it is.
[[gnu::noinline]] void ground_byte(uint8_t c) {
    if (c == 0x1b) {
        term.wrap_pending = 0;
        start_sequence();
        term.escape = 1;
    } else if (c < 0x20) {
        term_act::control(c);
    } else {
        term_act::printable(c);
    }
}
}  // namespace

namespace {
bool time_taken = false;
}  // namespace

void term_act::took_time() { time_taken = true; }

size_t term_write_some(const uint8_t* const start, size_t n) {
    const uint8_t* p = start;
    const uint8_t* const end = p + n;
    time_taken = false;
    while (p < end && !time_taken) {
        if (monitor_mode) {
            term_act::show_monitored(*p++);
        } else if (term.escape) {
            sequence_byte(*p++);
        } else {
            // A run of text as it is shown goes to the span writer whole.
            const uint8_t stop = term_act::text_stop();
            if (!(term_act::glyph_kind[*p] & stop))
                p += term_act::text(p, size_t(end - p), stop);
            else
                ground_byte(*p++);
        }
    }
    return size_t(p - start);
}

void term_write(const uint8_t* p, size_t n) {
    while (n > 0) {
        size_t k = term_write_some(p, n);
        p += k;
        n -= k;
    }
}

void term_putc(uint8_t c) {
    if (monitor_mode) return term_act::show_monitored(c);
    if (term.escape) return sequence_byte(c);
    if (!(term_act::glyph_kind[c] & term_act::text_stop())) return term_act::put_char(c);
    ground_byte(c);
}
