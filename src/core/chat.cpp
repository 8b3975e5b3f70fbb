// Split screen (chat): received text in rows 2..17, the local line typed in rows 19..24 and
// sent whole at Enter (or when it is full).
#include <cstdio>

#include "config/settings.h"
#include "core/online.h"
#include "core/setup.h"
#include "core/startup.h"
#include "core/term_link.h"
#include "platform/screen.h"
#include "screen/terminal.h"
#include "serial/driver.h"

namespace {
struct chat_state {
    int remote_x = 1, remote_y = 1;  // in the remote window (rows 2..17)
    int local_x = 1, local_y = 1;    // in the local window (rows 19..24)
    char line[CHAT_LINE_MAX + 1] = {};
    int length = 0;
} chat;

constexpr int REMOTE_TOP = 2, REMOTE_BOTTOM = 17, DIVIDER = 18, LOCAL_TOP = 19, LOCAL_BOTTOM = 24;

uint8_t online_attr() { return uint8_t(((settings.BG & 7) << 4) | (settings.FG & 15)); }

void divider(int row, const char* label) {
    uint8_t a = current_attr();
    for (int c = 1; c <= 80; ++c) cell_write(c, row, 196, a);
    int c = 37;
    for (const char* p = label; *p; ++p) cell_write(c++, row, uint8_t(*p), a);
}

// The line's length on the divider, written straight into the cells so that the window and
// the cursor of whoever is typing stay as they are.
void show_length() {
    char t[16];  // room for any int, though a chat line holds at most three digits
    std::snprintf(t, sizeof t, "[%3d]", chat.length);
    uint8_t a = current_attr();
    int c = 71;
    for (const char* p = t; *p; ++p) cell_write(c++, DIVIDER, uint8_t(*p), a);
}

void send_line() {
    chat.line[chat.length] = 0;
    host_send(chat.line);
    chat.length = 0;
}
}  // namespace

int chat_line_length() { return chat.length; }

void split_screen_draw() {
    term_set_origin_mode(1);
    term_set_vt100(0);
    window(1, 1, 80, 24);
    clrscr();
    chat.remote_x = chat.remote_y = 1;
    chat.local_x = chat.local_y = 1;
    divider(1, "[ Remote ]");
    divider(DIVIDER, "[ Local ]");
    chat.length = 0;
    show_length();
    gotoxy(1, 2);
    term_set_auto_wrap(1);
}

void chat_key(const key_string& k) {
    if (k.empty()) return;
    if (key_is_extended(k)) {
        chat.local_x = wherex();
        chat.local_y = wherey();
        command_key_dispatch(key_scan(k));
        if (setup_apply_pending) apply_setup_changes();
        return;
    }
    uint8_t b = uint8_t(k[0]);
    local_echo(b, true);
    chat.local_x = wherex();
    chat.local_y = wherey();
    if (b == 0x08) {
        if (chat.length > 0) --chat.length;
    } else {
        chat.line[chat.length++] = char(b);
        if (chat.length >= CHAT_LINE_MAX || b == 0x0d) send_line();
    }
    show_length();
}

bool chat_tick(int drain) {
    bool did = false;
    term_set_region(REMOTE_TOP, REMOTE_BOTTOM);
    window(1, REMOTE_TOP, 80, REMOTE_BOTTOM);
    gotoxy(chat.remote_x, chat.remote_y);
    if (drain) did = show_received();
    chat.remote_x = wherex();
    chat.remote_y = wherey();
    window(1, LOCAL_TOP, 80, LOCAL_BOTTOM);
    gotoxy(chat.local_x, chat.local_y);
    key_string k;
    read_key(k);
    if (!k.empty()) {
        // A status-line redraw while the key was read leaves the terminal's region as the
        // window; the key belongs to the local one.
        // The local window is the terminal's region while the key is echoed, so the echo
        // stays (and scrolls) in it.
        term_set_region(LOCAL_TOP, LOCAL_BOTTOM);
        window(1, LOCAL_TOP, 80, LOCAL_BOTTOM);
        gotoxy(chat.local_x, chat.local_y);
        textattr(online_attr());
        chat_key(k);
        term_select_colours();
        did = true;
    }
    return did;
}
