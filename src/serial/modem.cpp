// Sending modem command strings, hang-up, the speaker and the modem's start-up.
#include "serial/modem.h"

#include "platform/frontend.h"
#include "platform/screen.h"
#include "screen/windows.h"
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

void modem_initialize(bool door_return) {
    if (settings.MI.empty() || door_return) return;
    gotoxy(31, 11);
    cputs("Initializing Modem");
    fe().present();  // the string takes over a second to send: show why we wait
    modem_send(settings.MI.c_str());
}

void hang_up() {
    popup_open(10, 8, 71, 14, "");
    print_at(24, 3, "Hanging Up");
    gotoxy(60, 5);
    fe().present();
    xoff_honour_set(false);
    com_drain_tx_flush_rx();
    if (!settings.HU.empty()) {
        modem_send(settings.HU.c_str());
    } else {
        dtr_drop();
        dtr_raise();
    }
    wait_seconds(1);
    modem_send(settings.MI.c_str());
    if (line_seams.disconnect) line_seams.disconnect();
    popup_close();
}

void modem_speaker(bool on) {
    if (on) {
        modem_send(settings.SY.c_str());
        return;
    }
    if (settings.SN.empty()) return;
    modem_send(settings.SN.c_str());
    wait_seconds(1);
}
