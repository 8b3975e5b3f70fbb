// The command line: DOS options with "-" or "/", the door return's fixed argument positions,
// "$" port addresses, script names (absolute paths included) and the Linux long options.
#include "core/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/log.h"
#include "config/settings.h"
#include "capture/capture.h"
#include "core/setup.h"
#include "core/startup.h"
#include "phonedir/dialing.h"
#include "script/script.h"
#include "xfer/xfer.h"
#include "core/startup.h"
#include "screen/terminal.h"
#include "screen/sound.h"
#include "serial/driver.h"

namespace {

// Drives the command line parser with lists of arguments and checks the global state it leaves
// behind. run() puts the globals back to known values, parses one list and copies results into an
// outcome, whose initial values match that starting state, so a table row names just what its
// arguments change. Values that outcome does not carry, such as the door_ fields, settings.FC and
// line_override, are read straight from the globals, so a test must check them before its next
// run(). The help and version test goes round run() and hands command_line_exit_early a complete
// argument list and an output stream.
struct outcome {
    int16_t open_dir = 1, capture = 0, script = 0, cable = 0, keep_dtr = 0, printer = 0, quiet = 0,
            resident = 1, sw_d = 1, sw_l = 1, door = 0;
    int tone = 660;
    std::string script_name;
    uint16_t base2 = 0x2F8;
};

// The list is taken by value because the program name is inserted at its front. Callers therefore
// pass the arguments alone, and the first of them becomes argument 1 for the parser.
outcome run(std::vector<const char*> args) {
    // The parser writes to globals that outlive a test, so without these resets an option from one
    // row would still be in force in the next. A global added to outcome needs its reset here,
    // with the same value as its initializer there.
    command_line = command_line_state();
    settings = settings_t();
    open_directory_flag = 1;
    capture_at_start_flag = 0;
    script_arg_flag = 0;
    script_arg_name = "";
    door_return_flag = 0;
    cable_connect = 0;
    quiet_mode = 0;
    log_to_printer = 0;
    alarm_tone = 660;
    line_override.clear();
    args.insert(args.begin(), "vxcomm");
    parse_command_line(int(args.size()), args.data());
    outcome o;
    o.open_dir = open_directory_flag;
    o.capture = capture_at_start_flag;
    o.script = script_arg_flag;
    o.script_name = script_arg_name.str();
    o.cable = cable_connect;
    o.keep_dtr = command_line.keep_dtr;
    o.printer = log_to_printer;
    o.quiet = quiet_mode;
    o.tone = alarm_tone;
    o.resident = command_line.keep_resident;
    o.sw_d = command_line.switch_d;
    o.sw_l = command_line.switch_l;
    o.door = door_return_flag;
    o.base2 = command_line.port_base_table[1];
    return o;
}

TEST(CommandLine, OptionsScriptsAndPortAddresses) {
    struct row {
        std::vector<const char*> args;
        outcome want;
    };
    // Builds an expected outcome from the defaults plus the changes the given function makes, so a
    // field added to outcome later needs no edit in the existing rows.
    auto with = [](auto f) {
        outcome o;
        f(o);
        return o;
    };
    // Rows pair accepted forms with near misses that must change nothing. "-L0" gives tone 156 and
    // "-l9" gives 1047, while "-L" and "-Lx" leave 660. "$2F0" moves the second port base from
    // 0x2F8 when it follows "-2", but not on its own, and "$0" and "$zz" are ignored even after
    // "-2". Of two script names the last one stays.
    const row rows[] = {
        {{}, outcome()},
        {{"-c"}, with([](outcome& o) { o.cable = 1, o.open_dir = 0; })},
        {{"/C"}, with([](outcome& o) { o.cable = 1, o.open_dir = 0; })},
        {{"-KQ"}, with([](outcome& o) { o.capture = 1; })},  // the first letter only
        {{"/q"}, with([](outcome& o) { o.quiet = 1; })},
        {{"-d", "-p"}, with([](outcome& o) { o.keep_dtr = 1, o.printer = 1; })},
        {{"-L0"}, with([](outcome& o) { o.tone = 156; })},
        {{"-l9"}, with([](outcome& o) { o.tone = 1047; })},
        {{"-L"}, outcome()},
        {{"-Lx"}, outcome()},
        {{"-ved"}, with([](outcome& o) { o.resident = 0, o.sw_d = 0; })},
        {{"/VELX"}, with([](outcome& o) { o.resident = 0, o.sw_d = 1, o.sw_l = 0; })},
        {{"-2", "$2F0"}, with([](outcome& o) { o.base2 = 0x2F0; })},
        {{"$2F0"}, outcome()},
        {{"-2", "$0"}, outcome()},
        {{"-2", "$zz"}, outcome()},
        {{"-Z", "-"}, outcome()},
        {{"logon.scr"}, with([](outcome& o) { o.script = 1, o.script_name = "logon.scr"; })},
        {{"a.scr", "b.scr"}, with([](outcome& o) { o.script = 1, o.script_name = "b.scr"; })},
        // A path is a script name, not a "/" option.
        {{"/home/me/logon.scr"},
         with([](outcome& o) { o.script = 1, o.script_name = "/home/me/logon.scr"; })},
        // ... so is an existing file at the root; a lone letter is an option.
        {{"/bin"}, with([](outcome& o) { o.script = 1, o.script_name = "/bin"; })},
        {{"/k"}, with([](outcome& o) { o.capture = 1; })},
        // Long options are not DOS letters, and their values are not scripts.
        {{"--line", "TCP:x:1", "--printer=out.txt"}, outcome()},
        {{"--line=EXEC:sh", "--quiet"}, outcome()},
    };
    for (const row& r : rows) {
        std::string label;
        for (const char* a : r.args) label += std::string(a) + " ";
        SCOPED_TRACE(label);
        outcome got = run(r.args);
        const outcome& w = r.want;
        // The fields are compared one by one with checks that do not stop the test, so a failing
        // row reports each field that differs, under its argument list as the trace.
        EXPECT_EQ(got.open_dir, w.open_dir);
        EXPECT_EQ(got.capture, w.capture);
        EXPECT_EQ(got.script, w.script);
        EXPECT_EQ(got.script_name, w.script_name);
        EXPECT_EQ(got.cable, w.cable);
        EXPECT_EQ(got.keep_dtr, w.keep_dtr);
        EXPECT_EQ(got.printer, w.printer);
        EXPECT_EQ(got.quiet, w.quiet);
        EXPECT_EQ(got.tone, w.tone);
        EXPECT_EQ(got.resident, w.resident);
        EXPECT_EQ(got.sw_d, w.sw_d);
        EXPECT_EQ(got.sw_l, w.sw_l);
        EXPECT_EQ(got.door, w.door);
        EXPECT_EQ(got.base2, w.base2);
    }
}

TEST(CommandLine, CableSetsForcedCarrier) {
    // The returned outcome is dropped because it has no field for FC; run() has just replaced
    // settings, so the value checked comes from this parse.
    run({"-C"});
    EXPECT_EQ(settings.FC.str(), "TRUE");
}

TEST(CommandLine, LongOptionsSetLineAndPrinter) {
    // Both spellings of a long option are covered: the value as the next argument and the value
    // after "=". The printer value keeps its leading "|" and its spaces.
    run({"--line", "TELNET:127.0.0.1:23", "--printer=|lpr -P x"});
    EXPECT_EQ(line_override, "TELNET:127.0.0.1:23");
    EXPECT_EQ(printer_override.str(), "|lpr -P x");
    run({"--line=MODEM"});
    EXPECT_EQ(line_override, "MODEM");
}

// The loader starts the program again as: path -exl speed parity data stop flags link [more].
TEST(CommandLine, DoorReturnReadsFixedPositions) {
    // Counting the program name as 0, "-exl" is argument 1, the port speed 2, parity 3, data bits
    // 4, stop bits 5, the flags 6 and the link speed 7. Ordinary parsing picks up again with "-q"
    // at 8.
    outcome o = run(
        {"-exl", "19200", "1", "7", "2", "oBBEDB", "14400", "-q", "next.scr", "--line=TELNET:h:1"});
    EXPECT_EQ(o.door, 1);
    EXPECT_EQ(command_line.door_port_speed, 19200);
    EXPECT_EQ(command_line.door_link_speed, 14400);
    EXPECT_EQ(command_line.door_parity, 1);
    EXPECT_EQ(command_line.door_data_bits, 7);
    EXPECT_EQ(command_line.door_stop_bits, 2);
    EXPECT_EQ(command_line.door_flags.str(), "oBBEDB");
    EXPECT_EQ(o.cable, 1);
    EXPECT_EQ(settings.FC.str(), "TRUE");
    EXPECT_EQ(o.printer, 1);
    // The flag letters after the "o" count from A as 0: the E gives mode 4, the D gives capture 3,
    // and the B's give the values of 1 checked here.
    EXPECT_EQ(command_line.door_mode, 4);
    EXPECT_EQ(command_line.door_capture, 3);
    EXPECT_EQ(command_line.console_redirect, 1);
    // Parsing goes on after the link speed: the values are not scripts, what follows counts.
    EXPECT_EQ(o.quiet, 1);
    EXPECT_EQ(o.script_name, "next.scr");
    EXPECT_EQ(line_override, "TELNET:h:1");  // the run's own options come back after it
}

TEST(CommandLine, DoorReturnShortOrGarbledGivesZeros) {
    // Here the list ends right after the port speed. "fast" is no number and reads as 0, and the
    // positions beyond the end count as empty arguments.
    outcome o = run({"-E", "fast"});
    EXPECT_EQ(o.door, 1);
    EXPECT_EQ(command_line.door_port_speed, 0);
    EXPECT_EQ(command_line.door_link_speed, 0);
    EXPECT_EQ(command_line.door_parity, -'0');  // an empty argument: its offset from "0"
    EXPECT_EQ(o.cable, 0);
    // "fast" stands in the port speed position, so it must not be taken for a script name.
    EXPECT_EQ(o.script, 0);
    // E late on the line still reads the positions from the program name, and goes on.
    o = run({"-q", "9600", "0", "8", "1", "oAAAAA", "2400", "x", "-E", "late.scr"});
    // The E is argument 9 here, yet the speeds still come from arguments 2 and 7, because the
    // positions do not move with the option.
    EXPECT_EQ(command_line.door_port_speed, 9600);
    EXPECT_EQ(command_line.door_link_speed, 2400);
    EXPECT_EQ(o.script_name, "late.scr");
}

TEST(CommandLine, HelpAndVersionExitEarly) {
    struct {
        std::vector<const char*> args;
        bool exits;
        const char* says;
    } rows[] = {
        {{"vxcomm", "--help"}, true, "Usage: vxcomm"},
        {{"vxcomm", "-q", "--version"}, true, "VXCOMM Version"},
        {{"vxcomm", "--line", "--help"}, false, ""},  // a value, not the option
        {{"vxcomm", "-h"}, false, ""},
    };
    for (auto& r : rows) {
        char buf[4096] = {0};
        // The stream gets one byte less than the zeroed buffer, so the text in it stays terminated
        // however much is written.
        FILE* f = fmemopen(buf, sizeof buf - 1, "w");
        bool exits = command_line_exit_early(int(r.args.size()), r.args.data(), f);
        // Closing flushes the stream into buf, so it has to come before the text is searched.
        std::fclose(f);
        // The message uses argument 1, so each row needs at least one argument after the program
        // name.
        EXPECT_EQ(exits, r.exits) << r.args[1];
        EXPECT_NE(std::string(buf).find(r.says), std::string::npos) << buf;
    }
}

}  // namespace
