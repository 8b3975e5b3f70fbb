#include "support/test_state.h"

#include <string>
#include <tuple>

#include "capture/capture.h"
#include "capture/log.h"
#include "config/settings.h"
#include "core/cmdline.h"
#include "core/online.h"
#include "core/online_links.h"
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
#include "screen/windows.h"
#include "script/script.h"
#include "serial/driver.h"
#include "serial/modem.h"
#include "xfer/sendlist.h"
#include "xfer/xfer.h"

namespace {

// Every global value a test may change that has no reset of its own: settings, modes, flags,
// names and the hooks between the layers.
auto globals() {
    return std::tie(
        // settings
        settings, settings_flags, program_dir, program_dir_trusted, settings_apply_hook_log,
        settings_apply_hook_terminal, settings_apply_hook_idle,
        // screen, terminal, windows, status line
        console_bell_hook, term_state, monitor_mode, skip_disconnect, printer_override,
        get_key_playback_hook, get_key_record_hook, get_key_fkey_hook, get_key_playing_hook,
        get_key_file_hook, get_key_file_stop_hook, edit_resume_hook, alarm_online_wait_hook,
        edit_allow_exit, edit_exit_key, quiet_mode, alarm_tone, status_redraw, keyboard_shift_state,
        // files and transfers
        date_override, xfer_result_code, xfer, force_checksum, xfer_block0_send_hook,
        capture_sources, review_state, last_file_name, xfer_batch_end_send_hook,
        xfer_recv_name_hook,
        // on-line state and start-up
        half_duplex, split_screen, status_off, connection_name, call_script, call_start,
        call_connected, cable_connect, capture_state, blocks_made, script_depth,
        setup_apply_pending, setup_state, quit_requested, start_dir, actions_pending,
        open_directory_flag, capture_at_start_flag, script_arg_flag, script_arg_name,
        dial_script_flag, door_return_flag, activity_flag, last_carrier, time_fix_start,
        session_start, startup_action_ready, startup_script_hook, recording, current_call,
        dialing_links, dir_screen, log_to_printer, edit_mask_char, command_line, spawn_args,
        door_state,
        // the line and the modem
        line_override, line_connect_abort, driver_wait_hook, driver_modem_send_hook,
        driver_capture_hook, driver_break_popup_hook, transfer_elapsed, call_totals,
        modem_disconnect_hook, perf_log_hook,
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
    screen_init();
    auto bell = console_bell_hook;  // popup_reset installs its own
    popup_reset();
    console_bell_hook = bell;
    term_reset();
    window(1, 1, SCREEN_COLS, 24);
}
