// The variable commands, READLN, GETLN, AWAIT and CYCLE.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/events.h"
#include "platform/screen.h"
#include "screen/terminal.h"
#include "screen/editor.h"
#include "screen/textutil.h"
#include "script/script.h"
#include "serial/driver.h"

namespace {
using tokens_t = const char (*)[96];

// var has SCRIPT_VAR_SIZE bytes and must not overlap text, since snprintf copies between them.
// Callers keep max at 80 or less, which leaves room for the two quotes that quote_value adds.
void put_text(char* var, const char* text, int max) {
    std::snprintf(var, SCRIPT_VAR_SIZE, "%.*s", max, text);
}

// Keeps the low 16 bits, so 200 times 200 gives 40000 and is stored as -25536.
int16_t wrap(int v) { return int16_t(uint16_t(uint32_t(v))); }

// The position (from 1) of a in b ignoring letter case; 0 when absent, 1 when a is empty.
int position_of(const char* a, const char* b) {
    size_t n = std::strlen(a);
    for (const char* p = b; *p; ++p)
        if (strncasecmp(p, a, n) == 0) return int(p - b) + 1;
    return n == 0 ? 1 : 0;
}

void pad(char* var, const char* a, int b, const char* c) {
    // The sign of b picks the side: 42 with -5 and the fill 0 becomes 00042, with 5 it becomes
    // 42000. A width over 80, or no greater than the text, adds no padding.
    int width = std::abs(b), len = int(std::strlen(a));
    char fill = c[0] ? c[0] : ' ';
    if (width > 80 || len >= width) return put_text(var, a, 80);
    char out[SCRIPT_VAR_SIZE];
    int k = 0;
    if (b < 0)
        while (k < width - len) out[k++] = fill;
    std::memcpy(out + k, a, size_t(len));
    k += len;
    while (k < width) out[k++] = fill;
    out[k] = 0;
    put_text(var, out, 80);
}

void compute(char* var, tokens_t t) {
    const char* op = t[1];
    const char *a = t[2], *b = t[3], *c = t[4];
    // Operands missing from the line are empty strings after split_tokens and count as 0 here.
    int16_t x = script_number(a), y = script_number(b);
    int alen = int(std::strlen(a));
    if (!std::strcmp(op, "=")) return put_text(var, a, 78);
    if (!strcasecmp(op, "POS")) return store_number(var, int16_t(position_of(a, b)));
    if (!strcasecmp(op, "VAL")) return store_number(var, x);
    if (!strcasecmp(op, "STR")) {
        int w = y < -80 ? -80 : (y > 80 ? 80 : y);
        std::snprintf(var, SCRIPT_VAR_SIZE, "%*d", w, int(x));
        return;
    }
    if (!strcasecmp(op, "RIGHT")) {
        int n = y > 80 ? 80 : y;
        if (n < 1 || n > alen) return put_text(var, a, 80);
        return put_text(var, a + alen - n, 80);
    }
    if (!strcasecmp(op, "COPY")) {
        int from = y > 80 ? 80 : y;
        int16_t count = script_number(c);
        if (count < 1) return put_text(var, "", 0);
        if (from < 1 || from > alen) return put_text(var, a, 80);
        // Positions count from 1: hello with 2 and 3 starts at offset 1 and gives ell.
        return put_text(var, a + from - 1, count > 80 ? 80 : count);
    }
    if (!strcasecmp(op, "ADD")) return store_number(var, wrap(x + y));
    if (!strcasecmp(op, "SUB")) return store_number(var, wrap(x - y));
    if (!strcasecmp(op, "MUL")) return store_number(var, wrap(int(x) * int(y)));
    if (!strcasecmp(op, "DIV"))
        return store_number(var, y == 0 ? int16_t(0) : wrap(int(x) / int(y)));
    if (!strcasecmp(op, "TRIM")) {
        char out[SCRIPT_VAR_SIZE];
        put_text(out, a, 80);
        strip_blanks(out);
        return put_text(var, out, 80);
    }
    if (!strcasecmp(op, "CONCAT")) {
        char out[SCRIPT_VAR_SIZE] = {};
        size_t k = 0;
        for (int i = 2; i < SCRIPT_TOKENS && t[i][0]; ++i) {
            size_t n = std::strlen(t[i]);
            // A piece that would bring the total to 80 is left out whole, along with all after it.
            // The list also ends at the first empty token.
            if (k + n >= 80) break;
            std::memcpy(out + k, t[i], n);
            k += n;
        }
        out[k] = 0;
        return put_text(var, out, 80);
    }
    if (!strcasecmp(op, "LEN")) return store_number(var, int16_t(alen));
    if (!strcasecmp(op, "UPPER") || !strcasecmp(op, "LOWER")) {
        put_text(var, a, 80);
        bool up = op[0] == 'U' || op[0] == 'u';
        for (char* p = var; *p; ++p)
            *p = char(up ? std::toupper(uint8_t(*p)) : std::tolower(uint8_t(*p)));
        return;
    }
    if (!strcasecmp(op, "PAD")) return pad(var, a, y, c);
    // No operation matched, so the word itself is the value: V1 hello stores hello.
    put_text(var, op, 78);
}

int variable_number(const char* token) {
    if (token[0] == 'V' || token[0] == 'v') ++token;
    return script_number(token);
}
}  // namespace

// The operands were expanded into tokens beforehand, so clearing var first loses nothing when a
// line uses its own variable. With variable 3 holding "000004", V3 ADD %3 1 computes 4 + 1 and
// leaves "000005", quotes included.
void variable_command(const char tokens[SCRIPT_TOKENS][96]) {
    char* var = ensure_variable(script_number(tokens[0] + 1));
    var[0] = 0;
    compute(var, tokens);
    quote_value(var);
}

// Fields are hours, minutes and seconds, and those left out stay 0: 23:30 gives 82800 + 1800 =
// 84600. Characters other than digits and the three separators are passed over.
int await_target(const char* text) {
    int part[3] = {0, 0, 0}, k = 0;
    for (const char* p = text; *p && k < 3; ++p) {
        if (*p == ':' || *p == ',' || *p == '.')
            ++k;
        else if (std::isdigit(uint8_t(*p)) && part[k] < 100000)
            part[k] = part[k] * 10 + (*p - '0');
    }
    return part[0] * 3600 + part[1] * 60 + part[2];
}

namespace {
// Seconds since midnight, the hour after midnight counted as 24.
int clock_seconds() {
    // At 00:20 this gives 1200 + 86400 = 87600, so a script waits for that time as 24:20.
    int s = int(sys_clock().hundredths_of_day() / 100);
    return s < 3600 ? s + 24 * 3600 : s;
}

void clock_text(char out[12]) {
    int s = clock_seconds();
    std::snprintf(out, 12, "%2d:%02d.%02d", s / 3600 % 100, s / 60 % 60, s % 60);
}
}  // namespace

void script_await(script_ctx& ctx, const char* text) {
    int target = await_target(text);
    char now[12];
    clock_text(now);
    cprintf("\nWaiting for: %s\nCurrent time: %s\n", text, now);
    for (;;) {
        int s = clock_seconds();
        // The five seconds of slack allow for a late pass of the loop. A target already further
        // past than that is met only on the next day.
        if (s >= target && s <= target + 5) return;
        if (poll_script_keys(ctx.cycle_count)) {
            script_env.cancel = 1;
            return;
        }
        clock_text(now);
        int y = wherey();
        // Column 15 follows the 14 characters of "Current time: ", and the newline left the cursor
        // one row below, so the old time is overwritten in place.
        gotoxy(15, y > 1 ? y - 1 : 1);
        cprintf("%s\n", now);
        sys_clock().sleep_ms(250);
    }
}

void script_readln(script_ctx& ctx, const char* token) {
    char* var = ensure_variable(variable_number(token));
    var[0] = 0;
    char text[80] = {};
    edit_allow_exit = 0;
    edit_line(text, 78, 0);
    cputs("\n");
    if (text[0] == 27) {
        script_env.cancel = 1;
        ctx.end = 1;
        return;
    }
    put_text(var, text, 78);
    quote_value(var);
}

void script_getln(script_ctx& ctx, const char* token) {
    char* var = ensure_variable(variable_number(token));
    var[0] = 0;
    int n = 0;
    // The 20 seconds cover the whole line and do not start anew with each byte.
    int64_t start = sys_clock().mono_ms();
    for (;;) {
        if (com_rx_ready()) {
            uint8_t b = uint8_t(com_getc() & 0x7f);
            if (script_env.screen) term_putc(b);
            // Line ends before the text are dropped as other control characters are.
            if ((b == '\r' || b == '\n') && n > 0) break;
            // Blanks and control characters are dropped until the first visible one arrives;
            // blanks after it are kept.
            if (n > 0 || b >= '!') {
                var[n++] = char(b);
                var[n] = 0;
            }
        } else {
            int left = int(20000 - (sys_clock().mono_ms() - start));
            // Waits in slices of at most 250 ms, so that keys are polled in between.
            if (left > 0) events_wait(left > 250 ? 250 : left);
        }
        if (poll_script_keys(ctx.cycle_count)) break;
        if (ctx.cycle_count > 31999 || n >= 78) break;
        if (sys_clock().mono_ms() - start >= 20000) break;
    }
    // Every way out of the loop comes here, so text received before a time-out or a key is kept.
    quote_value(var);
}

// run_open zeroes the count before the first pass. With a count of 3 it reaches 1, then 2, and
// both restart; on the third pass 3 > 3 fails and the script goes on. Polling first lets a control
// key raise the count and end the repeats.
void script_cycle(script_ctx& ctx, const char* count) {
    poll_script_keys(ctx.cycle_count);
    ++ctx.cycle_count;
    int16_t n = count[0] ? script_number(count) : 10;
    if (n > ctx.cycle_count) {
        script_env.restart = 1;
        if (script_env.echo) cprintf("\n{ Cycle Count: %d times. }", int(ctx.cycle_count));
    }
}
