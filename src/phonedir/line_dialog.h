// The "Change Parameters" dialog: the line parameters of the current call (port, speed,
// parity, data bits, stop bits), set without touching the saved defaults except the COM port.
// Opened by Alt-S and by Manual Dial. It lives with the serial driver rather than with the
// setup menus in core, so the dialing engine can reach it without including core.
#pragma once
#include <cstdint>

// Asks the questions, then puts the answers into force (also after Esc): another port is
// opened in place of the old one (a port that cannot be opened is reported; the program goes
// on without a line); the same port is reprogrammed where it stands, so a call in progress
// on it (a modem, a network or program line) is not cut off, unless its line has gone down,
// which is opened again.
void change_parameters();
// Puts line parameters into force by the same rule; nonzero when another port (or a line
// that went down) could not be opened (com_last_error says why).
int line_parameters_apply(int port, int32_t speed, int parity, int data, int stop);

// The answers' rules, for the dialog and its tests: an empty answer keeps the current value.
int change_port_answer(const char* answer, int current);           // 1..4, else current
int32_t change_speed_answer(const char* answer, int32_t current);  // normalised, capped at MB
int change_parity_answer(const char* answer, int current);         // N E O M, else PA
int change_data_bits_answer(const char* answer, int current);      // 7 or 8, else DA
int change_stop_bits_answer(const char* answer, int current);      // 1 or 2, else ST
