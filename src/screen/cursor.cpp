// The cursor's shape as dialogs set it: normal, insert, hidden, and back to the last shown.
#include "screen/cursor.h"

#include "platform/screen.h"

namespace {
cursor_shape last_shape = cursor_shape::normal;
bool hidden = false;
}  // namespace

void cursor_normal() {
    last_shape = cursor_shape::normal;
    hidden = false;
    set_cursor_shape(cursor_shape::normal);
}

void cursor_insert() {
    last_shape = cursor_shape::insert;
    hidden = false;
    set_cursor_shape(cursor_shape::insert);
}

void cursor_hide() {
    hidden = true;
    set_cursor_shape(cursor_shape::hidden);
}

void cursor_restore() {
    hidden = false;
    set_cursor_shape(last_shape);
}

bool cursor_is_hidden() { return hidden; }
