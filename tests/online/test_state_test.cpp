// The reset every test starts with: whatever a test leaves behind (settings, the emulator's
// modes and region, pop-ups, the seams, on-line flags), the next one sees the program as it was at
// start.
#include "support/test_state.h"

#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/online.h"
#include "core/startup.h"
#include "phonedir/dialing.h"
#include "platform/screen.h"
#include "screen/terminal.h"
#include "screen/popup.h"
#include "serial/driver.h"

namespace {

void count_captured(uint8_t) {}

TEST(TestState, ResetPutsBackWhatATestLeft) {
    const settings_t fresh;
    settings.BA = 9600;
    settings.PT = ">elsewhere";
    settings_flags.vt100 = 1;
    for (char c : std::string("\033[5;20r\033[?6h\033[4h")) term_putc(uint8_t(c));
    ASSERT_EQ(term_state.region_top, 5);
    monitor_mode = half_duplex = 1;
    connection_name = "Left over";
    line_seams.capture = count_captured;
    popup_open(10, 5, 40, 10, "left open");
    ASSERT_EQ(popup_stack.depth, 1);
    cell_write(1, 1, 'X', 0x1F);

    test_state_reset();

    EXPECT_EQ(settings.BA, fresh.BA);
    EXPECT_EQ(settings.PT.str(), fresh.PT.str());
    EXPECT_EQ(settings_flags.vt100, 0);
    EXPECT_EQ(term_state.region_top, 1);
    EXPECT_EQ(term_state.region_bottom, 24);
    EXPECT_EQ(term_state.origin_mode, 0);
    EXPECT_EQ(term_state.insert_mode, 0);
    EXPECT_EQ(monitor_mode, 0);
    EXPECT_EQ(half_duplex, 0);
    EXPECT_TRUE(connection_name.empty());
    EXPECT_EQ(line_seams.capture, nullptr);
    EXPECT_EQ(popup_stack.depth, 0);
    EXPECT_EQ(cell_read(1, 1).ch, ' ');
    EXPECT_EQ(cell_read(1, 1).attr, 7);
    text_info ti;
    gettextinfo(&ti);
    EXPECT_EQ(ti.left, 1);
    EXPECT_EQ(ti.top, 1);
    EXPECT_EQ(ti.right, 80);
    EXPECT_EQ(ti.bottom, 24);
}

}  // namespace
