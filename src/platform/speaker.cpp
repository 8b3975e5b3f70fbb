/*
 * Passes tone requests to one installed back end and drops repeats, with sounding as the shared
 * record of the current frequency. The recorder back end logs tones with clock times.
 */
#include "platform/speaker.h"

#include "platform/clock.h"

namespace {
speaker_backend* current = nullptr;
int sounding = 0;
}  // namespace

void speaker_install(speaker_backend* b) {
    if (current && sounding) current->tone_off();
    // Cleared so the next speaker_on reaches the new back end, even at the same frequency.
    sounding = 0;
    current = b;
}
speaker_backend* speaker_current() { return current; }

void speaker_on(int hz) {
    if (hz <= 0) {
        speaker_off();
        return;
    }
    if (sounding == hz) return;
    sounding = hz;
    if (current) current->tone_on(hz);
}

void speaker_off() {
    if (!sounding) return;
    sounding = 0;
    if (current) current->tone_off();
}

void speaker_recorder::tone_on(int hz) {
    int64_t now = sys_clock().mono_ms();
    // A change of tone arrives without tone_off, so the open record ends here: 100 to 350 gives
    // 250.
    if (!tones.empty() && tones.back().length_ms < 0)
        tones.back().length_ms = now - tones.back().start_ms;
    tones.push_back({hz, now, -1});
}

void speaker_recorder::tone_off() {
    if (!tones.empty() && tones.back().length_ms < 0)
        tones.back().length_ms = sys_clock().mono_ms() - tones.back().start_ms;
}

#ifndef VX_HAVE_ALSA
speaker_backend* make_alsa_speaker() { return nullptr; }
#endif
