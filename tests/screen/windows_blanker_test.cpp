// The screen blanker: a wandering "PRESS ANY KEY" until a key or a received byte.
#include <cstring>

#include "core/startup.h"
#include "screen/statusline.h"
#include "serial/driver.h"
#include "windows_fixture.h"

namespace {

// Keys arrive at a set time; every time the screen is shown, note where the text stands.
struct watching_frontend : headless_frontend {
    test_clock* clock = nullptr;
    int64_t key_at_ms = 0;
    struct sight {
        int64_t ms;
        int col, row;
    };
    std::vector<sight> seen;
    void present() override {
        ++presents;
        for (int r = 1; r <= 25; ++r)
            for (int c = 1; c <= 68; ++c)
                if (std::memcmp(video_mem + video_offset(c, r), "P", 1) == 0 &&
                    video_mem[video_offset(c + 1, r)] == 'R' &&
                    video_mem[video_offset(c + 6, r)] == 'A') {
                    if (seen.empty() || seen.back().col != c || seen.back().row != r)
                        seen.push_back({clock->mono_ms(), c, r});
                }
    }
    bool key_waiting() override { return clock->mono_ms() >= key_at_ms && !keys.empty(); }
    bool read_key(key_string& k) override {
        return clock->mono_ms() >= key_at_ms && headless_frontend::read_key(k);
    }
};

using blanker_test = windows_fixture;

TEST_F(blanker_test, text_wanders_until_a_key) {
    watching_frontend f;
    f.clock = &clock;
    f.key_at_ms = 250 * 10 * 30 + 100;  // after the 30th move
    f.push_keys("k");
    frontend_install(&f);
    for (int r = 1; r <= 24; ++r)
        for (int c = 1; c <= 80; ++c) cell_write(c, r, 'x', 0x1f);
    gotoxy(7, 9);
    activity_flag = 0;

    screen_blanker();

    ASSERT_GE(f.seen.size(), 30u);
    EXPECT_EQ(f.seen[0].col, 1);
    EXPECT_EQ(f.seen[0].row, 1);
    for (size_t i = 1; i < f.seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.seen[i].col, int(i) + 1);
        EXPECT_EQ(f.seen[i].row, int(i) % 25 + 1);  // row 25, then back to 1
        EXPECT_GE(f.seen[i].ms - f.seen[i - 1].ms, 2500);
    }
    // Everything comes back; the key is used up.
    EXPECT_TRUE(f.keys.empty());
    EXPECT_EQ(popup_stack.depth, 0);
    EXPECT_EQ(row_text(1, 1, 80), std::string(80, 'x'));
    EXPECT_EQ(row_text(24, 1, 80), std::string(80, 'x'));
    EXPECT_EQ(cursor_col(), 7);
    EXPECT_EQ(cursor_row(), 9);
    EXPECT_EQ(activity_flag, 1);
    EXPECT_EQ(get_cursor_shape(), cursor_shape::normal);
    frontend_install(&term);
}

TEST_F(blanker_test, column_returns_to_one_at_the_right_edge) {
    watching_frontend f;
    f.clock = &clock;
    f.key_at_ms = 250 * 10 * 70;
    f.push_keys("k");
    frontend_install(&f);
    screen_blanker();
    ASSERT_GE(f.seen.size(), 70u);
    EXPECT_EQ(f.seen[67].col, 68);  // "PRESS ANY KEY" ends in column 80
    EXPECT_EQ(f.seen[68].col, 1);
    frontend_install(&term);
}

TEST_F(blanker_test, a_hidden_cursor_stays_hidden) {
    cursor_hide();
    keys("k");
    screen_blanker();
    EXPECT_EQ(get_cursor_shape(), cursor_shape::hidden);
    EXPECT_TRUE(term.keys.empty());
}

}  // namespace
