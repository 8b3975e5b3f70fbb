// The small text routines the dialogs use.
#include "screen/windows.h"

void copy_bounded(char* dst, const char* src, int size) {
    if (size <= 0) return;
    int n = 0;
    while (n < size - 1 && src[n]) {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = 0;
}
