// The host terminal front end (bare form: not available yet).
#include <cstdio>

#include "platform/frontend.h"

std::unique_ptr<frontend> make_tty_frontend() { return nullptr; }
