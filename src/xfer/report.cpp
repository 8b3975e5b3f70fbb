// The rating line after each file: bytes, time and efficiency against the connect speed, the
// call's byte totals and the log line.
#include "serial/modem.h"
#include "xfer/xfer.h"

void xfer_performance_report(file_handle h, const char* label) {
    int32_t len = 0;
    if (file_size(h, &len) != 0) return;
    performance_report_length(len, label, xfer.elapsed.c_str());
}
