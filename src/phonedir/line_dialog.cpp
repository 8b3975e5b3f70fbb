#include "phonedir/line_dialog.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "dos/files.h"
#include "platform/screen.h"
#include "screen/editor.h"
#include "screen/popup.h"
#include "screen/textutil.h"
#include "serial/driver.h"

int change_port_answer(const char* a, int current) {
    if (!*a) return current;
    int n = std::atoi(a);
    return n >= 1 && n <= 4 ? n : current;
}

int32_t change_speed_answer(const char* a, int32_t current) {
    if (!*a) return current;
    return cap_speed(normalize_typed_speed(int32_t(std::strtol(a, nullptr, 10))));
}

int change_parity_answer(const char* a, int current) {
    if (!*a) return current;
    const char* p = std::strchr("NEOM", std::toupper(static_cast<unsigned char>(a[0])));
    return p ? int(p - "NEOM") : settings.PA;
}

int change_data_bits_answer(const char* a, int current) {
    if (!*a) return current;
    return a[0] == '7' || a[0] == '8' ? a[0] - '0' : settings.DA;
}

int change_stop_bits_answer(const char* a, int current) {
    if (!*a) return current;
    return a[0] == '1' || a[0] == '2' ? a[0] - '0' : settings.ST;
}

namespace {
// One question: a field of len characters at the cursor, Esc allowed. False after Esc.
bool ask(const char* question, char* buf, int len) {
    cputs(question);
    buf[0] = 0;
    return !edit_field(buf, len, 0);
}
}  // namespace

int line_parameters_apply(int port, int32_t speed, int parity, int data, int stop) {
    com_port.current_speed = speed;
    com_port.parity = int16_t(parity);
    com_port.data_bits = int16_t(data);
    com_port.stop_bits = int16_t(stop);
    // The DOS program reprogrammed the UART and left the modem lines up. Closing a Linux
    // line ends what runs on it (the built-in modem's call, a TCP link, a program, and
    // DTR on a serial port with HUPCL), so the port in use is reprogrammed in place.
    if (port != com_port.port_number || !com_is_open() || com_line_down()) {
        com_close();
        settings.CM = int16_t(port);
        com_port.port_number = int16_t(port);
        return com_open() != 0;
    }
    settings.CM = int16_t(port);
    set_line(speed, speed, stop, data, parity);
    return 0;
}

void change_parameters() {
    int port = com_port.port_number;
    int32_t speed = com_port.current_speed;
    int parity = com_port.parity, data = com_port.data_bits, stop = com_port.stop_bits;
    bool failed = false;
    {
        popup_scope w(12, 6, 69, 18, "Change Parameters");
        cprintf("\n   Current Setting: COM%d %ld %c %d %d", int(settings.CM), long(speed),
                parity >= 0 && parity <= 3 ? "NEOM"[parity] : '?', data, stop);
        cputs("\n\n      Enter New Parameters.\n");
        gotoxy(7, wherey());
        cputs(std::string(21, char(196)).c_str());
        cputs("\n   COM Port Number: ");
        // Esc at any question leaves the rest as they are; the port is reopened all the same.
        char a[8];
        if (ask("1, 2, 3 or 4              : ", a, 1)) {
            port = change_port_answer(a, port);
            if (ask("\n   Baud: 300,1200,2400,4800,9600,19k,38k,115k : ", a, 6)) {
                speed = change_speed_answer(a, speed);
                if (ask("\n   Parity:    N)one, E)ven, O)dd, M)ark       : ", a, 1)) {
                    parity = change_parity_answer(a, parity);
                    if (ask("\n   Data Bits: 7 or 8                          : ", a, 1)) {
                        data = change_data_bits_answer(a, data);
                        if (ask("\n   Stop Bits: 1 or 2                          : ", a, 1))
                            stop = change_stop_bits_answer(a, stop);
                    }
                }
            }
        }
        failed = line_parameters_apply(port, speed, parity, data, stop) != 0;
    }
    if (failed) {
        // The program goes on without a line; Alt-S or the setup menu can try another.
        std::string msg = std::string("Cannot open the line: ") + com_last_error;
        report_error(msg.c_str());
        pause_for_key();
    }
}
