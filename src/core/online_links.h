// State of other components that the online command keys and the status line read or set:
// the current call (dialing), the cable-connect option (command line), the receiver's
// checksum toggle, the capture state, the script depth and the setup menu's apply request.
// Each is defined here as a weak default, so the owning component's own definition takes its
// place when it is built in; the capture state is the capture's own (capture/capture.cpp).
#pragma once
#include <cstdint>

#include "platform/fixed_text.h"

// The current call (defined by the dialing engine, phonedir/dialing.h).
extern fixed_text<32> connection_name;  // name of the entry dialled; empty when none
extern fixed_text<16> call_script;      // the dialled entry's script; empty when none
extern fixed_text<12> call_start;       // "%2d:%02d.%02d" time of day the call began
extern int16_t call_connected;          // a connection is active

extern int16_t cable_connect;   // option C: direct cable, no modem
extern int16_t force_checksum;  // plain Xmodem receives use the checksum (Alt-5)

// Capture: 0 off, 1 capturing, 2 suspended; kilobytes captured.
extern int16_t capture_state;
extern int16_t blocks_made;

extern int16_t script_depth;  // nesting depth of running scripts; 0 when none runs

// The setup menu asks for its changes to be applied once the command that ran it returns
// (both defined with the setup menus, core/setup_menus.cpp).
extern int16_t setup_apply_pending;
void apply_setup_changes();
