// The printer. What the DOS program sent to the BIOS printer goes to a print job: the standard
// input of a command (default "lpr": the job is printed when it ends), or, when the target
// begins with '>', the end of the file named after it. A job starts with the first byte and
// ends with printer_end_job. A printer that fails stays failed until the job is ended, so the
// caller reports it once; nothing here ever stops the program (no SIGPIPE, no waiting for a
// stuck command beyond a few seconds).
#pragma once
#include <cstddef>
#include <cstdint>

// target: "lpr", "lpr -P laser", ">/home/me/printer.txt" ("" means "lpr").
int printer_write(const char* target, const uint8_t* p, size_t n);  // 0 ok
int printer_putc(const char* target, uint8_t c);                    // 0 ok
int printer_end_job();  // 0 ok; nonzero: the job could not be delivered
// Output the host starts and ends comes in bursts: the job is ended by printer_tick once the
// printer has had nothing for PRINTER_QUIET_MS, so a burst is one job (and the one job
// running) however often the host switches printing on and off.
constexpr int PRINTER_QUIET_MS = 1000;
void printer_end_job_when_quiet();
int printer_tick();  // 0, or what printer_end_job said when it ended the job
bool printer_job_open();
const char* printer_last_error();  // why the last failure happened (for diagnostics)
