// The online side of scripts.
#include "core/script_commands.h"

#include "core/online.h"
#include "capture/capture.h"
#include "core/setup.h"
#include "core/startup.h"
#include "phonedir/dialing.h"
#include "script/script.h"
#include "xfer/xfer.h"
#include "core/shell.h"
#include "core/startup.h"
#include "screen/popup.h"
#include "screen/keyboard.h"
#include "script/script.h"

// The online keys ask nothing while a script runs (Alt-X quits at once).
void run_script_here(const char* name) {
    // A count, not a flag: when a script started from within another ends, the depth stays above 0
    // and exit_command still quits without asking.
    ++script_depth;
    run_script(name);
    --script_depth;
}

int script_command_key() {
    if (dial_script_flag) {
        // Cleared before the run, since a connect_follow_up during the script may set it again and
        // that request must survive.
        dial_script_flag = 0;
        popup_close_all();
        run_script_here(call_script.c_str());
        return 0;
    }
    ++script_depth;
    execute_script_command();
    --script_depth;
    return 0;
}

void install_script_links() {
    script_links.quit_requested = &quit_requested;
    script_links.status_poll = status_poll;
    script_links.process_key = process_key;
    script_links.main_tick = main_tick;
    script_links.clear_screen = online_clear_screen;
    script_links.shell = [](const char* command) { dos_run(command); };
    script_links.spawn = [](char* const argv[]) {
        // Emptied first so that arguments of an earlier spawn do not linger; at most ten are
        // passed on, fewer if the null comes sooner.
        spawn_args.clear();
        for (int i = 0; argv[i] && i < 10; ++i) spawn_args.emplace_back(argv[i]);
        return dos_run(".spawn");
    };
    script_links.start_dir = [] { return start_dir.c_str(); };
    script_links.half_duplex = &half_duplex;
    script_links.split_screen = &split_screen;
    // Set to run_script_here rather than run_script, so that these scripts count in script_depth
    // too.
    startup_script_runner = run_script_here;
    key_seams.online_wait = [] { return script_env.online_wait != 0; };
}
