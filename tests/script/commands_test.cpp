// Script commands that reach the rest of the program: DIAL against a modem, FUNCTION playing
// key macros, SET's port and line format, ONLINE, SHELL and SPAWN, CAPTURE and EMULATE, and
// the transfers against lrzsz: what each leaves in the program's state, and their errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "macro/macro.h"
#include "modem_strings/fake_modem.h"
#include "phonedir/dialing.h"
#include "screen/keyboard.h"
#include "screen/sound.h"
#include "script/script.h"
#include "script/terminal_text.h"
#include "xfer/xfer_fixture.h"

namespace {

// A key source that lets a test act at moments of the run: on every look at the keyboard it
// calls the test's hook, which may make the modem answer or hand over a key.
class hooked_keys : public headless_frontend {
  public:
    // Called from both overrides below, so it runs many times in one script. A hook that must act
    // once has to keep its own note of having done so.
    std::function<void()> on_look;
    bool read_key(key_string& out) override {
        // The hook runs before the queue is read, so a key it pushes is returned by this same
        // call.
        if (on_look) on_look();
        return headless_frontend::read_key(out);
    }
    bool key_waiting() override {
        if (on_look) on_look();
        return headless_frontend::key_waiting();
    }
};

bool has(const std::string& s, const std::string& what) {
    return s.find(what) != std::string::npos;
}

// Scripts on the test clock with the in-process modem on the line.
class ScriptCommands : public ::testing::Test {
  protected:
    settled_clock clock;
    // Not owned: the device is handed to the line when it is opened, and this pointer is good only
    // as long as that line keeps it.
    fake_hayes* modem = nullptr;
    hooked_keys keys;
    std::string dir;
    int16_t quit = 0;

    void SetUp() override {
        // A writable array, because mkdtemp puts the real name over the X's in place.
        char tmpl[] = "/tmp/vx_scmd_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        clock_install(&clock);
        frontend_install(&keys);
        // The settings, the script state and the call's fields are globals that outlive a test, so
        // they are put back to their defaults here before the paths are set.
        settings = settings_t();
        settings.SP = dir;
        settings.CP = dir;
        quiet_mode = 1;
        script_env = script_env_t();
        script_links = script_links_t();
        // Has to follow the reset of script_links above, which would wipe the pointer. It leads to
        // a member of this fixture, so it is good for one test only.
        script_links.quit_requested = &quit;
        connection_name = "";
        current_call = current_call_t();
        screen_init();
        popup_reset();
        window(1, 1, 80, 24);
        textattr(7);
        com_port.current_speed = com_port.current_uart_speed = com_port.link_speed = 2400;
        com_port.port_number = settings.CM = 1;
        auto dev = std::make_unique<fake_hayes>(clock);
        // Taken before the move, after which dev is empty.
        modem = dev.get();
        ASSERT_EQ(com_open_device(std::move(dev)), 0);
        clock.modem = modem;
    }
    void TearDown() override {
        // The hooks capture locals of the test body by reference, and those are gone by now.
        // Emptying the hook first keeps a look at the keyboard during the rest of the teardown
        // from reaching them.
        keys.on_look = nullptr;
        // The clock lets go of the modem before the line that holds the device is closed.
        clock.modem = nullptr;
        com_close();
        line_override = "";
        line_seams = {};
        key_seams = {};
        settings_seams = {};
        capture_reset();
        // The front end and the clock are members of the fixture, so the program must stop
        // pointing at them before they are destroyed.
        frontend_install(nullptr);
        clock_install(nullptr);
        std::filesystem::remove_all(dir);
    }
    void run(const std::string& text) {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // on disk before run_script reads it. The script is asked for as "t" and found as T.SCR in
        // the script directory.
        std::ofstream(dir + "/T.SCR", std::ios::binary) << text;
        run_script("t");
    }
    // Tells whether a dial command has reached the modem yet. Searching from position 0 backwards
    // accepts ATDT only at the start of a command, not further in.
    bool dialed() {
        for (const std::string& c : modem->commands())
            if (c.rfind("ATDT", 0) == 0) return true;
        return false;
    }
};

// ---- DIAL ----

struct dial_case {
    const char* name;
    const char* answer;  // the modem's answer once dialed; nullptr: it never answers
    // Chooses the outcome to expect: the lines after DIAL run, or they are skipped up to END with
    // an error shown.
    bool connects;
};

class ScriptDial : public ScriptCommands, public ::testing::WithParamInterface<dial_case> {};

TEST_P(ScriptDial, ConnectsOrSkipsToEnd) {
    const dial_case& c = GetParam();
    settings.CT = 3;
    current_call.password = "old secret";  // a typed number has no entry's fields
    bool answered = false;
    keys.on_look = [&] {
        // Answers once, and not before the number is dialed. The silent case leaves here on every
        // look, so the call has to end without an answer.
        if (answered || !dialed() || !c.answer) return;
        answered = true;
        // The carrier comes up before the CONNECT text, so the script finds %DCD at 1 when it goes
        // on.
        if (c.connects) modem->set_online(true);
        modem->answer(c.answer);
        clock.settle();
    };
    // A connected call runs the first WRITELN and then END. A failed one jumps past END. Both
    // reach the last line, which shows that the name is empty either way.
    run("DIAL 555-1234\r\n"
        "WRITELN \"in call with \" %NAME \" carrier \" %DCD\r\n"
        "END\r\n"
        "WRITELN \"after, name [\" %NAME ]\r\n");
    std::string s = terminal_text();
    EXPECT_TRUE(dialed());
    EXPECT_EQ(current_call.password, "");
    // The script gives no NAME, so the dialed number serves as the name of the call.
    EXPECT_EQ(has(s, "in call with 555-1234 carrier 1"), c.connects) << s;
    EXPECT_EQ(has(s, "Cannot make connection with 555-1234"), !c.connects) << s;
    EXPECT_TRUE(has(s, "after, name []")) << "END and the skip both empty the name\n" << s;
    if (!c.connects) {
        EXPECT_TRUE(has(s, "Destination ...... 555-1234")) << s;
        EXPECT_TRUE(has(s, "Dialing String ... ATDT555-1234|")) << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ScriptDial,
                         ::testing::Values(dial_case{"connect", "\r\nCONNECT 2400\r\n", true},
                                           dial_case{"busy", "\r\nBUSY\r\n", false},
                                           dial_case{"no_carrier", "\r\nNO CARRIER\r\n", false},
                                           dial_case{"ringing_then_nothing", "\r\nRINGING\r\n",
                                                     false},
                                           dial_case{"silence", nullptr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptCommands, DialWithTheRedialOptionDialsAgainAfterBusy) {
    settings.CT = 10;
    settings.RT = 5;
    // The number of dials already answered. The hook does something only when the modem has seen
    // more dials than this, so an attempt is answered once however often the keyboard is looked
    // at.
    int answered = 0;
    keys.on_look = [&] {
        // A call made by a script must not stop for a key. If it does, the test is marked as
        // failed and a blank is pushed, so that the run can end instead of waiting for good.
        if (has(terminal_text(), "Press Any Key...") && keys.keys.empty()) {
            ADD_FAILURE() << "a script's call stops for a key";
            keys.push_keys(" ");
        }
        int dials = 0;
        for (const std::string& c : modem->commands()) dials += c.rfind("ATDT", 0) == 0;
        if (dials == answered) return;
        // The redial window throws away what comes before it waits for the answer.
        if (dials == 2 && !has(terminal_text(), "Waiting for CONNECT.")) return;
        // Set only after the check above has passed. Were it set earlier, an answer held back for
        // the redial window would count as given and never be sent.
        answered = dials;
        if (dials == 2) modem->set_online(true);
        // The first dial gets BUSY and the second CONNECT, so reaching the WRITELN takes exactly
        // one redial.
        modem->answer(dials == 1 ? "\r\nBUSY\r\n" : "\r\nCONNECT 2400\r\n");
        clock.settle();
    };
    run("DIAL 555-1234 r\r\nWRITELN \"in call, carrier \" %DCD\r\nEND\r\n");
    std::string cmds;
    for (const std::string& c : modem->commands()) cmds += c + "|";
    EXPECT_EQ(answered, 2) << cmds;
    std::string s = terminal_text();
    EXPECT_TRUE(has(s, "in call, carrier 1")) << s;
    EXPECT_FALSE(has(s, "Cannot make connection")) << s;
    EXPECT_EQ(call_script, "") << "the call still has no entry's script";
}

TEST_F(ScriptCommands, DialKeepsANameGivenBeforeIt) {
    keys.on_look = [&] {
        // The modem's own online state keeps this from answering twice.
        if (dialed() && !modem->online()) {
            modem->set_online(true);
            modem->answer("\r\nCONNECT 2400\r\n");
            clock.settle();
        }
    };
    // There is no END here, which would empty the name, so it can still be checked after the
    // script is over.
    run("NAME \"The Board\"\r\nDIAL 555\r\nWRITELN \"with \" %NAME\r\n");
    EXPECT_TRUE(has(terminal_text(), "with The Board")) << terminal_text();
    EXPECT_EQ(connection_name, "The Board");
}

TEST_F(ScriptCommands, EscWhileDialingCancelsTheScript) {
    keys.on_look = [&] {
        // Esc goes in only after dialing has begun and while no other key waits, so it meets the
        // call and not the start of the script.
        if (dialed() && keys.keys.empty()) keys.push_key(make_key(27));
    };
    // Cancelling differs from a failed call, which goes on after END: here the line behind END
    // must not run either.
    run("DIAL 555\r\nWRITELN never\r\nEND\r\nWRITELN never\r\n");
    std::string s = terminal_text();
    EXPECT_TRUE(has(s, "T script canceled.")) << s;
    EXPECT_FALSE(has(s, "never")) << s;
    EXPECT_FALSE(has(s, "Cannot make connection")) << s;
}

// ---- FUNCTION ----

std::string played;
// Stands in for a pass of the main loop: it takes one key and notes its character. Extended keys
// are left out, as they have no character to compare.
bool record_tick(int) {
    key_string k;
    get_key(k);
    if (!k.empty() && !key_is_extended(k)) played += k.buf[0];
    return true;
}

struct function_case {
    const char* line;
    const char* plays;
};

class ScriptFunction : public ScriptCommands,
                       public ::testing::WithParamInterface<function_case> {};

TEST_P(ScriptFunction, PlaysTheMacroTheLineNames) {
    // The texts name their own index and end in a dot, so the output tells which macro ran, and
    // m1. cannot be taken for the start of m11.
    for (int i = 0; i < KEY_MACROS; ++i) key_macros[i] = ("m" + std::to_string(i) + ".").c_str();
    // The tick reads through get_key, so the macro player's seams must be in place for the played
    // characters to arrive there.
    key_seams = macro_key_seams();
    script_links.main_tick = record_tick;
    played.clear();
    run(std::string(GetParam().line) + "\r\n");
    EXPECT_EQ(played, GetParam().plays) << GetParam().line;
    EXPECT_EQ(quit, 0);
    // The macro's end must also end the wait that FUNCTION runs the main loop in, and leave no
    // macro playing.
    EXPECT_EQ(script_env.online_wait, 0);
    EXPECT_EQ(macro_play.playing, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ScriptFunction,
    ::testing::Values(function_case{"FUNCTION 1", "m0."}, function_case{"FUNCTION KEY 10", "m9."},
                      function_case{"FUNCTION S 2", "m11."},
                      function_case{"FUNCTION key c 1", "m20."},
                      function_case{"FUNCTION A 10", "m39."},
                      function_case{"FUNCTION X 4", "m3."},  // another letter: no modifier
                      function_case{"FUNCTION I ATZ|", "ATZ\r"},
                      // Numbers outside 1 to 10 select no key (S 11 is not Ctrl-F1).
                      function_case{"FUNCTION 0", ""}, function_case{"FUNCTION S 11", ""},
                      function_case{"FUNCTION A -3", ""}, function_case{"FUNCTION I", ""},
                      function_case{"FUNCTION", ""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// ---- SET ----

struct set_case {
    const char* line;
    // The highest speed allowed, which applies after the typed number is worked out: 115 means
    // 115200, and with 9600 here the line runs at 9600.
    int32_t mb;
    int16_t port;
    int32_t speed;
    // Parity is held as a number: 0 for N, 1 for E, 2 for O and 3 for M.
    int parity, data, stop;
    bool reopened;  // another port: its line is opened in place of the old one
};

class ScriptSet : public ScriptCommands, public ::testing::WithParamInterface<set_case> {};

TEST_P(ScriptSet, SelectsThePortAndTheLineFormat) {
    const set_case& c = GetParam();
    clock.modem = nullptr;  // the modem may be closed; nothing here waits for it
    // A quiet child process takes the place of a serial device, so opening another port succeeds
    // on a machine that has none.
    line_override = "EXEC:exec sleep 30";
    settings.BA = 2400;
    settings.MB = c.mb;
    // The value the case with the unknown parity letter Q must come out with.
    settings.PA = 2;
    run(std::string(c.line) + "\r\n");
    EXPECT_EQ(settings.CM, c.port);
    EXPECT_EQ(com_port.port_number, c.port);
    ASSERT_TRUE(com_is_open()) << com_last_error;
    // Only the in-process modem is called FAKE, so any other name means that a new line was
    // opened.
    EXPECT_EQ(com_port.device_name != "FAKE", c.reopened)
        << "the port in use is reprogrammed, its call kept: " << com_port.device_name;
    EXPECT_EQ(com_port.current_speed, c.speed);
    EXPECT_EQ(com_port.parity, c.parity);
    EXPECT_EQ(com_port.data_bits, c.data);
    EXPECT_EQ(com_port.stop_bits, c.stop);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ScriptSet,
    ::testing::Values(set_case{"SET COM2 19 E 7 1", 38400, 2, 19200, 1, 7, 1, true},
                      set_case{"SET 600 N 8 1", 38400, 1, 2400, 0, 8, 1, false},     // BA
                      set_case{"SET com4 115 o 8 2", 9600, 4, 9600, 2, 8, 2, true},  // MB
                      set_case{"SET COM1 38 M 7 1", 115200, 1, 38400, 3, 7, 1, false},
                      // A port that is not 1 to 4 is used up but selects nothing; a parity
                      // letter that is none of N E O M keeps PA.
                      set_case{"SET COM7 1200 Q 7 1", 38400, 1, 1200, 2, 7, 1, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(ScriptCommands, SetToAPortThatCannotOpenSaysSoAndGoesOn) {
    clock.modem = nullptr;
    settings.D[1] = "/nonexistent/tty";
    run("SET COM2 2400 N 8 1\r\nWRITELN \"goes \" on\r\n");
    std::string s = terminal_text();
    EXPECT_TRUE(has(s, "ERROR: Cannot open the line: ")) << s;
    EXPECT_TRUE(has(s, "goes on")) << s;
    // The port in use before is gone too: after a failed change no line is open, though the script
    // carries on.
    EXPECT_FALSE(com_is_open());
}

// ---- ONLINE ----

int ticks = 0, drains = 0;
// The tick is a plain function and cannot see the fixture, so it reaches the quit flag through
// this pointer. The test must set it before the run.
int16_t* tick_quit = nullptr;
bool quitting_tick(int drain) {
    // Summed rather than stored, so the test can tell that draining was asked for on all the
    // passes and not just the last.
    drains += drain;
    if (++ticks == 3) *tick_quit = 1;  // the exit key on the third pass
    return true;
}

TEST_F(ScriptCommands, OnlineRunsTheMainLoopUntilTheExitKeyThenGoesOn) {
    ticks = drains = 0;
    tick_quit = &quit;
    script_links.main_tick = quitting_tick;
    run("ONLINE\r\nWRITELN after\r\n");
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(drains, 3);
    // ONLINE has to clear the flag the tick raised. Left at 1, it would end the whole program once
    // the script is over.
    EXPECT_EQ(quit, 0) << "the exit key ends ONLINE, not the program";
    EXPECT_EQ(script_env.online_wait, 0);
    EXPECT_EQ(terminal_text(), "Exit from ONLINE status.\nafter\n");
}

// ---- SHELL and SPAWN ----

std::vector<std::string> spawned;
int spawn_rc = 0;
// Copies the arguments into strings of its own, up to the null that ends the list, so the test can
// compare them after the call.
int record_spawn(char* const argv[]) {
    // Also removes the "(not run)" mark the test puts in, which therefore survives only if no
    // program was started.
    spawned.clear();
    for (int i = 0; argv[i]; ++i) spawned.emplace_back(argv[i]);
    return spawn_rc;
}
// The starting text tells a shell that was never called from one called with an empty command.
std::string shelled = "(none)";
void record_shell(const char* command) { shelled = command; }

struct spawn_case {
    const char* line;
    int rc;  // what the program returns; -1 it cannot run
    std::vector<std::string> argv;
    // FAIL is 0 only when the program returned 0. A program that cannot be run gives 1, like one
    // that failed.
    int fail;
};

class ScriptSpawn : public ScriptCommands, public ::testing::WithParamInterface<spawn_case> {};

TEST_P(ScriptSpawn, RunsTheProgramWithItsArgumentsAndSetsFail) {
    const spawn_case& c = GetParam();
    script_links.spawn = record_spawn;
    spawned = {"(not run)"};
    spawn_rc = c.rc;
    // A value no case expects, so a command that leaves FAIL alone is noticed.
    script_env.fail = 7;
    run(std::string(c.line) + "\r\n");
    EXPECT_EQ(spawned, c.argv);
    EXPECT_EQ(script_env.fail, c.fail);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ScriptSpawn,
    ::testing::Values(
        spawn_case{"SPAWN unzip -o \"my file.zip\"", 0, {"unzip", "-o", "my file.zip"}, 0},
        spawn_case{"SPAWN false", 1, {"false"}, 1},
        spawn_case{"SPAWN nosuchprogram", -1, {"nosuchprogram"}, 1},
        // Nine arguments at the most.
        spawn_case{"SPAWN p 1 2 3 4 5 6 7 8 9 10 11",
                   0,
                   {"p", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
                   0},
        // No program named: nothing runs, and that is a failure.
        spawn_case{"SPAWN", 0, {"(not run)"}, 1}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(ScriptCommands, ShellPassesItsCommandAndSpawnWithoutARunnerFails) {
    script_links.shell = record_shell;
    run("SHELL \"ls -l /tmp\"\r\n");
    EXPECT_EQ(shelled, "ls -l /tmp");
    run("SHELL\r\n");
    // The first run left "ls -l /tmp" here, so an empty text proves that the shell was called a
    // second time.
    EXPECT_EQ(shelled, "") << "no command: an interactive shell";

    // Drops the spawn and shell runners set so far. The quit flag goes with them and has to be
    // connected again.
    script_links = script_links_t();
    script_links.quit_requested = &quit;
    // The screen is compared as a whole below, so it starts out blank.
    screen_init();
    window(1, 1, 80, 24);
    run("SPAWN true\r\nWRITELN \"fail \" %FAIL\r\n");
    EXPECT_EQ(terminal_text(), "Programs cannot be run from a script in this build.\nfail 1\n");
}

// ---- CAPTURE and EMULATE ----

TEST_F(ScriptCommands, CaptureStartsThenSavesToTheNamedFileAndStops) {
    line_seams.capture = capture_char;  // what is sent goes into the capture, as online
    // The first SEND comes before capture is on and must not turn up in the file.
    run("SEND before\r\nCAPTURE ignored.txt\r\nSEND \"hello there\"\r\n");
    EXPECT_EQ(capture_state, 1) << "capture was off: the name is not used";
    EXPECT_FALSE(std::filesystem::exists(dir + "/ignored.txt"));
    // Capture stays on from one script to the next. The same command now finds it running, so it
    // saves under the name given and stops, and the last SEND is too late to be saved.
    run("CAPTURE saved.txt\r\nSEND after\r\n");
    EXPECT_EQ(capture_state, 0);
    std::ifstream f(dir + "/saved.txt", std::ios::binary);
    std::string saved((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The capture's header, then what was sent while it was on.
    EXPECT_EQ(saved.rfind("\r\n=====[ OFF LINE ]=====", 0), 0u) << saved;
    // The header ends in a bracket, five equal signs and two line ends, 10 characters in all.
    // Skipping them leaves only the captured text.
    EXPECT_EQ(saved.substr(saved.find("]=====\r\n\r\n") + 10), "hello there") << saved;
}

int terminal_applied = 0;
void count_terminal() { ++terminal_applied; }

TEST_F(ScriptCommands, EmulateSwitchesTheVtFlagAndAppliesTheTerminal) {
    settings_seams.terminal = count_terminal;
    terminal_applied = 0;
    struct step {
        const char* line;
        int16_t vt100;
    };
    // The order matters, as a step starts from the flag the one before it left. EMULATE alone
    // flips it: after "on" it gives 0, and the next one gives 1 again.
    const step steps[] = {{"EMULATE ON", 1}, {"EMULATE on", 1},    {"EMULATE", 0},
                          {"EMULATE", 1},    {"EMULATE false", 0}, {"EMULATE maybe", 1}};
    settings_flags.vt100 = 0;
    for (const step& s : steps) {
        run(std::string(s.line) + "\r\n");
        EXPECT_EQ(settings_flags.vt100, s.vt100) << s.line;
    }
    // One call for each of the six steps, so the terminal is applied even when "EMULATE on" finds
    // the flag already at 1.
    EXPECT_EQ(terminal_applied, 6);
}

// ---- transfers against lrzsz, in real time ----

class ScriptTransfers : public xfer_env {
  protected:
    // The far directory belongs to the program at the other end of the line. The other three are
    // this program's upload, download and script directories.
    std::string up, down, far, scripts;
    int16_t quit = 0;

    void SetUp() override {
        // Has to come first: the base class provides dir, which the paths below are built from.
        xfer_env::SetUp();
        up = dir + "/up";
        down = dir + "/down";
        far = dir + "/far";
        scripts = dir + "/scripts";
        for (const std::string& d : {up, down, far, scripts}) mkdir(d.c_str(), 0755);
        settings.UP = up;
        settings.TP = down;
        settings.SP = scripts;
        script_env = script_env_t();
        script_links = script_links_t();
        script_links.quit_requested = &quit;
        // None of the transfer directories is the root, so finding "/" as the current directory
        // afterwards shows that the transfer went back.
        script_links.start_dir = [] { return "/"; };
        window(1, 1, 80, 24);
    }
    void run(const std::string& text) {
        std::ofstream(scripts + "/X.SCR", std::ios::binary) << text;
        run_script("x");
    }
    static std::string cwd() { return std::filesystem::current_path().string(); }
    // The files of the far directory by their names lower-cased (rb may change a name's
    // case), with their bytes.
    std::map<std::string, std::vector<uint8_t>> received() {
        // A sorted map, so the order in which the directory lists its files does not matter to a
        // comparison.
        std::map<std::string, std::vector<uint8_t>> out;
        for (const auto& e : std::filesystem::directory_iterator(far)) {
            std::string n = e.path().filename().string();
            // The cast matters: std::tolower is undefined for the negative values a plain char may
            // hold.
            for (char& ch : n) ch = char(std::tolower(uint8_t(ch)));
            out[n] = read_file(e.path().string());
        }
        return out;
    }
    // Read when the fixture is built, before a transfer can change the directory.
    std::filesystem::path saved_cwd = std::filesystem::current_path();
    void TearDown() override {
        // The current directory belongs to the whole process, so without this the next test would
        // start in the directory this one ended in.
        std::filesystem::current_path(saved_cwd);
        xfer_env::TearDown();
    }
};

TEST_F(ScriptTransfers, XmitFindsNamesInAnyCaseInTheUploadDirectory) {
    auto data = pattern_bytes(3000, 3);
    write_file(up + "/Report.TXT", data);
    // The exec makes the receiver replace the shell, so the process on the line is rx itself.
    ASSERT_TRUE(open_exec("cd " + far + " && sleep 0.2 && exec rx -c report.txt"));
    run("XMIT report.txt\r\n");
    EXPECT_EQ(script_env.fail, 0) << screen_text();
    EXPECT_EQ(cwd(), "/") << "back in the start directory";
    // The receiver must have finished writing before its file is read.
    wait_peer_gone();
    // XMODEM sends whole blocks: 3000 bytes take 24 blocks of 128, which is 3072, and the last 72
    // bytes are filling that the comparison has to allow.
    EXPECT_TRUE(same_up_to_sub(data, read_file(far + "/report.txt"), 128));
}

TEST_F(ScriptTransfers, ABatchProtocolSendsEveryFileThePatternsName) {
    auto a = pattern_bytes(2000, 4), b = pattern_bytes(1500, 5), c = pattern_bytes(900, 6);
    write_file(up + "/one.txt", a);
    write_file(up + "/two.txt", b);
    write_file(up + "/Three.Doc", c);  // no exact match for its pattern: found in any case
    write_file(up + "/skip.bin", pattern_bytes(10, 7));
    write_file(up + "/FOUR.TXT", pattern_bytes(10, 9));  // *.txt matched exactly elsewhere
    ASSERT_TRUE(open_exec("cd " + far + " && sleep 0.2 && exec rb"));
    // The quoted argument holds two patterns parted by a semicolon. They are matched one by one,
    // so *.txt finding exact matches does not stop THREE.DOC from being searched for in any case.
    run("BATCH-YMDM XMIT \"*.txt;THREE.DOC\"\r\nWRITELN \"fail \" %FAIL\r\n");
    EXPECT_EQ(script_env.fail, 0) << screen_text();
    wait_peer_gone();
    using files = std::map<std::string, std::vector<uint8_t>>;
    // Comparing the whole map also proves that skip.bin and FOUR.TXT were not sent.
    EXPECT_EQ(received(), (files{{"one.txt", a}, {"three.doc", c}, {"two.txt", b}}));
}

TEST_F(ScriptTransfers, XmitOfANameThatMatchesNothingIsReportedAndLeavesFailSet) {
    // The peer says nothing and only keeps the line open, because the command has to fail before
    // any transfer starts.
    ASSERT_TRUE(open_exec("exec sleep 30"));
    run("XMIT missing.zip\r\nWRITELN \"fail \" %FAIL\r\n");
    EXPECT_EQ(terminal_text(), " ERROR: Cannot access missing.zip.\nfail 3\n")
        << "reported where it stays; an empty send is no success";
    EXPECT_EQ(cwd(), "/");
}

TEST_F(ScriptTransfers, RecvTakesTheFileIntoTheDownloadDirectory) {
    auto data = pattern_bytes(4096, 8);
    write_file(far + "/game.bin", data);
    ASSERT_TRUE(open_exec("cd " + far + " && exec sx -k game.bin"));
    run("RECV Game.Bin\r\nWRITELN \"fail \" %FAIL\r\n");
    EXPECT_EQ(script_env.fail, 0) << screen_text();
    EXPECT_EQ(cwd(), "/");
    // XMODEM carries no file name, so the file gets the name as the script spells it, not the
    // sender's game.bin.
    EXPECT_TRUE(same_up_to_sub(data, read_file(down + "/Game.Bin"), 1024));
}

// The receiver asks whether to go on when the host stays silent; a user who says no ends it,
// and FAIL holds the failure.
TEST_F(ScriptTransfers, RecvFromASilentHostFails) {
    scaled_clock fast{50};  // the receiver's ten-second waits pass quickly
    // Declared after the clock it refers to and so destroyed before it.
    clock_scope in_force(&fast);
    prompt_keys user;
    user.answer = 'n';
    frontend_install(&user);
    ASSERT_TRUE(open_exec("exec sleep 60"));
    run("RECV nothing.bin\r\nWRITELN \"fail \" %FAIL\r\n");
    // The prompting front end is a local of this test, so the fixture's own is put back before it
    // goes out of scope.
    frontend_install(&keys);
    EXPECT_EQ(user.answers_given, 1);
    EXPECT_NE(script_env.fail, 0) << screen_text();
    // The exact code is left open. This checks that the script itself, and not only the test, sees
    // a failure.
    EXPECT_FALSE(has(terminal_text(), "fail 0")) << terminal_text();
    EXPECT_EQ(cwd(), "/");
}

}  // namespace
