// Timing primitives on the program clock (platform/clock.h), which tests can replace.
#pragma once
#include <cstdint>

void delay_ms(int n);
void wait_seconds(int n);
int32_t time_hundredths();  // hundredths of a second since midnight
int32_t elapsed_hundredths(int32_t start);
