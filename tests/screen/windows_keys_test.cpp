// The key reader: its order of sources, function keys starting macros, the recorder.
#include <string>

#include "windows_fixture.h"

namespace {

// A stand-in macro player: plays a text; function key n plays "<n>".
struct fake_player {
    std::string text;
    size_t pos = 0;
    bool file = false;
    bool stopped = false;
    std::vector<int> started;
    std::vector<key_string> recorded;
};
fake_player* player;

void install_player(fake_player& p) {
    player = &p;
    key_seams.playback = [](key_string& k) {
        if (player->pos >= player->text.size()) return false;
        uint8_t c = uint8_t(player->text[player->pos++]);
        if (c == 0xff && player->pos < player->text.size())  // an extended key
            k = make_ext_key(uint8_t(player->text[player->pos++]));
        else
            k = make_key(c);
        return true;
    };
    key_seams.playing = [] { return player->pos < player->text.size(); };
    key_seams.fkey = [](int n) {
        player->started.push_back(n);
        player->text = n == 0 ? std::string("\xff;", 2) : "<" + std::to_string(n) + ">";
        player->pos = 0;
    };
    key_seams.record = [](const key_string& k) { player->recorded.push_back(k); };
    key_seams.file_playing = [] { return player->file; };
    key_seams.file_stop = [] {
        player->stopped = true;
        player->file = false;
        player->text.clear();
        player->pos = 0;
    };
}

std::string read_all(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        key_string k;
        get_key(k);
        s += key_is_extended(k) ? "^" + std::to_string(key_scan(k)) : k.str();
    }
    return s;
}

using keys_test = windows_fixture;

TEST_F(keys_test, keyboard_alone) {
    key_string k;
    get_key(k);
    EXPECT_TRUE(k.empty());
    keys("a");
    ext(scan::ALT_X);
    EXPECT_TRUE(key_ready());
    EXPECT_EQ(read_all(3), "a^45");
    EXPECT_FALSE(key_ready());
    // Without a macro player, function keys are keys like any other.
    ext(scan::F1);
    EXPECT_EQ(read_all(1), "^59");
}

TEST_F(keys_test, playback_comes_before_the_keyboard) {
    fake_player p;
    install_player(p);
    p.text = "mac";
    keys("k");
    EXPECT_TRUE(key_ready());
    EXPECT_EQ(read_all(4), "mack");
    EXPECT_EQ(p.recorded.size(), 4u);
    EXPECT_EQ(p.recorded[3].str(), "k");
}

TEST_F(keys_test, function_keys_start_their_macros) {
    fake_player p;
    install_player(p);
    ext(scan::F10);
    ext(scan::SHIFT_F1);
    ext(scan::ALT_F1 + 9);  // Alt-F10
    ext(scan::F11);         // not a macro key
    EXPECT_EQ(read_all(3), "<9>");
    EXPECT_EQ(read_all(4), "<10>");
    EXPECT_EQ(read_all(4), "<39>");
    EXPECT_EQ(read_all(1), "^133");
    EXPECT_EQ(p.started, (std::vector<int>{9, 10, 39}));
    // The recorder sees the macro's keys, never the function key that started it.
    std::string rec;
    for (auto& k : p.recorded) rec += key_is_extended(k) ? "^" : k.str();
    EXPECT_EQ(rec, "<9><10><39>^");
}

TEST_F(keys_test, a_macro_that_restarts_itself_does_not_hang) {
    fake_player p;
    install_player(p);  // F1's macro plays F1 again
    ext(scan::F1);
    keys("z");
    key_string k;
    get_key(k);
    EXPECT_TRUE(k.empty());
    EXPECT_GT(p.started.size(), 1u);
    EXPECT_LT(p.started.size(), 20u);
}

TEST_F(keys_test, typed_keys_go_first_while_a_file_plays) {
    fake_player p;
    install_player(p);
    p.file = true;
    p.text = "file";
    EXPECT_EQ(read_all(2), "fi");
    keys("T");
    EXPECT_EQ(read_all(2), "Tl");
    keys("\x1b");  // Esc stops the playback and is not passed on
    EXPECT_EQ(read_all(1), "");
    EXPECT_TRUE(p.stopped);
    EXPECT_EQ(read_all(2), "");
    // Esc is an ordinary key again once nothing plays.
    keys("\x1b");
    EXPECT_EQ(read_all(1), "\x1b");
}

TEST_F(keys_test, wait_key_sleeps_until_a_key) {
    // Keys that become available only at a given time on the test clock.
    struct later : headless_frontend {
        test_clock* clock;
        int64_t at_ms;
        bool key_waiting() override { return clock->mono_ms() >= at_ms && !keys.empty(); }
        bool read_key(key_string& k) override {
            return clock->mono_ms() >= at_ms && headless_frontend::read_key(k);
        }
    } f;
    f.clock = &clock;
    f.at_ms = 5000;
    f.push_keys("w");
    frontend_install(&f);
    key_string k;
    wait_key(k);
    EXPECT_EQ(k.str(), "w");
    EXPECT_GE(clock.mono_ms(), 5000);
    // Sleeps, not spins: a handful of waits, each ending on its timeout.
    EXPECT_LT(f.presents, 20);
    frontend_install(&term);
}

TEST_F(keys_test, flush_discards_typed_ahead_keys) {
    keys("abc");
    ext(scan::F1);
    flush_keys(50);
    EXPECT_FALSE(key_ready());
    EXPECT_GE(clock.mono_ms(), 50);
}

}  // namespace
