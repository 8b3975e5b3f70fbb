// Sending modem command strings, hang-up, the speaker and the modem's start-up.
#include "serial/modem.h"

#include "platform/frontend.h"
#include "platform/screen.h"
#include "serial/driver.h"
#include "serial/timing.h"

void modem_send(const char* s) {
    if (!s || !*s) return;
    for (const char* p = s; *p; ++p) {
        // Modems of the day dropped characters typed at them faster than this.
        delay_ms(20);
        if (*p == '|') {
            com_putc(13);
        } else if (*p == '~') {
            // The pause must separate bytes on the wire, not in the ring: "+++" is an escape
            // only with a guard time on both sides.
            com_drain_tx();
            delay_ms(settings.TL);
        } else {
            com_putc(uint8_t(*p));
        }
    }
    // Let the modem echo and answer, then throw the echo and its "OK" away.
    delay_ms(600);
    com_flush_rx();
}

// A program or a host on the line (EXEC, TCP, TELNET) would take the modem strings as typed
// input, and the flush after them would throw its greeting away.
void modem_initialize(bool door_return) {
    if (settings.MI.empty() || door_return || !com_line_has_modem()) return;
    gotoxy(31, 11);
    cputs("Initializing Modem");
    fe().present();  // the string takes over a second to send: show why we wait
    modem_send(settings.MI.c_str());
}

void modem_hang_up() {
    xoff_honour_set(false);
    // A line that went down (its device unplugged, its host or program gone) is opened again:
    // hanging up is how the user asks for the line back.
    bool was_down = com_line_down();
    com_drain_tx_flush_rx();
    bool modem = com_line_has_modem();
    if (modem && !settings.HU.empty()) {
        modem_send(settings.HU.c_str());
    } else {
        dtr_drop();  // with no modem on the line, dropping DTR is the hang-up
        dtr_raise();
    }
    wait_seconds(1);
    if (was_down) com_reopen();
    if (com_line_has_modem()) modem_send(settings.MI.c_str());
    if (line_seams.disconnect) line_seams.disconnect();
}

// The speaker strings are modem commands: a line with no modem on it gets none.
void modem_speaker(bool on) {
    if (!com_line_has_modem()) return;
    if (on) {
        modem_send(settings.SY.c_str());
        return;
    }
    if (settings.SN.empty()) return;
    modem_send(settings.SN.c_str());
    wait_seconds(1);
}
