#include "core/shell.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "capture/capture.h"
#include "capture/log.h"
#include "config/settings.h"
#include "core/cmdline.h"
#include "core/setup.h"
#include "core/startup.h"
#include "dos/files.h"
#include "macro/macro.h"
#include "phonedir/dialing.h"
#include "phonedir/dirfile.h"
#include "platform/child.h"
#include "platform/frontend.h"
#include "platform/screen.h"
#include "screen/editor.h"
#include "screen/popup.h"
#include "screen/sound.h"
#include "screen/statusline.h"
#include "screen/terminal.h"
#include "script/script.h"
#include "serial/driver.h"
#include "serial/timing.h"
#include "xfer/xfer.h"

std::vector<std::string> spawn_args;
door_data door_state;

namespace {

std::string current_dir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : ".";
}

// What a child must not find held by us: the line's I/O thread stops (the device stays open,
// so the call stays up), the phone-directory file and the macro files are closed.
struct released_state {
    bool dir_was_open = false;
};

released_state release_resources() {
    released_state r;
    r.dir_was_open = dir_state.open_flag != 0;
    if (r.dir_was_open) dir_close();
    macro_files_close();
    log_end();
    com_release();
    return r;
}

void restore_resources(const released_state& r) {
    load_key_file();  // the child may have changed the function keys' file
    log_begin();
    if (r.dir_was_open) {
        int16_t page = dir_state.current_page;
        if (dir_open(0) == 0) dir_read_page(page);
    }
    com_restore();
    activity_flag = 1;
}

void online_colours() { textattr(uint8_t(((settings.BG & 7) << 4) | (settings.FG & 15))); }

// The command line a run is for: the SPAWN program directly, else through the shell.
child_request child_for(const char* command) {
    child_request c;
    if (strcasecmp(command, ".spawn") == 0) {
        for (size_t i = 0; i < spawn_args.size() && i < 11 && !spawn_args[i].empty(); ++i)
            c.argv.push_back(spawn_args[i]);
        return c;
    }
    c.argv.push_back(user_shell());
    if (*command) {
        c.argv.push_back("-c");
        c.argv.push_back(command);
    } else {
        // The prompt tells the user how to come back.
        c.env.push_back({"PS1", "Exit to VXCOMM\n$PWD> "});
    }
    return c;
}

void report_child_failure(child_failure f) {
    if (f == CHILD_NOT_FOUND)
        report_cannot("locate requested file");
    else if (f == CHILD_NO_MEMORY)
        report_error("Not enough memory");
    else
        report_error("Unknown SHELL error");
    fe().present();
    wait_seconds(3);
}

std::string loader_path() {
    std::string self = self_exe_path();
    size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/vxdoor";
}

// The door data of this moment: the fields this program keeps, over the carried ones.
door_data door_data_now(const std::string& child, const std::string& return_dir) {
    door_data d = door_state;
    d.child_command = child;
    d.system_name = call_connected ? connection_name.view() : "";
    d.connect_time = call_start.view();
    d.review_blocks = capture_kilobytes;
    d.return_dir = return_dir;
    d.start_dir = start_dir.view();
    d.entry_script = call_script.view();
    d.entry_name = connection_name.view();
    d.dial_string = current_call.dial_string.view();
    d.entry_last_call = current_call.last_called.view();
    d.protocol = current_call.protocol > ' ' ? int16_t(current_call.protocol) : 0;
    d.entry_password = "";
    d.connected = call_connected ? 1 : 0;
    d.quiet = quiet_mode;
    d.strip = com_port.strip.load();
    d.entry_slot = dir_state.dialed_slot;
    d.entry_page = dir_state.dialed_page;
    d.keep_resident = command_line.keep_resident;
    d.switch_d = command_line.switch_d;
    d.switch_l = command_line.switch_l;
    d.alarm_tone = int16_t(alarm_tone);
    return d;
}

// The flag string the loader hands back: "o" and a letter per value.
std::string door_flags(int mode) {
    std::string f = "o";
    for (int v : {int(cable_connect), int(log_to_printer), mode, int(capture_state),
                  int(command_line.console_redirect)})
        f += char('A' + (v < 0 ? 0 : v > 25 ? 25 : v));
    return f;
}

}  // namespace

int dos_run(const char* command) {
    if (!command) command = "";
    released_state r = release_resources();
    popup_scope p(1, 1, 80, 24, "");
    window(1, 1, 80, 24);
    clrscr();
    std::string home = current_dir();
    child_request req = child_for(command);
    fe().present();
    fe().suspend();
    child_failure why = CHILD_OTHER;
    int rc = child_run(req, why);
    fe().resume();
    restore_resources(r);
    if (chdir(home.c_str()) != 0) {
    }
    clrscr();
    status_redraw_all();
    online_colours();
    gotoxy(1, 1);
    if (rc < 0) report_child_failure(why);
    return rc;
}

void execute_dos_command() {
    char line[78] = {0};
    {
        popup_scope p(1, 8, 80, 12, "Execute DOS Command");
        cprintf("%s>", current_dir().c_str());
        if (edit_field(line, 77, 0)) return;
    }
    dos_run(line);
    status_redraw_all();
}

int door_run(int mode, const char* command) {
    released_state r = release_resources();
    std::string child = command ? command : "";
    std::string home = current_dir();
    if (mode == 0) {
        char name[51] = {0};
        bool esc;
        {
            popup_scope p(1, 8, 80, 12, "Exec Port");
            cputs(" Enter name of child: ");
            esc = edit_field(name, 50, 0);
        }
        if (esc) {
            restore_resources(r);
            return 0;
        }
        // Names are not upper-cased: Linux names are case-sensitive.
        child = name;
        if ((!command || !*command) && str_find(name, "VXEXEC", true) >= 0)
            child = "VXLOCAL rem " + std::to_string(com_port.port_number);
    }
    char dat[PATH_MAX];
    prog_path(DOOR_DATA_FILE, dat, sizeof dat);
    std::string loader = loader_path();
    std::string handover = com_handover();
    if (com_released() && handover.empty()) {
        // A connection that has gone down cannot go to another program: the call is over.
        restore_resources(r);
        report_error("This line cannot be handed to a door program; Alt-1 keeps it");
        fe().present();
        wait_seconds(3);
        return 1;
    }
    // The built-in modem's call and settings go beside the door data.
    char modem_dat[PATH_MAX];
    prog_path(MODEM_DATA_FILE, modem_dat, sizeof modem_dat);
    modem_state modem;
    const char* unwritten = nullptr;
    if (door_data_write(dat, door_data_now(child, home)) != 0)
        unwritten = dat;
    else if (com_handover_state(modem) && modem_data_write(modem_dat, modem) != 0)
        unwritten = modem_dat;
    if (unwritten) {
        restore_resources(r);
        report_access(unwritten);
        fe().present();
        wait_seconds(3);
        return 1;
    }
    std::vector<std::string> args = {"d",
                                     "-exl",
                                     self_exe_path(),
                                     std::to_string(com_port.port_number),
                                     std::to_string(com_port.current_speed),
                                     std::to_string(com_port.parity),
                                     std::to_string(com_port.data_bits),
                                     std::to_string(com_port.stop_bits),
                                     door_flags(mode),
                                     std::to_string(com_port.link_speed)};
    // What this run was given for itself comes back after the door too.
    if (!line_override.empty()) args.push_back("--line=" + line_override);
    if (printer_override.size()) args.push_back("--printer=" + printer_override.str());
    std::vector<std::pair<std::string, std::string>> env = {{DOOR_DATA_ENV, dat}};
    if (!handover.empty()) env.push_back({LINE_HANDOVER_ENV, handover});
    fe().present();
    fe().suspend();
    exec_replace(loader, args, env);
    fe().resume();
    restore_resources(r);
    cprintf("\nCannot find: %s\n", loader.c_str());
    status_redraw_all();
    return 1;
}

int door_data_read() {
    char dat[PATH_MAX];
    prog_path(DOOR_DATA_FILE, dat, sizeof dat);
    door_data d = door_data_now("", current_dir());
    int rc = door_data_load(dat, d);
    door_state = d;
    connection_name = d.system_name.view();
    call_start = d.connect_time.view();
    call_connected = d.connected;
    call_script = d.entry_script.view();
    current_call.dial_string = d.dial_string.view();
    current_call.last_called = d.entry_last_call.view();
    current_call.protocol = d.protocol > 0 ? uint8_t(d.protocol) : uint8_t(' ');
    current_call.strip = d.strip;
    // The password was not written: it comes again from the entry the call was dialled from.
    current_call.password = "";
    if (d.entry_slot >= 1 && d.entry_slot <= DIR_PAGE_ENTRIES && dir_read_page(d.entry_page) == 0)
        current_call.password = dir_state.page.entry[d.entry_slot - 1].password.view();
    if (d.start_dir.size()) start_dir = d.start_dir.view();
    quiet_mode = d.quiet;
    com_port.strip = d.strip;
    dir_state.dialed_slot = d.entry_slot;
    dir_state.dialed_page = d.entry_page;
    command_line.keep_resident = d.keep_resident;
    command_line.switch_d = d.switch_d;
    command_line.switch_l = d.switch_l;
    if (d.alarm_tone > 0) alarm_tone = d.alarm_tone;
    return rc;
}

int door_line_adopt(const std::string& handover, std::string& why) {
    // What the host sent that the door did not read comes first, as if it had waited on the
    // line. The loader says so only when it wrote the file.
    std::string pending;
    if (std::getenv(DOOR_INPUT_ENV)) {
        char in[PATH_MAX];
        prog_path(DOOR_INPUT_FILE, in, sizeof in);
        door_input_take(in, pending);
        unsetenv(DOOR_INPUT_ENV);
    }
    if (handover.rfind("MODEM ", 0) != 0) return com_adopt(handover, why, nullptr, pending);
    // What VXMODEM.DAT does not hold (it is missing or cut short) comes back as the modem's
    // factory settings, online when the call came through.
    char path[PATH_MAX];
    prog_path(MODEM_DATA_FILE, path, sizeof path);
    modem_state m;
    modem_data_load(path, m);
    return com_adopt(handover, why, &m, pending);
}

void door_return_finish() {
    if (door_state.return_dir.size() && change_dir(door_state.return_dir.c_str()) != 0) {
    }
}
