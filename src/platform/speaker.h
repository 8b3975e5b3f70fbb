// The PC speaker: a tone on at a frequency until it is turned off. Back ends: ALSA (a square
// wave, when a sound device exists), silent, and a recorder that tests read. Nothing here
// ever blocks or fails the program.
#pragma once
#include <cstdint>
#include <vector>

class speaker_backend {
public:
    virtual ~speaker_backend() = default;
    virtual void tone_on(int hz) = 0;
    virtual void tone_off() = 0;
};

void speaker_on(int hz);  // start (or change) the tone
void speaker_off();
void speaker_install(speaker_backend* b);  // nullptr: silent
speaker_backend* speaker_current();

// One tone as the recorder saw it, on the program clock.
struct tone_record {
    int hz;
    int64_t start_ms;
    int64_t length_ms;  // -1 while still sounding
};

class speaker_recorder : public speaker_backend {
public:
    void tone_on(int hz) override;
    void tone_off() override;
    std::vector<tone_record> tones;
};

// The ALSA back end when a sound device can be opened, else nullptr.
speaker_backend* make_alsa_speaker();
