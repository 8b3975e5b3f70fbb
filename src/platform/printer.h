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
bool printer_job_open();
const char* printer_last_error();  // why the last failure happened (for diagnostics)
