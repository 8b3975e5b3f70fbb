// Pop-up windows (bare forms until the window layer is built).
#include "screen/windows.h"

#include <cstdio>
#include <cstdlib>

#include "platform/frontend.h"
#include "platform/screen.h"

// Shared state of the window calls, and thin wrappers over the console cursor, the key prompt and
// the out-of-memory exit.
window_state current_window;
popup_stack_t popup_stack;
int16_t quiet_mode = 0;
int alarm_tone = 660;

void popup_reset() { popup_stack.depth = 0; }
void cursor_normal() { set_cursor_shape(cursor_shape::normal); }
void cursor_insert() { set_cursor_shape(cursor_shape::insert); }
void cursor_hide() { set_cursor_shape(cursor_shape::hidden); }
void cursor_restore() { set_cursor_shape(cursor_shape::normal); }
void bell() {}
void screen_blanker() {}

void pause_for_key() {
    cputs(" Strike any key...");
    key_string k;
    wait_key(k);
}

void fatal_no_memory() {
    cputs("\n\n");
    clreol();
    cputs("\a\a\aOut of Memory!!!");
    // The message goes to the screen cells first and, once the front end is shut down, to stderr,
    // so it does not depend on the screen alone.
    fe().shutdown();
    std::fputs("\a\a\aOut of Memory!!!\n", stderr);
    std::exit(1);
}
