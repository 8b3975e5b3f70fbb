// Sleeping until something is due: a key, a received byte or a timer. Every wait of the
// program (the idle main loop, wait_key, dialogs) comes here, so nothing spins a core.
#pragma once

// Show the screen (a frame due later ends the sleep then), then sleep at most timeout_ms (or
// until a key or received data).
void events_wait(int timeout_ms);
// Wake a sleeper: called by the line I/O thread when bytes arrive or carrier changes.
void events_notify();
// The descriptor events_notify signals (for code that polls its own descriptors too).
int events_fd();
