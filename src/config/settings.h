// The settings record: everything the user configures, each field named by its two-letter
// key in VX.CNF. Switch fields hold words ("TRUE", "FALSE", "MIXED", "FAST", "CR") and are
// tested by their first letter after settings_apply has upper-cased them.
//
// Layer: config, above platform, built on dos: VX.CNF is read and written through the file
// helpers and lives in dos's program_dir. dos never includes config. Settings reach the
// layers above through settings_seams.
#pragma once
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "dos/program_dir.h"
#include "platform/fixed_text.h"

using sw_text = fixed_text<6>;

struct settings_t {
    // Line and modem
    int16_t CM = 1;
    int32_t BA = 1200;
    int32_t MB = 19200;
    int16_t ST = 1, DA = 8, PA = 0;
    int16_t XO = 17, XF = 19;
    sw_text CS = "FALSE", FD = "FALSE", FC = "FALSE";
    int16_t CT = 60, RT = 90;
    sw_text AR = "TRUE";
    int16_t ML = 50, BL = 250, TL = 1000;
    sw_text SR = "FALSE", DM = "FAST";
    fixed_text<22> PR = "ATDT";
    fixed_text<32> PO = "|";
    fixed_text<42> MI = "AT V1 Q0 E0 X1 S0=0 S2=43|";
    fixed_text<22> HU = "~+++~ATH|", SY = "ATM1|", SN = "ATM0|", HN = "ATH1|", HY = "ATH0|";
    fixed_text<22> AS = "ATA|";
    fixed_text<31> PF = " ", Pplus = " ", Pstar = " ", Pbang = " ";  // PF, P+, P*, P!
    fixed_text<42> RC[19];
    fixed_text<16> S[9];  // non-Hayes speed strings by speed code - 2 (S1 is entry 8)
    fixed_text<16> P[8];  // non-Hayes data-format strings by format index
    // Terminal, screen and keyboard
    sw_text VT = "FALSE", AW = "TRUE", LF = "FALSE", BS = "FALSE", SO = "MIXED", MM = "TRUE";
    int16_t SB = 0;
    sw_text WN = "FALSE", EW = "FALSE";
    char CC = ';';
    fixed_text<18> KY = "VX";
    int16_t FG = 7, BG = 0, WF = 15, WB = 0, WR = 7, WS = 0, WU = 0, WV = 7;
    int16_t HF = 15, HB = 0, OF = 7, OB = 0, TF = 0, TB = 7, DU = 0, DV = 7;
    // Files, printer, capture and transfer
    // Paths: the DOS program kept 61 characters; here they hold what Linux allows.
    fixed_text<PATH_MAX> DP, UP, TP, SP, CP, LO;
    fixed_text<18> PD = "VX";
    sw_text LG = "FALSE";
    int16_t CL = 16, MX = 8;
    sw_text CK = "TRUE", PG = "FALSE";
    int16_t LP = 60;
    fixed_text<6> PC;
    sw_text EL = "CR";
    int16_t AD = 0;
    sw_text BP = "FALSE";
    // Line devices of COM1..COM4 (this program's own keys; the DOS program ignores them).
    fixed_text<256> D[4] = {"MODEM", "MODEM", "MODEM", "MODEM"};
    // Printer: a command (default lpr) or, when it starts with '>', a file to append to.
    fixed_text<256> PT = "lpr";

    settings_t();
};

extern settings_t settings;

// Run-time values derived by settings_apply.
struct settings_derived_t {
    int16_t strip = 0;
    int16_t auto_wrap = 1;
    int16_t auto_linefeed = 0;
    int16_t bs_swap = 0;
    int16_t vt100 = 0;
    int16_t direct_video = 0;
    int32_t blank_timeout = 0;  // hundredths
};
extern settings_derived_t settings_flags;

// program_dir, the directory of VX.CNF, is the file layer's (dos/program_dir.h).

// Reads program_dir/VX.CNF; a missing file is written with the defaults. A file that exists
// but cannot be read is reported and left alone: the run goes on with the defaults and
// settings_save never writes over it. 0 ok, else the error.
int settings_load();
// Writes the whole file (beside it, then renamed over it). The first failure of a run is
// reported on the screen; later ones only return their error.
int settings_save();
// True once after settings_load or settings_save has put a report on the screen, so that the
// caller can let the user read it before the screen changes.
bool settings_take_report();
// Forgets the file's state of this run (an unread file, a failure already told): for tests.
void settings_reset_file_state();
void settings_apply();
int32_t settings_validate_speed(int32_t speed, int32_t fallback);
std::string settings_file_path();  // program_dir/VX.CNF as the file is found

// Commands the settings file names (an EXEC line, the printer command) run only with the
// user's knowledge. A VX.CNF in the user's own program directory (VXPATH, or the default
// ~/.config/vxcomm) is the user's: its commands run. One found in any other directory (the
// directory vxcomm was started in) may have come with an unpacked archive: each of its
// commands runs only once the user has confirmed it on screen; a confirmation is remembered,
// keyed by the file's absolute path and the command text, in TRUST_FILE_NAME in the user's
// default program directory.
constexpr const char* TRUST_FILE_NAME = "VXTRUST.TXT";
extern int16_t program_dir_trusted;  // set by start-up: 1 when program_dir is the user's own
bool settings_command_allowed(std::string_view command);
int settings_command_confirm(std::string_view command);  // allowed from now on; 0 remembered
void settings_forget_confirmations();                    // those of this run (tests)

// What settings_apply asks of the layers above it once new settings are in place: the log
// file, the emulator's scroll region and wrap modes, the idle timer. Installed by
// wire_components; nullptr: nothing to tell.
struct settings_seams_t {
    void (*log)() = nullptr;
    void (*terminal)() = nullptr;
    void (*idle)() = nullptr;
};
extern settings_seams_t settings_seams;
