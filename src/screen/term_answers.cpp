// The terminal's answers to the host: the cursor position report, the device attributes and
// the acknowledgement of ESC { b. They go to the line (and the capture) through the driver,
// not to the screen.
#include <cstdio>

#include "platform/screen.h"
#include "screen/term_actions.h"
#include "serial/driver.h"

namespace term_act {

// The row is counted from the region in origin mode, from the top of the terminal otherwise,
// the same way cursor positioning counts it.
void device_status_report() {
    const term_state_t& term = term_state;
    int row = term.origin_mode ? cursor_row() - term.region_top + 1 : cursor_row();
    char buf[32];
    std::snprintf(buf, sizeof buf, "\033[%d;%dR", row, wherex());
    host_send(buf);
    took_time();
}

void send_attributes() {
    host_send("\033[?6c");
    took_time();
}

void ack_and_skip_disconnect() {
    com_putc(0x06);
    skip_disconnect = 1;
    took_time();
}

}  // namespace term_act
