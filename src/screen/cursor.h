// The cursor's shape as dialogs set it; cursor_restore puts back the last shape shown.
#pragma once

void cursor_normal();
void cursor_insert();
void cursor_hide();
void cursor_restore();
bool cursor_is_hidden();
