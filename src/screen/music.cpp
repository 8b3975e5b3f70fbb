// ANSI music: the PLAY language of BASIC as BBSes send it. Notes are looked up in one octave
// table and scaled by the octave; every wait is delay_ms, so the program clock (and a test
// clock) times the tune.
#include "screen/music.h"

#include "config/settings.h"
#include "platform/frontend.h"
#include "platform/speaker.h"
#include "serial/timing.h"

namespace {

constexpr int NOTE_STEP_MS = 20;

// Octave 4 at factor 128, indexed by 3 * letter - 194 (A = 1 ... G = 19), sharp +1, flat -1.
constexpr int note_table[21] = {1661, 1760, 1865, 1865, 1976, 1976, 988,  1047, 1109, 1109, 1175,
                                1245, 1245, 1319, 1319, 1319, 1397, 1480, 1480, 1568, 1661};
constexpr int octave_factor[7] = {8, 16, 32, 64, 128, 256, 512};
constexpr int dot_factor[7] = {128, 192, 224, 240, 248, 252, 254};
constexpr int number_table[84] = {
    65,   69,   73,   78,   82,   87,   92,   98,   104,  110,  117,  124,  131,  139,
    147,  156,  165,  175,  185,  196,  208,  220,  233,  247,  262,  277,  294,  311,
    330,  349,  370,  392,  415,  440,  467,  494,  524,  555,  588,  623,  660,  699,
    740,  784,  831,  880,  933,  988,  1047, 1109, 1175, 1245, 1319, 1397, 1480, 1568,
    1661, 1760, 1865, 1976, 2094, 2218, 2350, 2490, 2638, 2794, 2960, 3136, 3322, 3520,
    3730, 3952, 4188, 4436, 4700, 4980, 5276, 5588, 5920, 6272, 6644, 7040, 7460, 7904};

struct scanner {
    const char* p;
    int number() {  // digits right after a command letter; none is 0
        int n = 0;
        while (*p >= '0' && *p <= '9') {
            n = n * 10 + (*p++ - '0');
            if (n > 32767) n = 32767;
        }
        return n;
    }
    int dots() {
        int d = 0;
        while (*p == '.') ++d, ++p;
        return d > 6 ? 6 : d;
    }
};

// Waits in short steps, so that a key typed during a long note is seen at once; false when
// a key came.
bool note_wait(int ms) {
    while (ms > 0) {
        if (fe().key_waiting()) return false;
        int step = ms < NOTE_STEP_MS ? ms : NOTE_STEP_MS;
        delay_ms(step);
        ms -= step;
    }
    return true;
}

// One note (hz > 0) or pause (hz 0); false when a key cut it short.
bool play_one(int hz, int length, int dots, const music_state& st) {
    int64_t ms = int64_t(dot_factor[dots]) * 264000 / (int64_t(st.tempo) * length * 128) - 3;
    if (ms < 0) ms = 0;
    if (hz > 0)
        speaker_on(hz);
    else
        speaker_off();
    if (!note_wait(int(ms * st.on_part / 128))) return false;
    if (st.off_part > 10) {
        speaker_off();
        return note_wait(int(ms * st.off_part / 128));
    }
    return true;
}

}  // namespace

void music_play(const char* text, music_state& st) {
    if (settings.MM.first() == 'F') return;
    fe().present();  // what came before the tune is on the screen while it plays
    scanner s{text};
    while (*s.p) {
        // A key typed during a long tune stops it (the key stays for the terminal): a host
        // must not be able to freeze the program for minutes.
        if (fe().key_waiting()) break;
        char c = *s.p++;
        if (c >= 'A' && c <= 'G') {
            int index = 3 * c - 194;
            if (*s.p == '#' || *s.p == '+')
                ++index, ++s.p;
            else if (*s.p == '-')
                --index, ++s.p;
            int length = s.number();
            int dots = s.dots();
            if (length == 0) length = st.length;
            int hz = note_table[index] * octave_factor[st.octave] / 128;
            if (!play_one(hz, length, dots, st)) break;
        } else if (c == 'P') {
            int length = s.number();
            int dots = s.dots();
            if (!play_one(0, length ? length : st.length, dots, st)) break;
        } else if (c == 'N') {
            int n = s.number();
            int dots = s.dots();
            if (n > 84) n = 84;
            if (!play_one(n ? number_table[n - 1] : 0, st.length, dots, st)) break;
        } else if (c == 'L') {
            int n = s.number();
            st.length = int16_t(n ? n : 4);
        } else if (c == 'O') {
            int n = s.number();
            st.octave = int16_t(n > 6 ? 6 : n);
        } else if (c == '<') {
            if (st.octave > 0) --st.octave;
        } else if (c == '>') {
            if (st.octave < 6) ++st.octave;
        } else if (c == 'T') {
            int n = s.number();
            st.tempo = int16_t(n < 32 ? 32 : (n > 255 ? 255 : n));
        } else if (c == 'M') {
            char m = *s.p;
            if (m) ++s.p;  // MF and MB (foreground, background) are taken and do nothing
            if (m == 'L') st.on_part = 128, st.off_part = 0;
            if (m == 'N') st.on_part = 112, st.off_part = 16;
            if (m == 'S') st.on_part = 96, st.off_part = 32;
        }
    }
    speaker_off();
}
