// The speeds as they are typed and shown.
#include "screen/textutil.h"

#include "config/settings.h"
#include "serial/driver.h"

void speed_text5(int32_t speed, char out[6]) { format_speed(speed, out); }

int32_t normalize_typed_speed(int32_t speed) { return settings_validate_speed(speed, settings.BA); }

int32_t cap_speed(int32_t speed) { return speed > settings.MB ? settings.MB : speed; }
