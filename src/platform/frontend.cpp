/*
 * Keeps a non-owning pointer to the front end in use, at first a built-in headless one whose keys
 * come out in the order pushed.
 */
#include "platform/frontend.h"

namespace {
headless_frontend builtin_headless;
frontend* current = &builtin_headless;
}  // namespace

frontend& fe() { return *current; }
void frontend_install(frontend* f) { current = f ? f : &builtin_headless; }

bool headless_frontend::read_key(key_string& out) {
    if (keys.empty()) return false;
    out = keys.front();
    keys.pop_front();
    return true;
}

void headless_frontend::push_keys(std::string_view ascii) {
    for (char c : ascii) keys.push_back(make_key(uint8_t(c)));
}
