// Beeps, the bell and the alarms.
#pragma once
#include <cstdint>

extern int16_t quiet_mode;  // the quiet option: beeps sound nothing
extern int alarm_tone;      // 660 Hz unless the command line chose another
void beep(int frequency, int ms);
// The bell: BELL_MS of the alarm tone, without waiting; bell_tick (run by every poll of the
// line and the keyboard) ends it. A bell while one sounds is dropped.
constexpr int BELL_MS = 225;
void bell();
void bell_tick();
int bell_remaining_ms();  // 0 when no bell sounds
void bell_reset();        // no bell sounding (tests; the speaker is left alone)
void alarm(int script_depth);
bool alarm_short(int n);
