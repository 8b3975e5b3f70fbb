// The hang-up dialog over the modem's hang-up.
#include "screen/hangup.h"

#include "platform/frontend.h"
#include "platform/screen.h"
#include "screen/popup.h"
#include "serial/modem.h"

void hang_up() {
    popup_open(10, 8, 71, 14, "");
    print_at(24, 3, "Hanging Up");
    gotoxy(60, 5);
    fe().present();
    modem_hang_up();
    popup_close();
}
