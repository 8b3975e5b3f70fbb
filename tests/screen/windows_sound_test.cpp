// Beeps, alarms and the window whistle, as the recording speaker hears them.
#include <cstdint>

#include "windows_fixture.h"

// The sound card's parts the tests reach directly.
void square_wave_fill(int16_t* out, int n, int rate, int hz, double& phase, int16_t amplitude);
speaker_backend* make_alsa_speaker_on(const char* device);

namespace {

// A recorder whose tone number `key_at` (1-based) arrives together with a key press.
struct keying_recorder : speaker_recorder {
    headless_frontend* term = nullptr;
    size_t key_at = 0;
    void tone_on(int hz) override {
        speaker_recorder::tone_on(hz);
        if (tones.size() == key_at) term->push_keys("k");
    }
};

struct sound_test : windows_fixture {
    keying_recorder rec;
    void SetUp() override {
        windows_fixture::SetUp();
        rec.term = &term;
        speaker_install(&rec);
    }
    // Every tone is followed at once by the next: one unbroken sequence.
    void expect_alarm_pairs(size_t n_tones, int f) {
        ASSERT_EQ(rec.tones.size(), n_tones);
        for (size_t i = 0; i < n_tones; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rec.tones[i].hz, i % 2 ? 2 * f + f / 2 : f);
            EXPECT_EQ(rec.tones[i].length_ms, 30);
            if (i) {
                EXPECT_EQ(rec.tones[i].start_ms, rec.tones[i - 1].start_ms + 30);
            }
        }
    }
};

TEST_F(sound_test, beep_waits_and_bell_does_not) {
    beep(440, 100);
    bell();
    EXPECT_EQ(clock.mono_ms(), 100);  // the bell returned at once
    EXPECT_EQ(bell_remaining_ms(), 225);
    clock.advance_ms(224);
    bell_tick();
    ASSERT_EQ(rec.tones.size(), 2u);
    EXPECT_EQ(rec.tones[1].length_ms, -1);  // still sounding
    clock.advance_ms(1);
    bell_tick();
    EXPECT_EQ(rec.tones[0].hz, 440);
    EXPECT_EQ(rec.tones[0].length_ms, 100);
    EXPECT_EQ(rec.tones[1].hz, 660);
    EXPECT_EQ(rec.tones[1].length_ms, 225);
    EXPECT_EQ(rec.tones[1].start_ms, 100);
    EXPECT_EQ(bell_remaining_ms(), 0);
    quiet_mode = 1;
    beep(440, 100);
    bell();
    EXPECT_EQ(rec.tones.size(), 2u);
    EXPECT_EQ(bell_remaining_ms(), 0);
}

// A host sending bells without end: one sounds at a time, the rest are dropped, and none of
// them holds the program up.
TEST_F(sound_test, a_flood_of_bells_rings_one_at_a_time) {
    for (int ms = 0; ms < 1000; ++ms) {
        bell();
        bell();
        clock.advance_ms(1);
        bell_tick();
    }
    clock.advance_ms(125);  // the last one, from 900 ms, ends at 1125
    bell_tick();
    ASSERT_EQ(rec.tones.size(), 5u);  // at 0, 225, 450, 675 and 900 ms
    for (size_t i = 0; i < rec.tones.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rec.tones[i].start_ms, int64_t(i) * 225);
        EXPECT_EQ(rec.tones[i].length_ms, 225);
    }
}

// A beep takes the speaker over from a sounding bell; the bell's end leaves the beep alone.
TEST_F(sound_test, a_beep_during_a_bell_is_heard_whole) {
    bell();
    clock.advance_ms(50);
    beep(880, 400);
    bell_tick();
    ASSERT_EQ(rec.tones.size(), 2u);
    EXPECT_EQ(rec.tones[0].length_ms, 50);
    EXPECT_EQ(rec.tones[1].hz, 880);
    EXPECT_EQ(rec.tones[1].length_ms, 400);
    bell();  // the speaker is free again
    EXPECT_EQ(rec.tones.size(), 3u);
}

TEST_F(sound_test, bel_on_the_console_rings_the_bell) {
    alarm_tone = 494;
    cputs("ding\a\a\a");
    clock.advance_ms(225);
    bell_tick();
    ASSERT_EQ(rec.tones.size(), 1u);
    EXPECT_EQ(rec.tones[0].hz, 494);
    EXPECT_EQ(rec.tones[0].length_ms, 225);
    EXPECT_EQ(row_text(1, 1, 5), "ding ");
}

TEST_F(sound_test, alarm_rings_until_a_key) {
    rec.key_at = 41;  // during the 21st pair
    alarm(0);
    expect_alarm_pairs(42, 660);
    EXPECT_TRUE(term.keys.empty()) << "the key is used up";
    EXPECT_EQ(rec.tones.back().start_ms + 30, clock.mono_ms());
}

TEST_F(sound_test, alarm_in_a_script_stops_by_itself) {
    alarm_tone = 156;
    alarm(1);
    expect_alarm_pairs(202, 156);
}

TEST_F(sound_test, alarm_in_a_script_online_waits_for_a_key) {
    key_seams.online_wait = [] { return true; };
    rec.key_at = 301;
    alarm(2);
    expect_alarm_pairs(302, 660);
}

TEST_F(sound_test, alarm_short_counts) {
    struct {
        int n;
        size_t key_at;
        size_t tones;
        bool keyed;
    } t[] = {{0, 0, 150, false},
             {3, 0, 90, false},
             {1, 0, 30, false},
             {0, 10, 10, true},
             {0, 7, 8, true}};
    for (auto& c : t) {
        SCOPED_TRACE(c.n * 1000 + int(c.key_at));
        rec.tones.clear();
        rec.key_at = c.key_at;
        EXPECT_EQ(alarm_short(c.n), c.keyed);
        expect_alarm_pairs(c.tones, 660);
        EXPECT_TRUE(term.keys.empty());
    }
}

TEST_F(sound_test, quiet_alarms) {
    quiet_mode = 1;
    EXPECT_FALSE(alarm_short(0));
    alarm(1);
    EXPECT_TRUE(rec.tones.empty());
    EXPECT_EQ(clock.mono_ms(), 0);
    // Ringing until a key still waits for the key, silently and without spinning.
    struct later : headless_frontend {
        test_clock* clock;
        bool key_waiting() override { return clock->mono_ms() >= 3000; }
        bool read_key(key_string& k) override {
            if (!key_waiting() || keys.empty()) return false;
            return headless_frontend::read_key(k);
        }
    } f;
    f.clock = &clock;
    f.push_keys("k");
    frontend_install(&f);
    alarm(0);
    EXPECT_GE(clock.mono_ms(), 3000);
    EXPECT_TRUE(f.keys.empty());
    EXPECT_TRUE(rec.tones.empty());
    frontend_install(&term);
}

// The whistle: one rising tone, a step for every row of the frame drawn.
TEST_F(sound_test, window_whistle) {
    settings.WN = "FALSE";
    popup_open(10, 5, 40, 12, "Hi");
    ASSERT_EQ(rec.tones.size(), 2u + 6u);
    for (size_t i = 0; i < rec.tones.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rec.tones[i].hz, 493 + 30 * int(i));
        EXPECT_EQ(rec.tones[i].length_ms, 3);
        EXPECT_EQ(rec.tones[i].start_ms, 3 * int64_t(i));
    }
    popup_close();
    rec.tones.clear();
    settings.WN = "TRUE";  // "Stop window whistle?" yes
    popup_open(10, 5, 40, 12, "Hi");
    EXPECT_TRUE(rec.tones.empty());
}

TEST(square_wave, frequency_and_continuity) {
    // 440 Hz at 48000 samples a second, made in chunks of 240: 880 sign changes a second.
    int16_t buf[48000];
    double phase = 0;
    for (int at = 0; at < 48000; at += 240)
        square_wave_fill(buf + at, 240, 48000, 440, phase, 1000);
    int changes = 0;
    for (int i = 1; i < 48000; ++i) {
        ASSERT_TRUE(buf[i] == 1000 || buf[i] == -1000);
        if (buf[i] != buf[i - 1]) ++changes;
    }
    EXPECT_NEAR(changes, 880, 2);
    square_wave_fill(buf, 100, 48000, 0, phase, 1000);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(buf[i], 0);
}

// Whatever the machine has, asking for the sound card never fails the program: either a
// speaker that takes tones, or none.
TEST(alsa_speaker, opens_or_declines) {
    EXPECT_EQ(make_alsa_speaker_on("no-such-card"), nullptr);
#ifdef VX_HAVE_ALSA
    // ALSA's "null" device swallows samples as fast as they come: the player must pace
    // itself, take tone changes without waiting and stop its thread when deleted.
    speaker_backend* s = make_alsa_speaker_on("null");
    ASSERT_NE(s, nullptr);
    s->tone_on(880);
    s->tone_on(990);
    s->tone_off();
    s->tone_on(440);
    delete s;
#endif
    delete make_alsa_speaker();  // the machine's own card, or nullptr
}

}  // namespace
