// The screen blanker: after SB idle minutes the screen goes dark but for a wandering
// "PRESS ANY KEY", until a key or a received byte.
#pragma once

void screen_blanker();
