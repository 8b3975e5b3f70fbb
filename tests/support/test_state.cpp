#include "support/test_state.h"

#include <string>
#include <tuple>

#include "capture/capture.h"
#include "capture/log.h"
#include "config/settings.h"
#include "core/cmdline.h"
#include "core/online.h"
#include "capture/capture.h"
#include "core/setup.h"
#include "core/shell.h"
#include "core/startup.h"
#include "dos/files.h"
#include "fileutil/fileutil.h"
#include "macro/macro.h"
#include "phonedir/dialing.h"
#include "phonedir/dirfile.h"
#include "phonedir/dirscreen.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "screen/statusline.h"
#include "screen/terminal.h"
#include "screen/editor.h"
#include "screen/popup.h"
#include "screen/sound.h"
#include "script/script.h"
#include "serial/driver.h"
#include "serial/modem.h"
#include "xfer/sendlist.h"
#include "xfer/xfer.h"

namespace {

// Every global value a test may change that has no reset of its own: settings, modes, flags
// and names. The seams between the layers have their own reset (seams_reset).
auto globals() {
    return std::tie(
        // settings
        settings, settings_flags, program_dir, program_dir_trusted,
        // screen, terminal, windows, status line
        term_state, monitor_mode, skip_disconnect, printer_override, edit_allow_exit, edit_exit_key, quiet_mode, alarm_tone, status_redraw, keyboard_shift_state,
        // files and transfers
        date_override, xfer_result_code, xfer, force_checksum, review_state, last_file_name,
        // on-line state and start-up
        half_duplex, split_screen, status_off, connection_name, call_script, call_start,
        call_connected, cable_connect, capture_state, capture_kilobytes, script_depth,
        setup_apply_pending, setup_state, quit_requested, start_dir, actions_pending,
        open_directory_flag, capture_at_start_flag, script_arg_flag, script_arg_name,
        dial_script_flag, door_return_flag, activity_flag, last_carrier, time_fix_start,
        session_start, startup_action_ready, startup_script_runner, recording, current_call,
        dir_screen, log_to_printer, edit_mask_char, command_line, spawn_args,
        door_state,
        // the line and the modem
        line_override, transfer_elapsed, call_totals,
        // scripts
        script_env, script_links);
}

// The same values as copies.
using snapshot = decltype(std::apply([](auto&... v) { return std::make_tuple(v...); }, globals()));
snapshot* saved = nullptr;

}  // namespace

void test_state_capture() {
    if (!saved)
        saved = new snapshot(globals());
    else
        *saved = globals();
}

void test_state_reset() {
    if (!saved) test_state_capture();
    // What the last test left installed goes back to the real clock, speaker and front end;
    // a fixture installs its own after this.
    clock_install(nullptr);
    speaker_install(nullptr);
    frontend_install(nullptr);
    // Owned resources first, while the state that describes them is still there.
    popup_reset();
    dir_close();
    send_list_free();
    macro_reset();
    log_end();
    capture_reset();  // the chain, the names offered, capture off
    bell_reset();
    settings_reset_file_state();
    globals() = *saved;
    dir_state = dir_state_t();
    elapsed_last[0] = 0;
    com_last_error[0] = 0;
    seams_reset();
    screen_init();
    popup_reset();
    term_reset();
    window(1, 1, SCREEN_COLS, 24);
}
