// What the host tells about itself: the memory a program can still take.
#pragma once
#include <cstdint>

// Kilobytes of memory available to the program (MemAvailable of /proc/meminfo, else MemFree);
// 0 when the system does not say.
int32_t memory_available_k();

// The same figure read from a meminfo-style text (one "Name:  value kB" a line).
int32_t memory_available_k_from(const char* meminfo_text);
