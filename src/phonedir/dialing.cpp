// The current call: none until a dial connects.
#include "phonedir/dialing.h"

fixed_text<32> connection_name;
fixed_text<16> call_script;
fixed_text<12> call_start;
int16_t call_connected = 0;
