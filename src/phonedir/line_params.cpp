// "Change Parameters": port, speed, parity, data and stop bits of the current call, without
// touching the saved defaults (except the port number, which is saved with the next save).
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "config/settings.h"
#include "phonedir/dialing.h"
#include "platform/screen.h"
#include "screen/windows.h"
#include "serial/driver.h"

namespace {
// One answer: false when Esc ended it (the remaining questions are skipped).
bool ask(const char* prompt, char* buf, int len) {
    cputs(prompt);
    buf[0] = 0;
    return !edit_field(buf, len, 0);
}

char upper(char c) { return char(std::toupper(uint8_t(c))); }
}  // namespace

void change_parameters() {
    popup_scope w(12, 6, 69, 18, "Change Parameters");
    cprintf("\n   Current Setting: COM%d %ld %c %d %d", int(settings.CM),
            long(com_port.current_speed), "NEOM"[com_port.parity & 3], int(com_port.data_bits),
            int(com_port.stop_bits));
    cputs("\n\n      Enter New Parameters.\n");
    gotoxy(7, wherey());
    for (int i = 0; i < 21; ++i) putch(0xC4);
    cputs("\n   COM Port Number: 1, 2, 3 or 4              : ");
    int16_t port = settings.CM;
    char a[8];
    do {
        a[0] = 0;
        if (edit_field(a, 1, 0)) break;
        if (a[0] >= '1' && a[0] <= '4') port = int16_t(a[0] - '0');
        if (!ask("\n   Baud: 300,1200,2400,4800,9600,19k,38k,115k : ", a, 6)) break;
        if (a[0]) com_port.current_speed = cap_speed(normalize_typed_speed(std::atol(a)));
        if (!ask("\n   Parity:    N)one, E)ven, O)dd, M)ark       : ", a, 1)) break;
        if (a[0]) {
            const char* p = std::strchr("NEOM", upper(a[0]));
            com_port.parity = p && *p ? int16_t(p - "NEOM") : settings.PA;
        }
        if (!ask("\n   Data Bits: 7 or 8                          : ", a, 1)) break;
        if (a[0])
            com_port.data_bits = a[0] == '7' || a[0] == '8' ? int16_t(a[0] - '0') : settings.DA;
        if (!ask("\n   Stop Bits: 1 or 2                          : ", a, 1)) break;
        if (a[0])
            com_port.stop_bits = a[0] == '1' || a[0] == '2' ? int16_t(a[0] - '0') : settings.ST;
    } while (false);
    // Reopening the line would end a call in progress and reset the built-in modem, so the
    // line is reopened only for another port; otherwise it is reprogrammed in place.
    if (port != settings.CM || !com_is_open()) {
        settings.CM = port;
        com_port.port_number = port;
        com_close();
        com_open();
    }
    set_line(com_port.current_speed, com_port.current_speed, com_port.stop_bits, com_port.data_bits,
             com_port.parity);
}
