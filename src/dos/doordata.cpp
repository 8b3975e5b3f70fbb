/*
 * Saves and restores three kinds of data through files: a door_data record as 24 lines plus one
 * packed line of fixed columns, a modem_state as eight lines, and a run of raw input bytes. The
 * writers build the whole text in memory and pass it to replace_file; the loaders read through
 * load_small and hand the text to a parser. Fields carry no names, so line order and column
 * positions are the format, and writer and reader must change together. Writers, loaders and
 * parsers return 0 on success, and a failed parse can leave the record partly filled.
 */
#include "dos/doordata.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/files.h"

namespace {

// Single digits and characters offset by 32 are written as the packed line's format has them;
// a value that does not fit one position is cut to it, so positions never shift.
int digit(int v) { return v < 0 ? 0 : v % 10; }
// The result lies in 32..255, so it can't be a line break that would split the packed line. 5
// becomes character 37, and 300 is held at 223 and becomes 255.
char plus32(int v) { return char(32 + (v < 0 ? 0 : v > 223 ? 223 : v)); }
// The %0Nd widths in packed_line are minimums, so a larger number would widen its field and shift
// all that follow; the limit keeps it at N digits.
long clamp(long v, long max) { return v < 0 ? 0 : v > max ? max : v; }

// The columns built here are the ones read_packed indexes: bytes_up at 11..18, a space, bytes_down
// at 20..27, and so on up to column 51. Changing a width or a separator means changing the offsets
// there and PACKED_LENGTH.
std::string packed_line(const door_data& d) {
    char b[80];
    std::snprintf(
        b, sizeof b, "%c%d%d%d%d%d%d%d%d%c%c%08ld %08ld %d%d%d%d%c%c%04d %d%03d %03d %03d",
        d.reserved_char_a, digit(d.reserved_digit[0]), digit(d.reserved_digit[1]),
        digit(d.reserved_digit[2]), digit(d.reserved_digit[3]), digit(d.reserved_digit[4]),
        digit(d.connected), digit(d.quiet), digit(d.strip), plus32(d.entry_slot),
        plus32(d.entry_page), clamp(d.bytes_up, 99999999), clamp(d.bytes_down, 99999999),
        digit(d.reserved_digit_f), digit(d.keep_resident), digit(d.switch_d), digit(d.switch_l),
        d.reserved_char_b, plus32(d.protocol), int(clamp(d.alarm_tone, 9999)),
        digit(d.reserved_digit_g), int(clamp(d.reserved_num_e, 999)),
        int(clamp(d.reserved_num_f, 999)), int(clamp(d.reserved_num_g, 999)));
    return b;
}

// The text fields in file order (line numbers 1..24 without the numbers 7..11).
door_data::text* text_field(door_data& d, int line) {
    switch (line) {
        case 1:
            return &d.child_command;
        case 2:
            return &d.system_name;
        case 3:
            return &d.connect_time;
        case 4:
            return &d.reserved_a;
        case 5:
            return &d.reserved_b;
        case 6:
            return &d.reserved_c;
        case 12:
            return &d.reserved_d;
        case 13:
            return &d.return_dir;
        case 14:
            return &d.transfer_dir;
        case 15:
            return &d.reserved_e;
        case 16:
            return &d.start_dir;
        case 17:
            return &d.dial_string;
        case 18:
            return &d.entry_name;
        case 19:
            return &d.entry_last_call;
        case 20:
            return &d.entry_script;
        case 21:
            return &d.entry_password;
        case 22:
            return &d.transfer_files;
        case 23:
            return &d.transfer_label;
        case 24:
            return &d.transfer_time;
        default:
            return nullptr;
    }
}

int32_t* number_field(door_data& d, int line) {
    if (line >= 7 && line <= 10) return &d.reserved_num[line - 7];
    if (line == 11) return &d.review_blocks;
    return nullptr;
}

// Decimal digits at [from, from + n) of the packed line.
long number_at(const std::string& s, size_t from, size_t n) {
    return std::strtol(s.substr(from, n).c_str(), nullptr, 10);
}

// The caller must have checked that s holds at least PACKED_LENGTH characters, as the columns are
// indexed directly.
void read_packed(const std::string& s, door_data& d) {
    auto dig = [&](size_t i) { return int16_t(s[i] - '0'); };
    d.reserved_char_a = s[0];
    for (int i = 0; i < 5; ++i) d.reserved_digit[i] = dig(size_t(1 + i));
    d.connected = dig(6);
    d.quiet = dig(7);
    d.strip = dig(8);
    // The cast to uint8_t matters where char is signed: slot 200 is stored as character 232, which
    // would otherwise read back as a negative number.
    d.entry_slot = int16_t(uint8_t(s[9]) - 32);
    d.entry_page = int16_t(uint8_t(s[10]) - 32);
    d.bytes_up = int32_t(number_at(s, 11, 8));
    d.bytes_down = int32_t(number_at(s, 20, 8));
    d.reserved_digit_f = dig(29);
    d.keep_resident = dig(30);
    d.switch_d = dig(31);
    d.switch_l = dig(32);
    d.reserved_char_b = s[33];
    d.protocol = int16_t(uint8_t(s[34]) - 32);
    d.alarm_tone = int16_t(number_at(s, 35, 4));
    d.reserved_digit_g = dig(40);
    d.reserved_num_e = int16_t(number_at(s, 41, 3));
    d.reserved_num_f = int16_t(number_at(s, 45, 3));
    d.reserved_num_g = int16_t(number_at(s, 49, 3));
}

constexpr size_t PACKED_LENGTH = 52;

}  // namespace

std::string door_data_format(const door_data& d) {
    // Only reads go through m; the cast must not be used to change the caller's record.
    door_data& m = const_cast<door_data&>(d);  // the accessors are shared with the reader
    std::string out;
    for (int line = 1; line <= 24; ++line) {
        if (line == 21) {
            out += "\r\n";  // the password is never written
            continue;
        }
        if (door_data::text* t = text_field(m, line))
            out += t->view();
        else
            out += std::to_string(*number_field(m, line));
        out += "\r\n";
    }
    out += packed_line(d) + "\r\n";
    return out;
}

// Lines may end in LF or CR LF, and the last one may lack its end. Fields are stored as they are
// read, so on a return of 1 the lines before the failure have already changed d.
int door_data_parse(const std::string& text, door_data& d) {
    size_t pos = 0;
    for (int line = 1; line <= 25; ++line) {
        if (pos >= text.size()) return 1;  // the file ends before this line
        size_t nl = text.find('\n', pos);
        bool ended = nl != std::string::npos;
        std::string s = text.substr(pos, ended ? nl - pos : std::string::npos);
        pos = ended ? nl + 1 : text.size();
        if (!s.empty() && s.back() == '\r') s.pop_back();
        // An overlong line is cut to DOOR_LINE_MAX and reading goes on; it does not make the file
        // invalid.
        if (s.size() > size_t(DOOR_LINE_MAX)) s.resize(DOOR_LINE_MAX);
        if (line == 25) {
            if (s.size() < PACKED_LENGTH) return 1;  // cut short: nothing of it is trusted
            read_packed(s, d);
            return 0;
        }
        // For the number lines, strtol turns an empty or non-numeric line into 0 instead of
        // failing the parse.
        if (door_data::text* t = text_field(d, line))
            *t = s;
        else
            *number_field(d, line) = int32_t(std::strtol(s.c_str(), nullptr, 10));
    }
    return 0;
}

namespace {

int replace_file(const char* path, const std::string& bytes) {
    file_replace r;
    int rc = file_replace_begin(r, path);
    // file_write takes its length as uint16_t, so the data goes out in pieces of 32768: 70000
    // bytes become 32768, 32768 and 4464. The first failure ends the loop and also skips the
    // commit.
    for (size_t at = 0; rc == 0 && at < bytes.size(); at += 32768)
        rc = file_write(r.h, bytes.data() + at,
                        uint16_t(std::min<size_t>(32768, bytes.size() - at)));
    if (rc == 0) rc = file_replace_commit(r);
    return rc;
}

// The file's text; false when it cannot be read. The files are small: anything past a sane
// size is not one of them.
bool load_small(const char* path, std::string& text, size_t max = 64 * 1024) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[4096];
    size_t n;
    // The text's current size counts towards max, so callers pass an empty string. The smaller of
    // buffer and remaining room is read, which cuts a longer file at max, still with a result of
    // true.
    while (text.size() < max &&
           (n = std::fread(buf, 1, std::min(sizeof buf, max - text.size()), f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return true;
}

}  // namespace

int door_data_write(const char* path, const door_data& d) {
    return replace_file(path, door_data_format(d));
}

int door_data_load(const char* path, door_data& d) {
    std::string text;
    if (!load_small(path, text)) return 1;
    return door_data_parse(text, d);
}

// Writes the eight lines in the order modem_field numbers them. The register line must hold 256
// values to be accepted on loading.
std::string modem_data_format(const modem_state& m) {
    char b[96];
    std::string out = std::to_string(m.fd) + "\r\n";
    out += m.online ? "ONLINE\r\n" : "COMMAND\r\n";
    if (m.telnet)
        out += "TELNET " + std::to_string(int(m.rx_binary)) + " " +
               std::to_string(int(m.tx_binary)) + "\r\n";
    else
        out += "RAW\r\n";
    out += m.remote + "\r\n";
    out += std::to_string(m.connect_speed) + "\r\n";
    std::snprintf(b, sizeof b, "E%d V%d Q%d X%d &C%d &D%d\r\n", int(m.echo), int(m.verbal),
                  int(m.quiet), m.xlevel, m.amp_c, m.amp_d);
    out += b;
    for (size_t i = 0; i < m.registers.size(); ++i)
        out += (i ? " " : "") + std::to_string(m.registers[i]);
    out += "\r\n" + m.last_command + "\r\n";
    return out;
}

namespace {

// One field's line into m; false when it is not of the line's form (m unchanged then).
bool modem_field(int line, const std::string& s, modem_state& m) {
    char word[16] = {0};
    char tail;
    int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    switch (line) {
        case 1:
            // The trailing %c detects leftovers: "12" converts one item and passes, while "12x"
            // converts two and is refused. The other sscanf calls below use the same test.
            if (std::sscanf(s.c_str(), "%d%c", &a, &tail) != 1) return false;
            m.fd = a;
            return true;
        case 2:
            if (s != "ONLINE" && s != "COMMAND") return false;
            m.online = s == "ONLINE";
            return true;
        case 3:
            // A RAW line carries no binary flags, so rx_binary and tx_binary keep what m held
            // before.
            if (s == "RAW") {
                m.telnet = false;
                return true;
            }
            // The width 15 leaves room for the terminating zero in word[16].
            if (std::sscanf(s.c_str(), "%15s %d %d%c", word, &a, &b, &tail) != 3 ||
                std::strcmp(word, "TELNET") != 0)
                return false;
            m.telnet = true;
            m.rx_binary = a != 0;
            m.tx_binary = b != 0;
            return true;
        case 4:
            m.remote = s;
            return true;
        case 5:
            if (std::sscanf(s.c_str(), "%d%c", &a, &tail) != 1 || a < 0) return false;
            m.connect_speed = a;
            return true;
        case 6:
            if (std::sscanf(s.c_str(), "E%d V%d Q%d X%d &C%d &D%d%c", &a, &b, &c, &d, &e, &f,
                            &tail) != 6)
                return false;
            m.echo = a != 0;
            m.verbal = b != 0;
            m.quiet = c != 0;
            m.xlevel = d;
            m.amp_c = e;
            m.amp_d = f;
            return true;
        case 7: {
            std::vector<uint8_t> regs;
            const char* p = s.c_str();
            char* end;
            // strtol skips leading blanks, so the space at end is consumed by the next round: "13
            // 10" yields 13, then 10. A trailing space fails, because the next call finds no
            // digits and leaves end at p.
            for (long v; *p; p = end) {
                v = std::strtol(p, &end, 10);
                if (end == p || v < 0 || v > 255 || (*end && *end != ' ')) return false;
                regs.push_back(uint8_t(v));
            }
            // Values gather in a local vector, so a bad value or a wrong count leaves the
            // registers in m untouched.
            if (regs.size() != 256) return false;
            m.registers = regs;
            return true;
        }
        case 8:
            m.last_command = s;
            return true;
        default:
            return false;
    }
}

}  // namespace

int modem_data_parse(const std::string& text, modem_state& m) {
    size_t pos = 0;
    for (int line = 1; line <= 8; ++line) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) return 1;  // cut short: a line without its end is not whole
        std::string s = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (!s.empty() && s.back() == '\r') s.pop_back();
        // The longest register line the format allows, 256 three-digit values with 255 spaces, is
        // 1023 characters and stays well below the limit.
        if (s.size() > 2048 || !modem_field(line, s, m)) return 1;
    }
    return 0;
}

int modem_data_write(const char* path, const modem_state& m) {
    return replace_file(path, modem_data_format(m));
}

// An unreadable file and a malformed one both give 1; the caller can't tell them apart.
int modem_data_load(const char* path, modem_state& m) {
    std::string text;
    if (!load_small(path, text)) return 1;
    return modem_data_parse(text, m);
}

// Keeps the first DOOR_INPUT_MAX bytes and drops the rest, matching the limit door_input_take
// reads with.
int door_input_write(const char* path, const std::string& bytes) {
    return replace_file(path, bytes.substr(0, DOOR_INPUT_MAX));
}

int door_input_take(const char* path, std::string& bytes) {
    // load_small appends and counts existing text towards its limit, so old content has to go
    // first. It also leaves bytes empty when the file can't be opened.
    bytes.clear();
    if (!load_small(path, bytes, DOOR_INPUT_MAX)) return 1;
    // Removed after reading, so that the same input is not taken a second time.
    std::remove(path);
    return 0;
}
