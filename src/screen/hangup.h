// The hang-up dialog (Alt-Q, the script's HANGUP): "Hanging Up" while the modem hangs up.
#pragma once

void hang_up();
