// The key reader.
#include "core/startup.h"
#include "platform/events.h"
#include "platform/frontend.h"
#include "screen/windows.h"

bool (*get_key_playback_hook)(key_string&) = nullptr;
void (*get_key_record_hook)(const key_string&) = nullptr;
void (*get_key_fkey_hook)(int) = nullptr;

void get_key(key_string& buf) {
    buf = "";
    bool got = fe().read_key(buf);
    status_poll(got ? 1 : 0);
}

void wait_key(key_string& buf) {
    for (;;) {
        get_key(buf);
        if (!buf.empty()) return;
        events_wait(1000);
    }
}

bool key_ready() { return fe().key_waiting(); }
