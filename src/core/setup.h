// The setup menus: "Reconfigure" (Alt-I) with its 37 items and the sub-menus it opens, and the
// changes the online loop applies after it (colours, a reopened line, transfer buffers).
//
// They live in core, not beside the settings in config: they draw windows and edit fields
// (screen), reopen the line and open the modem-table menus (serial) and resize the transfer
// buffers (xfer), and config sits below all of those.
#pragma once
#include <cstdint>

// What the last Reconfigure asked of apply_setup_changes. The changed flag itself is
// setup_apply_pending, which process_key tests.
struct setup_state_t {
    int16_t port_changed = 0;     // item 1 (COM port) was chosen
    int16_t device_changed = 0;   // the line device of the port in use was changed
    int16_t colours_changed = 0;  // the colour menu was used
    int16_t mx_at_open = 8;       // MX when the menu opened
};
extern setup_state_t setup_state;

// The main menu. Edits go straight into settings; when any item was chosen the settings are
// applied and saved as the menu closes (a save that fails is reported) and the online loop is
// asked to run apply_setup_changes. Returns 0 (no command key follows it).
int reconfigure_menu();

void screen_colors_menu();
void path_names_menu();
void misc_menu();
void prefixes_menu();
void ascii_transmit_menu();
void cts_dte_menu();
// The line devices D1..D4 of the four COM ports, reached from the miscellaneous menu.
void line_devices_menu();

// The setup menu asks for its changes to be applied once the command that ran it returns;
// apply_setup_changes does that and clears the request.
extern int16_t setup_apply_pending;
void apply_setup_changes();

// The setup menus of the modem's result-code table and the non-Hayes strings; they return 1
// when a text was changed (the caller saves the settings), else 0.
int result_codes_menu();
int non_hayes_menu();
