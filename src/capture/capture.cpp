// The capture chain, the spill file and the save dialogue.
#include "capture/capture.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "config/settings.h"
#include "platform/screen.h"
#include "screen/statusline.h"
#include "screen/popup.h"
#include "screen/keyboard.h"
#include "screen/editor.h"
#include "screen/textutil.h"
#include "serial/driver.h"
#include "serial/timing.h"

// Records the bytes passed to capture_char in a linked chain of memory blocks, and moves the
// oldest blocks to a file on disk when more than settings.CL full ones are held. The whole text is
// therefore the spill file followed by the chain, and capture_save joins them in that order. A
// capture must begin with capture_start, which makes the first block; without a tail block, bytes
// are dropped. capture_command runs the cycle of starting, saving and discarding. State 0 is off,
// 1 records and 2 is suspended.
int16_t capture_state = 0;
int16_t capture_kilobytes = 0;
capture_chain_t capture_chain{nullptr, nullptr, 0, 0, "OFF LINE", "CAPTURE.VX", ""};
// Both callbacks may stay null: call_name() then yields an empty string and user_at_keyboard()
// yields true.
capture_sources_t capture_sources{nullptr, nullptr};

namespace {
constexpr const char* SPILL_NAME = "$$SPILL";

// Callers use the result unchecked, so running out of memory has to end in fatal_no_memory. The
// new block points back at prev, but linking prev forward to it is left to the caller.
capture_block* new_block(capture_block* prev) {
    auto* b = new (std::nothrow) capture_block;
    if (!b) fatal_no_memory();
    b->count = 0;
    b->next = nullptr;
    b->prev = prev;
    b->serial = prev ? prev->serial + 1 : 0;
    return b;
}

// Leaves head and tail null, so capture_char ignores input until capture_start makes a new block.
void free_chain() {
    for (capture_block* b = capture_chain.head; b;) {
        capture_block* n = b->next;
        delete b;
        b = n;
    }
    capture_chain.head = capture_chain.tail = nullptr;
    capture_chain.blocks_held = 0;
}

const char* call_name() {
    const char* n = capture_sources.call_name ? capture_sources.call_name() : nullptr;
    return n ? n : "";
}

bool user_at_keyboard() {
    return !capture_sources.user_at_keyboard || capture_sources.user_at_keyboard();
}

void spill_path(char* out, int size) { prog_path(SPILL_NAME, out, size); }

// Writes in pieces because the length goes to file_write as a uint16_t: 70000 bytes go as 32768,
// 32768 and 4464. Stops at the first failed piece and returns 1.
int write_all(file_handle h, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        uint16_t piece = uint16_t(n > 32768 ? 32768 : n);
        if (file_write(h, b, piece) != 0) return 1;
        b += piece;
        n -= piece;
    }
    return 0;
}

// The spill file, opened at its end; a new one starts with the header line.
int open_spill(file_handle* h) {
    char path[4096];
    spill_path(path, sizeof path);
    int32_t pos;
    if (file_open(path, FILE_READ_WRITE, h) == 0) return file_seek(*h, 0, 2, &pos);
    if (file_create(path, h) != 0) return 1;
    // capture_save copies an existing spill file without adding a header of its own, so one that
    // failed to get its header is deleted instead of being found and appended to next time.
    if (write_capture_header(*h) != 0) {
        file_close(*h);
        *h = NO_FILE;
        file_delete(path);
        return 1;
    }
    return 0;
}

// Runs when the tail is full, so blocks_held counts the full blocks and not the new tail.
// capture_kilobytes also counts blocks already spilled, and stops at INT16_MAX instead of
// wrapping.
void block_filled() {
    capture_block* t = capture_chain.tail;
    t->next = new_block(t);
    capture_chain.tail = t->next;
    if (capture_kilobytes < INT16_MAX) ++capture_kilobytes;
    ++capture_chain.blocks_held;
    status_capture_redraw();
    // After a spill that could not be written, the next try waits for another half chain, so
    // a broken disk is not asked (and reported) once a kilobyte.
    int16_t limit = settings.CL;
    // With CL 8, the ninth full block triggers a spill of 4. If none of them can be written,
    // spill_failed is 9 and the limit becomes 13, so the next try comes at 14 blocks.
    if (capture_chain.spill_failed) limit = int16_t(capture_chain.spill_failed + settings.CL / 2);
    if (capture_chain.blocks_held > limit)
        capture_spill(int16_t(settings.CL / 2 ? settings.CL / 2 : 1));
}

// One step of the save dialogue: the name edited at the cursor until it is not empty.
void edit_capture_name() {
    char buf[41];
    do {
        copy_bounded(buf, capture_chain.capture_name.c_str(), sizeof buf);
        int x = wherex(), y = wherey();
        edit_shown(buf, 40, 0);  // the name offered: Enter keeps it, typing replaces it
        capture_chain.capture_name = buf;
        // An empty entry puts the cursor back where the field began, so the next round edits in
        // the same place.
        if (!*buf) gotoxy(x, y);
    } while (!*buf);
}

void save_dialogue() {
    cputs("\n Enter Filename for Capture Save: ");
    edit_capture_name();
    capture_chain.save_name = capture_chain.capture_name.view();
    // capture_save leaves the chain and the spill file as they are, so it can be repeated with
    // another name. An empty answer gives up.
    while (capture_save() != 0) {
        capture_chain.capture_name = "";
        cputs("\n Try another filename: ");
        char buf[41] = "";
        edit_shown(buf, 40, 0);
        if (!*buf) return;
        capture_chain.capture_name = buf;
        capture_chain.save_name = buf;
    }
}
}  // namespace

void capture_reset() {
    free_chain();
    capture_state = 0;
    capture_kilobytes = 0;
    capture_chain.spill_failed = 0;
    capture_chain.header_label = "OFF LINE";
    capture_chain.capture_name = "CAPTURE.VX";
    capture_chain.save_name = "";
}

// A call name, once seen, is kept in header_label, so later headers still show it when call_name()
// has become empty.
void capture_header_text(char* out, int size) {
    const char* n = call_name();
    if (*n) capture_chain.header_label = n;
    int month, day, year;
    // A nonzero date_override replaces the system date. It is read as decimal yyyymmdd: dividing
    // by 10000 leaves the year, and the remainders modulo 100 give month and day.
    if (date_override) {
        year = date_override / 10000;
        month = date_override / 100 % 100;
        day = date_override % 100;
    } else {
        std::time_t now = std::time(nullptr);
        std::tm tm;
        localtime_r(&now, &tm);
        year = tm.tm_year + 1900;
        month = tm.tm_mon + 1;
        day = tm.tm_mday;
    }
    char t[12];
    current_time_text(t);
    std::snprintf(out, size_t(size),
                  "\r\n=====[ %s ]=====[ %2d-%02d-%02d ]=====[ %s ]=====\r\n\r\n",
                  capture_chain.header_label.c_str(), month, day, year - 1900, t);
}

int write_capture_header(file_handle h) {
    // A very long call name makes snprintf cut the end of the line; it cannot overrun the buffer.
    char line[160];
    capture_header_text(line, sizeof line);
    return write_all(h, line, std::strlen(line));
}

// A name that starts with a slash or backslash is used as it stands; any other is placed under the
// settings.CP directory.
void capture_path(const char* name, char* out, int size) {
    std::string joined = name;
    if (name[0] != '/' && name[0] != '\\') joined = settings.CP.str() + "/" + name;
    resolve_path(joined.c_str(), out, size);
}

void capture_start(int16_t state) {
    capture_kilobytes = 0;
    capture_chain.blocks_held = 0;
    capture_chain.spill_failed = 0;
    capture_state = state;
    if (state != 0) {
        status_capture_redraw();
        free_chain();
        capture_chain.head = capture_chain.tail = new_block(nullptr);
    }
    capture_chain.header_label = "OFF LINE";
    const char* n = call_name();
    if (*n) capture_chain.header_label = n;
}

void capture_char(uint8_t c) {
    if (capture_state != 1) return;
    capture_block* t = capture_chain.tail;
    if (!t) return;
    // Backspace removes the last stored byte. In an empty tail it frees that block and takes the
    // byte from the full one before it, undoing the counts made by block_filled. With no earlier
    // block in memory it does nothing, so text already spilled is out of its reach.
    if (c == 8) {
        if (t->count > 0) {
            --t->count;
        } else if (t->prev) {
            capture_block* p = t->prev;
            delete t;
            p->next = nullptr;
            capture_chain.tail = p;
            --capture_kilobytes;
            --capture_chain.blocks_held;
            --p->count;
            status_capture_redraw();
        }
        return;
    }
    t->data[t->count++] = c;
    if (t->count >= CAPTURE_BLOCK_BYTES) block_filled();
}

// Writes up to n of the oldest blocks to the spill file and frees them; SPILL_ALL empties the
// chain, tail included, after which capture_char drops its input.
void capture_spill(int16_t n) {
    if (!capture_chain.head) return;
    bool slow = settings.DM.first() == 'S';
    if (slow) {
        // In slow mode the sender is told to stop, and the two seconds let bytes already on their
        // way arrive before the disk work starts.
        com_putc(uint8_t(settings.XF));
        rx_ring.xoff_sent = 1;
        wait_seconds(2);
    }
    file_handle h = NO_FILE;
    bool failed = open_spill(&h) != 0;
    int32_t good = 0;  // the file's length after the last block written whole
    if (!failed) failed = file_seek(h, 0, 1, &good) != 0;
    bool all = n == SPILL_ALL;
    for (int i = 0; !failed && capture_chain.head && (all || i < n); ++i) {
        capture_block* b = capture_chain.head;
        // The tail is still being filled by capture_char, so a partial spill must leave it in
        // place.
        if (b == capture_chain.tail && !all) break;
        int count = b->count > CAPTURE_BLOCK_BYTES ? CAPTURE_BLOCK_BYTES : b->count;
        if (file_write(h, b->data, uint16_t(count)) != 0) {
            failed = true;
            break;
        }
        good += count;
        // A block is unlinked only after its write succeeded, so after a failure the chain still
        // starts with the first unwritten block.
        capture_chain.head = b->next;
        if (b == capture_chain.tail) capture_chain.tail = nullptr;
        delete b;
        // Without this, a backspace in an empty block would follow prev into freed memory.
        if (capture_chain.head) capture_chain.head->prev = nullptr;
        if (capture_chain.blocks_held > 0) --capture_chain.blocks_held;
    }
    if (h != NO_FILE) {
        // A block that went only partly to the disk goes again whole next time: cut it off.
        if (failed) file_truncate(h, good);
        if (file_close(h) != 0) failed = true;
    }
    if (failed) {
        // Zero means no failure, so at least 1 is stored even when no full block is left.
        capture_chain.spill_failed = capture_chain.blocks_held ? capture_chain.blocks_held : 1;
        report_access("SPILL file");
        key_string k;
        wait_key(k);
    } else {
        capture_chain.spill_failed = 0;
    }
    // Tests the flag and not slow, so a hold set elsewhere is released too. After a failure this
    // comes only once wait_key has returned.
    if (rx_ring.xoff_sent) {
        com_putc(uint8_t(settings.XO));
        rx_ring.xoff_sent = 0;
    }
}

// Returns 1 when the file could not be opened or written. 0 also covers an empty save_name and Esc
// at the append question, where nothing is written.
int capture_save() {
    if (capture_chain.save_name.empty()) return 0;
    char path[4096];
    capture_path(capture_chain.save_name.c_str(), path, sizeof path);
    // With nobody at the keyboard the question is skipped and an existing file is replaced.
    int answer = 'N';
    if (file_exists(path) && user_at_keyboard()) {
        cputs("\n Append to existing file? ");
        answer = ask_key_yes_no();
        if (answer == 27) return 0;
    }
    // Replacing writes a new file beside the old one, so a failed save leaves the old file;
    // appending writes at the end and, on failure, cuts the file back to what it held.
    file_replace fresh;
    file_handle h = NO_FILE;
    int32_t old_size = 0;
    if (answer == 'Y') {
        if (file_open(path, FILE_WRITE, &h) != 0 || file_seek(h, 0, 2, &old_size) != 0) {
            if (h != NO_FILE) file_close(h);
            report_cannot("create capture file");
            return 1;
        }
    } else {
        // The file's own name is cleaned as file_create cleans it.
        char* base = std::strrchr(path, '/');
        // Space, control characters and everything above 'z' become underscores, so "MY LOG~1" is
        // saved as "MY_LOG_1". Directories before the last slash are not altered.
        for (char* c = base ? base + 1 : path; *c; ++c)
            if (uint8_t(*c) < '!' || uint8_t(*c) > 'z') *c = '_';
        if (file_replace_begin(fresh, path) != 0) {
            report_cannot("create capture file");
            return 1;
        }
        h = fresh.h;
    }
    // When replacing, h belongs to fresh, so only the append case cuts and closes it here.
    auto fail = [&] {
        if (answer == 'Y') {
            file_truncate(h, old_size);
            file_close(h);
        }
        report_cannot("write capture file");
        return 1;
    };
    char spill[4096];
    spill_path(spill, sizeof spill);
    file_handle s = NO_FILE;
    if (file_open(spill, FILE_READ, &s) == 0) {
        file_guard sg(s);
        uint8_t buf[2048];
        for (;;) {
            // file_read takes the buffer size in got and returns the count read there, so it is
            // set again on each round.
            uint16_t got = sizeof buf;
            if (file_read(s, buf, &got) != 0) return fail();
            if (got == 0) break;
            if (file_write(h, buf, got) != 0) return fail();
        }
    } else if (write_capture_header(h) != 0) {
        return fail();
    }
    for (capture_block* b = capture_chain.head; b; b = b->next) {
        int count = b->count > CAPTURE_BLOCK_BYTES ? CAPTURE_BLOCK_BYTES : b->count;
        if (count > 0 && file_write(h, b->data, uint16_t(count)) != 0) return fail();
    }
    if (answer == 'Y') {
        if (file_close(h) != 0) {
            report_cannot("write capture file");
            return 1;
        }
        return 0;
    }
    if (file_replace_commit(fresh) != 0) {
        report_cannot("write capture file");
        return 1;
    }
    return 0;
}

void capture_discard() {
    free_chain();
    char path[4096];
    spill_path(path, sizeof path);
    file_delete(path);
    // capture_state keeps its value here; capture_command sets it to 0 afterwards.
    int16_t state = capture_state;
    capture_state = 0;
    status_bar_base();  // the capture field is blank in state 0
    capture_state = state;
}

// When capture is off this only starts it, and name is ignored. Otherwise, recording or suspended,
// it ends the capture.
void capture_command(const char* name) {
    if (capture_state == 0) {
        capture_start(1);
        return;
    }
    if (name && *name) {
        capture_chain.save_name = name;
        capture_save();
    } else {
        popup_open(11, 8, 67, 14, "Exit Capture Mode");
        cputs("\n Save the captured text?");
        print_highlighted("  [Y/n]  ");
        int a = ask_yes_no();
        // Esc returns before the discard, so the capture goes on. Enter counts as yes, and any
        // other answer drops the text unsaved.
        if (a == 27) {
            popup_close();
            return;
        }
        if (a == 13 || a == 'Y') save_dialogue();
        popup_close();
    }
    status_name_redraw_request();
    status_redraw_all();
    // Must follow the save, which reads both the chain and the spill file that are removed here.
    capture_discard();
    capture_state = 0;
}

// Bytes arriving in state 2 are not stored, but the chain stays, so resuming continues in the same
// block. State 0 is left alone.
void capture_toggle_suspend() {
    if (capture_state == 1)
        capture_state = 2;
    else if (capture_state == 2)
        capture_state = 1;
    status_capture_redraw();
}
