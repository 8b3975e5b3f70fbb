// Beeps, the bell and the alarms, through the speaker; quiet mode silences them.
#include "screen/sound.h"

#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/speaker.h"
#include "screen/keyboard.h"
#include "serial/timing.h"

int16_t quiet_mode = 0;
int alarm_tone = 660;

namespace {
int64_t bell_ends_ms = -1;  // while a bell sounds: when it stops; else -1
}  // namespace

void beep(int frequency, int ms) {
    if (quiet_mode) return;
    bell_ends_ms = -1;  // this tone takes over the speaker from a sounding bell
    speaker_on(frequency);
    delay_ms(ms);
    speaker_off();
}

// A bell never waits: it starts the tone and bell_tick ends it. Bells that come while one
// sounds are dropped, so a host sending thousands of them costs nothing.
void bell() {
    if (quiet_mode || bell_ends_ms >= 0) return;
    speaker_on(alarm_tone);
    bell_ends_ms = sys_clock().mono_ms() + BELL_MS;
}

void bell_tick() {
    if (bell_ends_ms < 0 || sys_clock().mono_ms() < bell_ends_ms) return;
    bell_ends_ms = -1;
    speaker_off();
}

void bell_reset() { bell_ends_ms = -1; }

int bell_remaining_ms() {
    if (bell_ends_ms < 0) return 0;
    int64_t left = bell_ends_ms - sys_clock().mono_ms();
    return left > 0 ? int(left) : 1;
}

namespace {
// A key typed during an alarm ends it and is used up (the keyboard only: a playing macro
// does not silence an alarm).
bool alarm_key() {
    if (!fe().key_waiting()) return false;
    key_string k;
    fe().read_key(k);
    return true;
}

// One pair of alarm tones, 30 ms each; silent (but still timed) in quiet mode.
void alarm_pair() {
    int f = alarm_tone;
    int tones[2] = {f, 2 * f + f / 2};
    for (int hz : tones) {
        if (!quiet_mode) speaker_on(hz);
        delay_ms(30);
    }
    speaker_off();
}
}  // namespace

void alarm(int script_depth) {
    bool until_key = script_depth == 0 || (key_seams.online_wait && key_seams.online_wait());
    // Quiet mode: an alarm that only rings for a while has nothing to do; one that rings
    // until a key still waits for the key, silently.
    if (quiet_mode && !until_key) return;
    for (int pairs = 0; until_key || pairs < 101; ++pairs) {
        fe().present();
        alarm_pair();
        if (alarm_key()) break;
    }
    speaker_off();
}

bool alarm_short(int n) {
    if (quiet_mode) return false;
    int pairs = n == 0 ? 75 : n * 15;
    bool keyed = false;
    for (int i = 0; i < pairs && !keyed; ++i) {
        fe().present();
        alarm_pair();
        keyed = alarm_key();
    }
    speaker_off();
    return keyed;
}
