#include "config/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/files.h"

settings_t settings;
settings_derived_t settings_flags;
fixed_text<256> program_dir;

void (*settings_apply_hook_log)() = nullptr;
void (*settings_apply_hook_terminal)() = nullptr;
void (*settings_apply_hook_idle)() = nullptr;

namespace {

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

std::string config_path() {
    std::string p = program_dir.str();
    if (p.empty()) p = ".";
    char out[512];
    resolve_path((p + "/VX.CNF").c_str(), out, sizeof out);
    return out;
}

// One key of the file: how a line's value is stored.
struct key_rule {
    const char* key;
    void (*store)(const char* v, long n);
};

#define INT_KEY(K) {#K, [](const char*, long n) { settings.K = int16_t(n); }}
#define TXT_KEY(K) {#K, [](const char* v, long) { settings.K = v; }}

const key_rule rules[] = {
    INT_KEY(XO), INT_KEY(XF), INT_KEY(ST), INT_KEY(DA), INT_KEY(PA),
    {"BA", [](const char*, long n) { settings.BA = int32_t(n); }},
    {"MB", [](const char*, long n) { settings.MB = int32_t(n); }},
    INT_KEY(BL), INT_KEY(TL), TXT_KEY(CS), INT_KEY(ML), TXT_KEY(PR), TXT_KEY(HU),
    {"P+", [](const char* v, long) { settings.Pplus = v; }},
    {"P*", [](const char* v, long) { settings.Pstar = v; }},
    {"P!", [](const char* v, long) { settings.Pbang = v; }},
    TXT_KEY(MI), TXT_KEY(PO), TXT_KEY(SN), TXT_KEY(SY), TXT_KEY(HN), TXT_KEY(HY), INT_KEY(RT),
    TXT_KEY(FC), INT_KEY(CT), TXT_KEY(DP), TXT_KEY(LO), TXT_KEY(KY), TXT_KEY(TP), TXT_KEY(UP),
    TXT_KEY(SP), TXT_KEY(CP),
    {"VT", [](const char* v, long) {
         settings.VT = v;
         trim_upper(settings.VT);
         settings_flags.vt100 = settings.VT.first() == 'T';
     }},
    INT_KEY(CM), INT_KEY(CL), INT_KEY(FG), INT_KEY(BG),
    {"CC", [](const char* v, long) { settings.CC = v[0]; }},
    INT_KEY(MX), TXT_KEY(PC), TXT_KEY(EL), TXT_KEY(BP),
    {"BW", [](const char* v, long) {
         if (std::toupper(static_cast<unsigned char>(v[0])) != 'T') return;
         settings.WF = 15, settings.WB = 0, settings.WR = 7, settings.WS = 0;
         settings.WU = 0, settings.WV = 7, settings.HF = 15, settings.HB = 0;
         settings.OF = 7, settings.OB = 0, settings.TF = 0, settings.TB = 7;
         settings.DU = 0, settings.DV = 7;
     }},
    INT_KEY(WF), INT_KEY(WS), INT_KEY(WU), INT_KEY(WV), INT_KEY(DU), INT_KEY(DV), INT_KEY(WB),
    INT_KEY(HF), INT_KEY(HB), INT_KEY(OF), INT_KEY(TB), TXT_KEY(LG), INT_KEY(AD), TXT_KEY(PD),
    TXT_KEY(DM), TXT_KEY(AW), TXT_KEY(CK), INT_KEY(SB), TXT_KEY(MM), TXT_KEY(WN), TXT_KEY(EW),
    {"RC", [](const char* v, long n) {
         const char* comma = std::strchr(v, ',');
         if (!comma || comma == v || n < 0 || n > 18) return;
         settings.RC[n].assign(std::string_view(comma + 1).substr(0, 40));
     }},
    INT_KEY(TF), TXT_KEY(AS), TXT_KEY(SO), TXT_KEY(PG), INT_KEY(LP), TXT_KEY(BS), TXT_KEY(SR),
    TXT_KEY(FD), TXT_KEY(PF), TXT_KEY(AR), TXT_KEY(LF), INT_KEY(WR), INT_KEY(OB),
    {"D1", [](const char* v, long) { settings.D[0] = v; }},
    {"D2", [](const char* v, long) { settings.D[1] = v; }},
    {"D3", [](const char* v, long) { settings.D[2] = v; }},
    {"D4", [](const char* v, long) { settings.D[3] = v; }},
    TXT_KEY(PT),
};
#undef INT_KEY
#undef TXT_KEY

void apply_line(const std::string& line) {
    if (line.size() < 2) return;
    char key[3] = {char(std::toupper(static_cast<unsigned char>(line[0]))),
                   char(std::toupper(static_cast<unsigned char>(line[1]))), 0};
    std::string value = line.size() > 3 ? line.substr(3) : "";
    long n = int_reading(value.c_str());
    for (const key_rule& r : rules) {
        if (std::strcmp(r.key, key) == 0) {
            r.store(value.c_str(), n);
            return;
        }
    }
    // The speed strings S1..S9 and the data-format strings P0..P7.
    if (std::strcmp(key, "S1") >= 0 && std::strcmp(key, "S9") <= 0) {
        int e = key[1] == '1' ? 8 : key[1] - '2';
        settings.S[e].assign(std::string_view(value).substr(0, 15));
    } else if (std::strcmp(key, "P0") >= 0 && std::strcmp(key, "P7") <= 0) {
        int d = key[1] - '0';
        int e = d == 6 ? 3 : (d >= 3 && d <= 5 ? d + 1 : d);
        settings.P[e].assign(std::string_view(value).substr(0, 15));
    }
}

}  // namespace

settings_t::settings_t() {
    for (int i = 0; i < 19; ++i) RC[i] = default_rc[i];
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
    FILE* f = stream_open(config_path().c_str(), "rb");
    if (!f) {
        settings_save();
        settings_apply();
        return 0;
    }
    char buf[260];
    while (std::fgets(buf, 256, f)) {  // at most 255 characters; a longer line continues
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();  // text mode drops CR
        apply_line(line);
    }
    std::fclose(f);
    settings_apply();
    return 0;
}

int settings_save() {
    const settings_t& s = settings;
    std::string out;
    char line[512];
    auto put = [&](const char* fmt, auto... args) {
        std::snprintf(line, sizeof line, fmt, args...);
        out += line;
        out += "\r\n";
    };
    put("CM=%d", s.CM);
    put("ST=%d", s.ST);
    put("DA=%d", s.DA);
    put("PA=%d", s.PA);
    put("SR=%s", s.SR.c_str());
    put("BA=%ld", long(s.BA));
    put("MB=%ld", long(s.MB));
    put("CS=%s", s.CS.c_str());
    put("CL=%d", s.CL);
    for (int i : {0, 1, 2}) put("P%d=%s", i, s.P[i].c_str());
    for (int i : {4, 5, 6}) put("P%d=%s", i - 1, s.P[i].c_str());
    put("P6=%s", s.P[3].c_str());
    put("P7=%s", s.P[7].c_str());
    for (int i = 0; i < 8; ++i) put("S%d=%s", i + 2, s.S[i].c_str());
    put("S1=%s", s.S[8].c_str());
    put("ML=%d", s.ML);
    put("PR=%s", s.PR.c_str());
    put("HU=%s", s.HU.c_str());
    put("PF=%s", s.PF.c_str());
    put("P+=%s", s.Pplus.c_str());
    put("P*=%s", s.Pstar.c_str());
    put("P!=%s", s.Pbang.c_str());
    put("PO=%s", s.PO.c_str());
    put("MI=%s", s.MI.c_str());
    put("SY=%s", s.SY.c_str());
    put("SN=%s", s.SN.c_str());
    put("RT=%d", s.RT);
    put("HY=%s", s.HY.c_str());
    put("HN=%s", s.HN.c_str());
    put("FC=%s", s.FC.c_str());
    put("AR=%s", s.AR.c_str());
    put("CT=%d", s.CT);
    put("DP=%s", s.DP.c_str());
    put("TP=%s", s.TP.c_str());
    put("UP=%s", s.UP.c_str());
    put("SP=%s", s.SP.c_str());
    put("LF=%s", s.LF.c_str());
    put("LO=%s", s.LO.c_str());
    put("TL=%d", s.TL);
    put("BL=%d", s.BL);
    put("CP=%s", s.CP.c_str());
    put("XO=%d", s.XO);
    put("XF=%d", s.XF);
    put("VT=%s", s.VT.c_str());
    put("EW=%s", s.EW.c_str());
    put("WN=%s", s.WN.c_str());
    put("SO=%s", s.SO.c_str());
    put("FG=%d", s.FG);
    put("BG=%d", s.BG);
    put("CC=%c", s.CC);
    put("MX=%d", s.MX);
    put("PC=%s", s.PC.c_str());
    put("EL=%s", s.EL.c_str());
    put("BP=%s", s.BP.c_str());
    put("WF=%d", s.WF);
    put("WB=%d", s.WB);
    put("WR=%d", s.WR);
    put("WS=%d", s.WS);
    put("WU=%d", s.WU);
    put("WV=%d", s.WV);
    put("DU=%d", s.DU);
    put("DV=%d", s.DV);
    put("HF=%d", s.HF);
    put("HB=%d", s.HB);
    put("OF=%d", s.OF);
    put("OB=%d", s.OB);
    put("TF=%d", s.TF);
    put("TB=%d", s.TB);
    put("LG=%s", s.LG.c_str());
    put("AD=%d", s.AD);
    put("PD=%s", s.PD.c_str());
    put("DM=%s", s.DM.c_str());
    put("FD=%s", s.FD.c_str());
    put("MM=%s", s.MM.c_str());
    put("LP=%d", s.LP);
    put("KY=%s", s.KY.c_str());
    put("BS=%s", s.BS.c_str());
    put("AW=%s", s.AW.c_str());
    put("CK=%s", s.CK.c_str());
    put("SB=%d", s.SB);
    put("AS=%s", s.AS.c_str());
    put("PG=%s", s.PG.c_str());
    for (int i = 0; i < 4; ++i) put("D%d=%s", i + 1, s.D[i].c_str());
    put("PT=%s", s.PT.c_str());
    for (int i = 0; i < 19; ++i) put("RC=%d,%s", i, s.RC[i].c_str());

    // Written beside the old file and renamed over it, so a crash or a full disk mid-write
    // never leaves a truncated VX.CNF.
    file_replace r;
    if (file_replace_begin(r, config_path().c_str()) != 0) return 1;
    for (size_t off = 0; off < out.size(); off += 16384) {
        size_t n = std::min<size_t>(16384, out.size() - off);
        if (file_write(r.h, out.data() + off, uint16_t(n)) != 0) return 1;
    }
    return file_replace_commit(r);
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
    settings_flags.blank_timeout = int32_t(s.SB) * 6000;
    if (settings_apply_hook_idle) settings_apply_hook_idle();
    if (settings_apply_hook_log) settings_apply_hook_log();
    if (settings_apply_hook_terminal) settings_apply_hook_terminal();
    s.CL = clamp16(s.CL, 8, 256);
    s.MX = clamp16(s.MX, 4, 255);
    for (auto& d : s.D) trim(d);
}
