#include "support/test_state.h"

#include <string>
#include <type_traits>

#include "config/settings.h"
#include "core/online.h"
#include "core/online_links.h"
#include "core/startup.h"
#include "dos/files.h"
#include "phonedir/dirfile.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "screen/statusline.h"
#include "screen/terminal.h"
#include "screen/windows.h"
#include "serial/driver.h"
#include "serial/modem.h"
#include "xfer/sendlist.h"
#include "xfer/xfer.h"

// Every global value a test may change and that has no reset of its own: settings, modes,
// flags, names and the hooks between the layers.
#define VX_TEST_STATE(X)                                                                        \
    X(settings) X(settings_flags) X(program_dir) X(settings_apply_hook_log)                      \
    X(settings_apply_hook_terminal) X(settings_apply_hook_idle) X(console_bell_hook)             \
    X(date_override) X(xfer_result_code) X(term_state) X(monitor_mode) X(skip_disconnect)       \
    X(printer_override) X(get_key_playback_hook) X(get_key_record_hook) X(get_key_fkey_hook)    \
    X(get_key_playing_hook) X(get_key_file_hook) X(get_key_file_stop_hook) X(edit_resume_hook)  \
    X(alarm_online_wait_hook) X(edit_allow_exit) X(edit_exit_key) X(quiet_mode) X(alarm_tone)   \
    X(status_redraw) X(keyboard_shift_state) X(xfer) X(force_checksum) X(xfer_block0_send_hook) \
    X(xfer_batch_end_send_hook) X(xfer_recv_name_hook) X(half_duplex) X(split_screen)           \
    X(status_off) X(connection_name) X(call_script) X(call_start) X(call_connected)             \
    X(cable_connect) X(capture_state) X(blocks_made) X(script_depth) X(setup_apply_pending)     \
    X(quit_requested) X(start_dir) X(actions_pending) X(open_directory_flag)                    \
    X(capture_at_start_flag) X(script_arg_flag) X(script_arg_name) X(dial_script_flag)          \
    X(door_return_flag) X(activity_flag) X(last_carrier) X(time_fix_start) X(session_start)     \
    X(line_override) X(driver_modem_send_hook) X(driver_capture_hook)                           \
    X(driver_break_popup_hook) X(transfer_elapsed) X(call_totals) X(modem_disconnect_hook)      \
    X(perf_log_hook)

namespace {
struct saved_state {
#define VX_SAVED_FIELD(v) std::remove_reference_t<decltype(::v)> saved_##v;
    VX_TEST_STATE(VX_SAVED_FIELD)
#undef VX_SAVED_FIELD
};
saved_state* saved = nullptr;
}  // namespace

void test_state_capture() {
    if (!saved) saved = new saved_state;
#define VX_SAVE(v) saved->saved_##v = ::v;
    VX_TEST_STATE(VX_SAVE)
#undef VX_SAVE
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
#define VX_RESTORE(v) ::v = saved->saved_##v;
    VX_TEST_STATE(VX_RESTORE)
#undef VX_RESTORE
    dir_state = dir_state_t();
    elapsed_last[0] = 0;
    com_last_error[0] = 0;
    screen_init();
    popup_reset();
    console_bell_hook = saved->saved_console_bell_hook;
    term_reset();
    window(1, 1, SCREEN_COLS, 24);
}
