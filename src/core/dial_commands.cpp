/*
 * Runs the dialing commands as thin steps: a redial or circular dial that returns 0 falls back to
 * the phone directory, and a connection leads to connect_follow_up.
 */
#include "core/dial_commands.h"

#include "capture/log.h"
#include "config/settings.h"
#include "core/online.h"
#include "core/startup.h"
#include "macro/macro.h"
#include "phonedir/dialing.h"
#include "phonedir/dirscreen.h"
#include "screen/statusline.h"
#include "serial/modem.h"

int directory_command() {
    int connected = 0;
    int key = phone_directory(&connected);
    // A returned key goes to the caller at once; connected is not looked at then.
    if (key) return key;
    if (connected) connect_follow_up();
    return 0;
}

int sort_command() {
    sort_menu();
    return directory_command();
}

int redial_command() {
    if (!redial()) return directory_command();
    connect_follow_up();
    return 0;
}

int circular_command() {
    if (!circular_dial()) return directory_command();
    connect_follow_up();
    return 0;
}

int time_report_command() {
    time_fix_display(time_fix_start.c_str());
    return 0;
}

int log_note_command() {
    log_note_prompt();
    return 0;
}
