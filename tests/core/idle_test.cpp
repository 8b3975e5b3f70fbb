// The screen blanker starts after SB idle minutes, however rarely an idle program polls.
#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/startup.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/screen.h"
#include "screen/popup.h"
#include "serial/driver.h"

namespace {

// Polls once a second of virtual time, as an idle dialog does, for the given seconds.
void idle_for(test_clock& c, int seconds) {
    for (int i = 0; i < seconds; ++i) {
        c.advance_ms(1000);
        status_poll(0);
    }
}

TEST(Idle, BlanksAfterSbMinutesOfPollsOncePerSecond) {
    struct {
        int sb, idle_s;
        bool blanks;
    } cases[] = {{1, 50, false},  {1, 75, true},  {0, 300, false},
                 {2, 100, false}, {2, 130, true}, {-1, 300, false}};
    test_clock clk;
    clock_scope cs(&clk);
    for (auto& c : cases) {
        headless_frontend hf;
        frontend_install(&hf);
        com_close();
        screen_init();
        popup_reset();
        settings = settings_t();
        settings.SB = int16_t(c.sb);
        settings_apply();
        status_poll(1);
        idle_for(clk, 2);   // the activity restarts the idle period at the next check
        hf.push_keys("k");  // the blanker takes the key that ends it and does not pass it on
        idle_for(clk, c.idle_s);
        EXPECT_EQ(hf.keys.empty(), c.blanks) << "SB=" << c.sb << " idle " << c.idle_s << " s";
        EXPECT_EQ(popup_stack.depth, 0);
        frontend_install(nullptr);
    }
}

}  // namespace
