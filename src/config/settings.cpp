#include "config/settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/files.h"
#include "platform/screen.h"

settings_t settings;
settings_derived_t settings_flags;

settings_seams_t settings_seams;

namespace {

// A line of the file holds up to a path's length.
constexpr int LINE_LIMIT = PATH_MAX + 8;
bool save_blocked = false;       // VX.CNF exists but could not be read: never saved over
bool save_failure_told = false;  // a failed save has been reported this run
bool reported = false;           // a report is on the screen, waiting to be seen

const char* const default_rc[19] = {
    "0,OK",           "1,CONNECT",          "2,RING",
    "3,NO CARRIER",   "4,ERROR",            "5,CONNECT 1200",
    "6,NO DIAL TONE", "7,BUSY",             "8,NO ANSWER",
    "9,CONNECT 4800", "10,CONNECT 2400",    "11,RINGING",
    "12,VOICE",       "13,CONNECT 9600",    "14,CONNECT 4800/ARQ",
    "15,CONNECT 1200/ARQ", "16,CONNECT 2400/ARQ", "17,CONNECT 9600/ARQ",
    "18,CONNECT 19200/ARQ"};

// Leading integer: spaces and a sign allowed, stops at the first non-digit; 0 when none.
long int_reading(const char* v) { return std::strtol(v, nullptr, 10); }

template <std::size_t N>
void trim(fixed_text<N>& t) {
    std::string s = t.str();
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) {
        t = "";
        return;
    }
    size_t b = s.find_last_not_of(' ');
    t = s.substr(a, b - a + 1);
}

template <std::size_t N>
void upper(fixed_text<N>& t) {
    for (std::size_t i = 0; t.buf[i]; ++i)
        t.buf[i] = char(std::toupper(static_cast<unsigned char>(t.buf[i])));
}

template <std::size_t N>
void trim_upper(fixed_text<N>& t) {
    trim(t);
    upper(t);
}

// Paths: trimmed, the separators and blanks at the end removed (a root "/" stays), a bare
// drive letter gets ":". Linux names are case-sensitive, so the case is kept. A saved path
// reads back as it was saved.
template <std::size_t N>
void normalise_path(fixed_text<N>& t) {
    trim(t);
    std::string s = t.str();
    while (s.size() > 1 && (s.back() == '\\' || s.back() == '/' || s.back() == ' ')) s.pop_back();
    if (s.size() == 1 && std::isalpha(static_cast<unsigned char>(s[0]))) s += ':';
    t = s;
}

int16_t clamp16(int v, int lo, int hi) { return int16_t(v < lo ? lo : (v > hi ? hi : v)); }

}  // namespace

std::string settings_file_path() {
    std::string p = program_dir.str();
    if (p.empty()) p = ".";
    char out[PATH_MAX + 16];
    resolve_path((p + "/VX.CNF").c_str(), out, sizeof out);
    return out;  // absolute, as start-up makes program_dir: the key of the confirmations
}

namespace {
std::string config_path() { return settings_file_path(); }

// Where a key's value lives in the record, and how it is written.
struct field_ref {
    int16_t* i16 = nullptr;
    int32_t* i32 = nullptr;
    char* chr = nullptr;
    char* text = nullptr;  // a fixed_text's buffer
    std::size_t size = 0;  // its capacity with the terminator
};
field_ref ref(int16_t& v) { return {.i16 = &v}; }
field_ref ref(int32_t& v) { return {.i32 = &v}; }
field_ref ref(char& v) { return {.chr = &v}; }
template <std::size_t N>
field_ref ref(fixed_text<N>& t) {
    return {.text = t.buf, .size = N};
}

// How a line of the file reaches the record. Most keys name one field; a few have rules of
// their own.
enum class key_kind {
    field,         // one field: read and written as it is
    vt,            // VT: the field, then the VT-100 flag follows it
    result_codes,  // RC: nineteen lines "RC=i,text"
    monochrome,    // BW: read only; sets the monochrome window colours
};

struct key_rule {
    const char* key;
    key_kind kind;
    field_ref (*field)(settings_t&);
};

// clang-format off
#define KEY(K, F) {K, key_kind::field, [](settings_t& s) { return ref(s.F); }}

// Every key of VX.CNF, in the order the file is written. Reading takes a line's key from
// here as well, so the reader and the writer cannot drift apart.
const key_rule rules[] = {
    KEY("CM", CM), KEY("ST", ST), KEY("DA", DA), KEY("PA", PA), KEY("SR", SR), KEY("BA", BA),
    KEY("MB", MB), KEY("CS", CS), KEY("CL", CL),
    // The data-format strings by format index (P6 is 7-M, entry 3), then the speed strings by
    // speed code - 2 (S1 is 115200, entry 8).
    KEY("P0", P[0]), KEY("P1", P[1]), KEY("P2", P[2]), KEY("P3", P[4]), KEY("P4", P[5]),
    KEY("P5", P[6]), KEY("P6", P[3]), KEY("P7", P[7]),
    KEY("S2", S[0]), KEY("S3", S[1]), KEY("S4", S[2]), KEY("S5", S[3]), KEY("S6", S[4]),
    KEY("S7", S[5]), KEY("S8", S[6]), KEY("S9", S[7]), KEY("S1", S[8]),
    KEY("ML", ML), KEY("PR", PR), KEY("HU", HU), KEY("PF", PF), KEY("P+", Pplus),
    KEY("P*", Pstar), KEY("P!", Pbang), KEY("PO", PO), KEY("MI", MI), KEY("SY", SY),
    KEY("SN", SN), KEY("RT", RT),
    KEY("HY", HY), KEY("HN", HN), KEY("FC", FC), KEY("AR", AR), KEY("CT", CT), KEY("DP", DP),
    KEY("TP", TP), KEY("UP", UP), KEY("SP", SP),
    KEY("LF", LF), KEY("LO", LO), KEY("TL", TL), KEY("BL", BL), KEY("CP", CP), KEY("XO", XO),
    KEY("XF", XF), {"VT", key_kind::vt, [](settings_t& s) { return ref(s.VT); }},
    KEY("EW", EW), KEY("WN", WN), KEY("SO", SO),
    KEY("FG", FG), KEY("BG", BG), KEY("CC", CC), KEY("MX", MX), KEY("PC", PC), KEY("EL", EL),
    KEY("BP", BP), KEY("WF", WF), KEY("WB", WB),
    KEY("WR", WR), KEY("WS", WS), KEY("WU", WU), KEY("WV", WV), KEY("DU", DU), KEY("DV", DV),
    KEY("HF", HF), KEY("HB", HB),
    KEY("OF", OF), KEY("OB", OB), KEY("TF", TF), KEY("TB", TB), KEY("LG", LG), KEY("AD", AD),
    KEY("PD", PD), KEY("DM", DM), KEY("FD", FD),
    KEY("MM", MM),
    KEY("LP", LP), KEY("KY", KY), KEY("BS", BS), KEY("AW", AW), KEY("CK", CK), KEY("SB", SB),
    KEY("AS", AS), KEY("PG", PG),
    // This program's own keys (the DOS program ignores them): the line devices and the printer.
    KEY("D1", D[0]), KEY("D2", D[1]), KEY("D3", D[2]), KEY("D4", D[3]), KEY("PT", PT),
    {"RC", key_kind::result_codes, nullptr},
    {"BW", key_kind::monochrome, nullptr},
};
#undef KEY
// clang-format on

void store(const field_ref& f, const std::string& value, long n) {
    if (f.i16) *f.i16 = int16_t(n);
    if (f.i32) *f.i32 = int32_t(n);
    if (f.chr) *f.chr = value.empty() ? 0 : value[0];
    if (f.text) {
        std::size_t k = std::min(value.size(), f.size - 1);  // cut to the field
        std::memcpy(f.text, value.data(), k);
        f.text[k] = 0;
    }
}

void write_field(std::string& out, const char* key, const field_ref& f) {
    out += key;
    out += '=';
    if (f.i16) out += std::to_string(*f.i16);
    if (f.i32) out += std::to_string(*f.i32);
    if (f.chr && *f.chr) out += *f.chr;  // an empty CC is written as nothing, not a NUL byte
    if (f.text) out += f.text;
    out += "\r\n";
}

void set_monochrome(const std::string& v) {
    if (std::toupper(static_cast<unsigned char>(v.empty() ? 0 : v[0])) != 'T') return;
    settings_t& s = settings;
    s.WF = 15, s.WB = 0, s.WR = 7, s.WS = 0, s.WU = 0, s.WV = 7, s.HF = 15, s.HB = 0;
    s.OF = 7, s.OB = 0, s.TF = 0, s.TB = 7, s.DU = 0, s.DV = 7;
}

// "RC=i,text": entry i (0..18) takes what follows the first comma, at most 40 characters.
void set_result_code(const std::string& v, long n) {
    size_t comma = v.find(',');
    if (comma == std::string::npos || comma == 0 || n < 0 || n > 18) return;
    settings.RC[n].assign(std::string_view(v).substr(comma + 1, 40));
}

void apply_line(const std::string& line) {
    if (line.size() < 2) return;
    char key[3] = {char(std::toupper(static_cast<unsigned char>(line[0]))),
                   char(std::toupper(static_cast<unsigned char>(line[1]))), 0};
    std::string value = line.size() > 3 ? line.substr(3) : "";
    long n = int_reading(value.c_str());
    for (const key_rule& r : rules) {
        if (std::strcmp(r.key, key) != 0) continue;
        switch (r.kind) {
            case key_kind::field:
                store(r.field(settings), value, n);
                break;
            case key_kind::vt:
                store(r.field(settings), value, n);
                trim_upper(settings.VT);
                settings_flags.vt100 = settings.VT.first() == 'T';
                break;
            case key_kind::result_codes:
                set_result_code(value, n);
                break;
            case key_kind::monochrome:
                set_monochrome(value);
                break;
        }
        return;
    }
}

std::string file_text() {
    std::string out;
    for (const key_rule& r : rules) {
        switch (r.kind) {
            case key_kind::field:
            case key_kind::vt:
                write_field(out, r.key, r.field(settings));
                break;
            case key_kind::result_codes:
                for (int i = 0; i < 19; ++i)
                    out += "RC=" + std::to_string(i) + "," + settings.RC[i].str() + "\r\n";
                break;
            case key_kind::monochrome:
                break;  // never written: the colours it set are written as themselves
        }
    }
    return out;
}

}  // namespace

settings_t::settings_t() {
    for (int i = 0; i < 19; ++i) RC[i] = default_rc[i];
}

// ---- commands the settings file names ----

int16_t program_dir_trusted = 1;

namespace {
std::vector<std::string> confirmed_this_run, refused_this_run;

std::string trust_file() {
    char d[PATH_MAX];
    user_program_dir(d, sizeof d);
    return d[0] ? std::string(d) + "/" + TRUST_FILE_NAME : std::string();
}

// One confirmation a line: the settings file's absolute path, a tab, the command.
std::string trust_line(std::string_view command) {
    return config_path() + "\t" + std::string(command);
}

bool remembered(const std::string& line) {
    std::string f = trust_file();
    if (f.empty()) return false;
    FILE* in = stream_open(f.c_str(), "rb");
    if (!in) return false;
    std::vector<char> buf(2 * PATH_MAX);
    bool found = false;
    while (!found && read_line(buf.data(), int(buf.size()), in) >= 0) found = line == buf.data();
    std::fclose(in);
    return found;
}
}  // namespace

bool settings_command_allowed(std::string_view command) {
    if (program_dir_trusted) return true;
    std::string line = trust_line(command);
    for (const std::string& c : confirmed_this_run)
        if (c == line) return true;
    // The printer asks for every byte: the remembered answer is looked up once a run.
    for (const std::string& c : refused_this_run)
        if (c == line) return false;
    if (remembered(line)) {
        confirmed_this_run.push_back(line);
        return true;
    }
    refused_this_run.push_back(line);
    return false;
}

int settings_command_confirm(std::string_view command) {
    std::string line = trust_line(command);
    confirmed_this_run.push_back(line);
    std::erase(refused_this_run, line);
    std::string f = trust_file();
    // A name with a line break in it cannot be written as one line: it holds for this run.
    if (f.empty() || line.find_first_of("\r\n") != std::string::npos) return EINVAL;
    if (remembered(line)) return 0;
    std::string old;
    if (FILE* in = stream_open(f.c_str(), "rb")) {
        char b[4096];
        size_t n;
        while ((n = std::fread(b, 1, sizeof b, in)) > 0) old.append(b, n);
        std::fclose(in);
    }
    std::string dir = f.substr(0, f.rfind('/'));
    int rc = make_dirs(dir.c_str());
    if (rc) return rc;
    old += line + "\n";
    file_replace r;
    rc = file_replace_begin(r, f.c_str());
    for (size_t off = 0; rc == 0 && off < old.size(); off += 16384)
        rc = file_write(r.h, old.data() + off, uint16_t(std::min<size_t>(16384, old.size() - off)));
    return rc ? rc : file_replace_commit(r);
}

void settings_forget_confirmations() {
    confirmed_this_run.clear();
    refused_this_run.clear();
}

int32_t settings_validate_speed(int32_t speed, int32_t fallback) {
    switch (speed) {
        case 19: return 19200;
        case 38: return 38400;
        case 115: return 115200;
        case 300: case 1200: case 2400: case 4800: case 9600: case 19200: case 38400:
        case 115200:
            return speed;
        default: return fallback;
    }
}

int settings_load() {
    std::string path = config_path();
    FILE* f = stream_open(path.c_str(), "rb");
    // The first start (no file, or no such directory): the file is made from the defaults.
    if (!f && (errno == ENOENT || errno == ENOTDIR)) {
        int rc = settings_save();
        settings_apply();
        return rc;
    }
    // A file that is there but cannot be read is the user's, and may hold years of settings:
    // it is left as it is, and this run goes on with the defaults without saving over it.
    const settings_t defaults = settings;
    int err = f ? 0 : (errno ? errno : EIO);
    if (f) {
        // A line holds up to a path's length; a longer one continues as the next line.
        std::vector<char> buf(LINE_LIMIT + 2);
        while (std::fgets(buf.data(), int(buf.size()), f)) {
            std::string line(buf.data());
            if (!line.empty() && line.back() == '\n') line.pop_back();
            if (!line.empty() && line.back() == '\r') line.pop_back();  // text mode drops CR
            apply_line(line);
        }
        if (std::ferror(f)) err = errno ? errno : EIO;
        std::fclose(f);
    }
    if (err) {
        settings = defaults;
        save_blocked = true;
        std::string what = "read " + path + ": " + std::strerror(err);
        report_cannot(what.c_str());
        cputs("   The default settings are used; the file is left as it is.\n");
        reported = true;
    }
    settings_apply();
    return err;
}

int settings_save() {
    if (save_blocked) return EACCES;  // the unread file stays as the user has it
    std::string out = file_text();
    // Written beside the old file and renamed over it, so a crash or a full disk mid-write
    // never leaves a truncated VX.CNF.
    std::string path = config_path();
    file_replace r;
    int rc = file_replace_begin(r, path.c_str());
    for (size_t off = 0; rc == 0 && off < out.size(); off += 16384) {
        size_t n = std::min<size_t>(16384, out.size() - off);
        rc = file_write(r.h, out.data() + off, uint16_t(n));
    }
    if (rc == 0) rc = file_replace_commit(r);
    // A read-only program directory is told once a run, not at every change.
    if (rc != 0 && !save_failure_told) {
        save_failure_told = true;
        std::string what = "write " + path + ": " + std::strerror(rc);
        report_cannot(what.c_str());
        cputs("   Settings changed in this run are not kept.\n");
        reported = true;
    }
    return rc;
}

bool settings_take_report() {
    bool r = reported;
    reported = false;
    return r;
}

void settings_reset_file_state() {
    save_blocked = false;
    save_failure_told = false;
    reported = false;
}

void settings_apply() {
    settings_t& s = settings;
    trim_upper(s.CS), trim_upper(s.FC), trim_upper(s.FD), trim_upper(s.AR);
    normalise_path(s.DP);
    normalise_path(s.LO);
    trim_upper(s.LF);
    settings_flags.auto_linefeed = s.LF.first() == 'T';
    trim_upper(s.EL), trim_upper(s.BP), trim_upper(s.LG), trim_upper(s.DM);
    trim_upper(s.SR);
    settings_flags.strip = s.SR.first() == 'T';
    trim_upper(s.AW);
    settings_flags.auto_wrap = s.AW.first() != 'F';
    trim_upper(s.WN), trim_upper(s.EW), trim_upper(s.MM);
    trim_upper(s.BS);
    settings_flags.bs_swap = s.BS.first() == 'T';
    trim_upper(s.CK);
    trim_upper(s.SO);
    settings_flags.direct_video = s.SO.first() == 'F';
    trim_upper(s.PG);
    normalise_path(s.UP), normalise_path(s.TP), normalise_path(s.SP), normalise_path(s.CP);
    for (auto& rc : s.RC) trim(rc);
    trim(s.PR), trim(s.HU), trim(s.PO), trim(s.MI), trim(s.SY), trim(s.SN), trim(s.HY);
    trim(s.HN);
    if (s.CM < 1 || s.CM > 4) s.CM = 1;
    s.BA = settings_validate_speed(s.BA, 1200);
    s.MB = settings_validate_speed(s.MB, s.BA);
    // A negative time would blank after every key; the idle clock counts within one day.
    s.SB = clamp16(s.SB, 0, 24 * 60 - 1);
    settings_flags.blank_timeout = int32_t(s.SB) * 6000;
    // Colours are the PC's 0..15: other numbers keep their low four bits.
    for (int16_t* c : {&s.FG, &s.BG, &s.WF, &s.WB, &s.WR, &s.WS, &s.WU, &s.WV, &s.HF, &s.HB,
                       &s.OF, &s.OB, &s.TF, &s.TB, &s.DU, &s.DV})
        *c = int16_t(*c & 15);
    if (settings_seams.idle) settings_seams.idle();
    if (settings_seams.log) settings_seams.log();
    if (settings_seams.terminal) settings_seams.terminal();
    s.CL = clamp16(s.CL, 8, 256);
    s.MX = clamp16(s.MX, 4, 255);
    for (auto& d : s.D) trim(d);
}
