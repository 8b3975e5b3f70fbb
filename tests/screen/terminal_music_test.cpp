// ANSI music on the recorder speaker, timed by the test clock: notes, lengths, dots, tempo,
// octaves, the articulation parts, how a tune ends, and the setting that silences it.
#include <vector>

#include "platform/frontend.h"
#include "terminal_support.h"

namespace {

struct tone {
    int hz;
    int64_t start, length;
};

struct music_case {
    const char* tune;  // inside ESC [ ... SO
    std::vector<tone> tones;
    int64_t total_ms;  // the clock when the tune is over
};

class terminal_music_test : public terminal_test {
  protected:
    std::vector<tone> heard() const {
        std::vector<tone> out;
        for (const tone_record& t : speaker.tones) out.push_back({t.hz, t.start_ms, t.length_ms});
        return out;
    }
};

TEST_F(terminal_music_test, tunes_table) {
    // Tempo 120, length 4: 547 ms a note; normal articulation sounds 478 ms and rests 68.
    const std::vector<music_case> cases = {
        {"MFT120L4CDE", {{1047, 0, 478}, {1175, 546, 478}, {1319, 1092, 478}}, 1638},
        {"L8C", {{1047, 0, 238}}, 272},
        {"MFC4.", {{1047, 0, 719}}, 821},
        {"MFC#D-", {{1109, 0, 478}, {1109, 546, 478}}, 1092},
        {"O6C", {{4188, 0, 478}}, 546},
        {"O2C>C<<C", {{261, 0, 478}, {523, 546, 478}, {130, 1092, 478}}, 1638},
        {"N34N0N34", {{440, 0, 478}, {440, 1092, 478}}, 1638},
        {"MSC", {{1047, 0, 410}}, 546},
        {"MLCD", {{1047, 0, 547}, {1175, 547, 547}}, 1094},
        {"T255C", {{1047, 0, 223}}, 254},
        {"T10C", {{1047, 0, 1801}}, 2058},  // tempo is at least 32
        {"P4C", {{1047, 546, 478}}, 1092},
        {"L0C", {{1047, 0, 478}}, 546},  // length 0 means 4
    };
    for (const music_case& c : cases) {
        SCOPED_TRACE(c.tune);
        term_state.music = music_state();
        speaker.tones.clear();
        int64_t start = clock.mono_ms();
        feed(std::string("\033[") + c.tune + "\x0e");
        std::vector<tone> got = heard();
        ASSERT_EQ(got.size(), c.tones.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].hz, c.tones[i].hz) << "tone " << i;
            EXPECT_EQ(got[i].start - start, c.tones[i].start) << "tone " << i;
            EXPECT_EQ(got[i].length, c.tones[i].length) << "tone " << i;
        }
        EXPECT_EQ(clock.mono_ms() - start, c.total_ms);
        EXPECT_EQ(term_state.escape, 0);
        EXPECT_EQ(row(1), "");  // music is never shown
    }
}

TEST_F(terminal_music_test, cr_plays_and_the_tune_goes_on) {
    feed("\033[MFCD\r");
    EXPECT_EQ(speaker.tones.size(), 2u);
    EXPECT_EQ(term_state.escape, 1);
    feed(
        "\nE\x0e"
        "after");
    ASSERT_EQ(speaker.tones.size(), 3u);
    EXPECT_EQ(speaker.tones[2].hz, 1319);
    EXPECT_EQ(row(1), "after");
}

TEST_F(terminal_music_test, music_state_carries_over_to_the_next_tune) {
    feed("\033[MFT240O5\x0e\033[MFC\x0e");
    ASSERT_EQ(speaker.tones.size(), 1u);
    EXPECT_EQ(speaker.tones[0].hz, 2094);
    EXPECT_EQ(speaker.tones[0].length_ms, 238);
    term_reset();  // does not reset the music
    EXPECT_EQ(term_state.music.tempo, 240);
}

TEST_F(terminal_music_test, music_off_swallows_the_tune) {
    settings.MM = "FALSE";
    feed("\033[MFT120L4CDE\x0eok");
    EXPECT_TRUE(speaker.tones.empty());
    EXPECT_EQ(clock.mono_ms(), 0);
    EXPECT_EQ(row(1), "ok");
}

TEST_F(terminal_music_test, a_key_stops_a_long_tune) {
    headless_frontend keys;
    frontend_install(&keys);
    keys.push_keys("x");
    feed("\033[MFT32L1CDEFGABCDEFGAB\x0e");
    frontend_install(nullptr);
    EXPECT_TRUE(speaker.tones.empty());
    EXPECT_LT(clock.mono_ms(), 1000);
}

// A key typed while one long note sounds (a whole note at the slowest tempo lasts 8 s) cuts
// the note short: the program answers keys while a host plays.
TEST_F(terminal_music_test, a_key_during_a_long_note_ends_it) {
    struct keying_speaker : speaker_recorder {
        headless_frontend* keys = nullptr;
        void tone_on(int hz) override {
            speaker_recorder::tone_on(hz);
            keys->push_keys("x");
        }
    } sp;
    headless_frontend keys;
    sp.keys = &keys;
    frontend_install(&keys);
    speaker_install(&sp);
    feed("\033[MFT32L1CDEFG\x0e");
    speaker_install(&speaker);
    frontend_install(nullptr);
    ASSERT_EQ(sp.tones.size(), 1u);
    EXPECT_GE(sp.tones[0].length_ms, 0);  // the speaker was turned off
    EXPECT_LE(clock.mono_ms(), 20);
    EXPECT_TRUE(keys.key_waiting());  // the key stays for the terminal
}

TEST_F(terminal_music_test, vt100_does_not_play) {
    dialect(true);
    feed("\033[M");  // delete line
    EXPECT_EQ(term_state.escape, 0);
    EXPECT_TRUE(speaker.tones.empty());
}

}  // namespace
