// The speeds as they are typed and shown, beside the small text routines every dialog uses
// (platform/text.h).
#pragma once
#include <cstdint>

#include "platform/text.h"

void speed_text5(int32_t speed, char out[6]);  // "%5ld" or "115k "
int32_t normalize_typed_speed(int32_t speed);  // 19, 38, 115 ...; else settings.BA
int32_t cap_speed(int32_t speed);              // at most settings.MB
