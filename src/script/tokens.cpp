// The parts of a script line: reference expansion, tokens, variables and CASE tests.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "dos/files.h"
#include "phonedir/dialing.h"
#include "script/script.h"
#include "serial/driver.h"

namespace {
bool is_sep(char c) { return c == ' ' || c == '\t' || c == ','; }

// Replaces len characters at pos with text; the caller has checked that it fits.
void splice(char* line, int pos, int len, const char* text) {
    // The tail moves first, its terminating zero included, hence the + 1 below. memmove is needed
    // because the two ranges can overlap. text must not point into line.
    int n = int(std::strlen(line)), t = int(std::strlen(text));
    std::memmove(line + pos + t, line + pos + len, size_t(n - pos - len + 1));
    std::memcpy(line + pos, text, size_t(t));
}

// Text for a named reference after '%', or nullptr; *word_len is the word's length.
bool named_reference(const char* at, int* word_len, char* out, int size) {
    static const char* const words[] = {"BAUD", "COM", "DCD", "FAIL", "NAME"};
    for (int i = 0; i < 5; ++i) {
        int n = int(std::strlen(words[i]));
        if (strncasecmp(at, words[i], size_t(n)) != 0) continue;
        *word_len = n;
        switch (i) {
            case 0:
                std::snprintf(out, size_t(size), "%ld", long(com_port.current_speed));
                break;
            case 1:
                std::snprintf(out, size_t(size), "%d", int(settings.CM));
                break;
            case 2:
                std::snprintf(out, size_t(size), "%d", carrier_present() ? 1 : 0);
                break;
            case 3:
                std::snprintf(out, size_t(size), "%d", int(script_env.fail));
                break;
            default:
                std::snprintf(out, size_t(size), "%.39s", connection_name.c_str());
                quote_value(out);
        }
        return true;
    }
    return false;
}
}  // namespace

void expand_references(char* line) {
    // Values may refer to each other without end; every expansion that grows the line is
    // stopped by the length rule, and this bound ends any that would not grow it.
    int budget = 4 * SCRIPT_LINE_BUF;
    int i = 0;
    while (line[i] && budget-- > 0) {
        if (line[i] != '%') {
            ++i;
            continue;
        }
        char next = line[i + 1];
        int len = int(std::strlen(line));
        if (std::isdigit(uint8_t(next))) {
            int n = 0, d = i + 1;
            while (std::isdigit(uint8_t(line[d])) && n < 10000) n = n * 10 + (line[d++] - '0');
            if (n > 29) n = 0;
            const char* value = ensure_variable(n);
            int vlen = int(std::strlen(value));
            // The test ignores the characters the reference itself frees: with 200 in the line, a
            // value of 55 goes in, while one of 56 leaves the reference standing as text.
            if (len + vlen >= SCRIPT_EXPAND_MAX + 1) {
                ++i;
                continue;
            }
            splice(line, i, n < 10 ? 2 : 3, value);
            continue;  // references inside the value are expanded in turn
        }
        if (next == '%') {
            splice(line, i, 2, "%");
            // Steps over the percent sign left behind, so %%5 ends as the text %5 and not as a
            // variable.
            ++i;
            continue;
        }
        char text[48];
        int word = 0;
        if (named_reference(line + i + 1, &word, text, sizeof text) &&
            len + int(std::strlen(text)) < SCRIPT_EXPAND_MAX + 1) {
            splice(line, i, 1 + word, text);
            ++i;
            continue;
        }
        ++i;
    }
}

// Leaves pos where the next call should begin. A quoted token may hold separators and loses its
// quotes: from "a b",c the first call gives a b and the second c.
void next_token(const char* line, int& pos, char* out) {
    int n = int(std::strlen(line));
    while (pos < n && is_sep(line[pos])) ++pos;
    int k = 0;
    bool quoted = pos < n && line[pos] == '"';
    if (quoted) ++pos;
    while (pos < n && (quoted ? line[pos] != '"' : !is_sep(line[pos]))) {
        if (k < SCRIPT_TOKEN_MAX)
            out[k++] = line[pos];
        else
            break;
        ++pos;
    }
    out[k] = 0;
    if (pos < n) ++pos;  // the separator or closing quote (or the character after 94)
}

// Every slot is emptied first, so code that reads an operand the line did not give finds an empty
// string.
int split_tokens(const char* line, char tokens[SCRIPT_TOKENS][96]) {
    for (int t = 0; t < SCRIPT_TOKENS; ++t) tokens[t][0] = 0;
    int pos = 0, n = int(std::strlen(line)), taken = 0;
    while (pos < n && taken < SCRIPT_TOKENS) {
        next_token(line, pos, tokens[taken++]);
        // Trailing separators make no token.
        int p = pos;
        while (p < n && is_sep(line[p])) ++p;
        // Blanks at the end of a line would otherwise count as an empty token. A closing quote
        // shows that the empty token was written as "", and it is kept.
        if (p >= n && !tokens[taken - 1][0] && line[pos - 1] != '"') --taken;
    }
    return taken;
}

// Any other word, the empty one included, flips the current setting.
int parse_switch(int current, const char* word) {
    if (!strcasecmp(word, "ON") || !strcasecmp(word, "TRUE")) return 1;
    if (!strcasecmp(word, "OFF") || !strcasecmp(word, "FALSE")) return 0;
    return !current;
}

// The pointer goes straight into script_env.vars, so writing through it changes the variable,
// within SCRIPT_VAR_SIZE bytes. A number out of range gives variable 0.
char* ensure_variable(int n) {
    if (n < 0 || n >= SCRIPT_VARS) n = 0;
    return script_env.vars[n];
}

void script_free_variables() { std::memset(script_env.vars, 0, sizeof script_env.vars); }

// The quotes make split_tokens take a value with blanks as one token once it is expanded into a
// line. The buffer needs room for three bytes more than the text. An empty value, or one that
// already starts with a quote, stays as it is.
void quote_value(char* value) {
    size_t n = std::strlen(value);
    if (n == 0 || value[0] == '"') return;
    // 81 characters, two quotes and the zero fill the 84 bytes.
    if (n > SCRIPT_VAR_SIZE - 3) n = SCRIPT_VAR_SIZE - 3;
    std::memmove(value + 1, value, n);
    value[0] = '"';
    value[n + 1] = '"';
    value[n + 2] = 0;
}

// Zero padding makes the text comparison in case_test agree with numeric order from 0 up: 000009
// sorts below 000010, while a bare 9 sorts above 10.
void store_number(char* var, int16_t n) { std::snprintf(var, SCRIPT_VAR_SIZE, "%06d", int(n)); }

int16_t script_number(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool neg = false;
    if (*text == '-' || *text == '+') neg = *text++ == '-';
    // Unsigned arithmetic wraps past 16 bits, so 40000 comes back as -25536. Text without digits
    // gives 0.
    uint16_t v = 0;
    while (std::isdigit(uint8_t(*text))) v = uint16_t(v * 10 + uint16_t(*text++ - '0'));
    return int16_t(neg ? uint16_t(-v) : v);
}

namespace {
const char* const selectors[] = {"?",  "=", ">",     "<",      "<=",   ">=",   "<>",
                                 "><", "~", "EXIST", "!EXIST", "TRUE", "FALSE"};

int compare_nocase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int x = std::toupper(uint8_t(*a)), y = std::toupper(uint8_t(*b));
        // The end of a string counts as 0, so AB sorts before ABC.
        if (x != y || !x) return x - y;
    }
}

bool contains_nocase(const char* hay, const char* needle) {
    // An empty needle is found in any text, even an empty one, because the compare comes before
    // the end test.
    size_t n = std::strlen(needle);
    for (const char* p = hay;; ++p) {
        if (strncasecmp(p, needle, n) == 0) return true;
        if (!*p) return false;
    }
}
}  // namespace

bool case_selector(const char* word) {
    for (const char* s : selectors)
        if (std::strcmp(word, s) == 0) return true;
    return false;
}

// Expects a word that case_selector accepts; one that matches no test before the last line is
// answered as FALSE.
bool case_test(const script_ctx& ctx, const char* sel, const char* operand) {
    const char* subject = ctx.case_subject.c_str();
    int c = compare_nocase(subject, operand);
    // Holds only while no other selector of the block has matched. interpret_script does not
    // record "?" itself as a match.
    if (!std::strcmp(sel, "?")) return !ctx.branch_matched;
    if (!std::strcmp(sel, "=")) return c == 0;
    if (!std::strcmp(sel, ">")) return c > 0;
    if (!std::strcmp(sel, "<")) return c < 0;
    if (!std::strcmp(sel, "<=")) return c <= 0;
    if (!std::strcmp(sel, ">=")) return c >= 0;
    if (!std::strcmp(sel, "<>") || !std::strcmp(sel, "><")) return c != 0;
    if (!std::strcmp(sel, "~")) return contains_nocase(subject, operand);
    if (!std::strcmp(sel, "EXIST") || !std::strcmp(sel, "!EXIST")) {
        char path[4096];
        resolve_path(subject, path, sizeof path);
        // The first letter tells the two apart: E wants the file to exist, ! wants it not to.
        return (file_exists(path) == 1) == (sel[0] == 'E');
    }
    if (!std::strcmp(sel, "TRUE")) return script_number(subject) != 0;
    return script_number(subject) == 0;  // FALSE
}
