// Weak defaults for the state of online_links.h, until the owning components define it.
#include "core/online_links.h"

#define VX_WEAK __attribute__((weak))

VX_WEAK int16_t cable_connect = 0;
VX_WEAK int16_t force_checksum = 0;
VX_WEAK int16_t script_depth = 0;
