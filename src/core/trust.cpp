/*
 * Puts commands named by the settings, and transfer programs, before the user in a Y/N pop-up.
 * commands_to_confirm collects what is still open, confirm_settings_commands asks about each entry
 * and records a Y, and confirm_program returns its answer to the caller without recording it. The
 * settings and the overrides must be in place before the list is built.
 */
#include "core/trust.h"

#include <strings.h>

#include <cstring>

#include "config/settings.h"
#include "platform/screen.h"
#include "screen/editor.h"
#include "screen/popup.h"
#include "screen/terminal.h"
#include "serial/driver.h"

namespace {
bool is_exec_line(const char* d) { return strncasecmp(d, "EXEC:", 5) == 0; }

// A port number outside 1..4 falls back to the first entry, so the index always fits the four
// ports; port 3 gives 2.
int port_index() {
    int n = com_port.port_number;
    return n < 1 || n > 4 ? 0 : n - 1;
}

// The directory shown in the question, cut at the front when it is longer than a line.
std::string shown_dir(std::string d) {
    // The tail is kept because it tells directories apart: 80 characters become "..." plus the
    // last 67, 70 in all.
    if (d.size() > 70) d = "..." + d.substr(d.size() - 67);
    return d;
}

bool ask(const std::string& command) {
    // The command is shown whole: 74 characters a line inside the frame.
    int lines = command.empty() ? 1 : int((command.size() + 73) / 74);
    // The height follows the rounded-up line count, so 75 characters make 2 lines and a taller
    // window; an empty command still reserves one.
    popup_scope w(2, 7, 79, 15 + lines, "Command in VX.CNF");
    cprintf("\n VX.CNF in %s\n", shown_dir(program_dir.str()).c_str());
    cputs(" names a command to run. That directory is not your own program directory\n");
    cputs(" (VXPATH or ~/.config/vxcomm), so the command runs only if you say so:\n\n");
    for (size_t at = 0; at < command.size(); at += 74)
        cprintf(" %s\n", command.substr(at, 74).c_str());
    cputs("\n Run it, now and whenever this file names it? ");
    return ask_key_yes_no() == 'Y';
}
}  // namespace

std::vector<std::string> commands_to_confirm() {
    std::vector<std::string> out;
    const char* line = settings.D[port_index()].c_str();
    // A line given by override did not come from the settings file, so it needs no question.
    if (line_override.empty() && is_exec_line(line) && !settings_command_allowed(line))
        out.push_back(line);
    const char* pt = settings.PT.c_str();
    if (printer_override.empty() && printer_names_command(pt) && !settings_command_allowed(pt))
        out.push_back(pt);
    return out;
}

void confirm_settings_commands() {
    for (const std::string& c : commands_to_confirm())
        if (ask(c)) settings_command_confirm(c);
}

bool confirm_program(const char* command) {
    std::string c = command;
    int lines = c.empty() ? 1 : int((c.size() + 73) / 74);
    popup_scope w(2, 7, 79, 14 + lines, "Transfer program");
    cprintf("\n The program directory %s\n", shown_dir(program_dir.str()).c_str());
    cputs(" is not your own program directory (VXPATH or ~/.config/vxcomm). Run:\n\n");
    for (size_t at = 0; at < c.size(); at += 74) cprintf(" %s\n", c.substr(at, 74).c_str());
    cputs("\n Run it, now and from now on? ");
    return ask_key_yes_no() == 'Y';
}
