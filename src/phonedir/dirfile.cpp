// The phone-directory file: its name, its byte layout, and the page-at-a-time operations the
// directory screen, the dialing engine and scripts use. Every change goes to the file at once.
#include "phonedir/dirfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "platform/screen.h"
#include "screen/keyboard.h"
#include "screen/popup.h"
#include "screen/textutil.h"

dir_state_t dir_state;

const dir_protocol dir_protocols[12] = {
    {'A', "TELINK", "T  ", 'T'},       {'B', "1k TELINK", "1k ", '1'},
    {'C', "KERMIT", "K  ", 'K'},       {'D', "XMODEM", "X  ", 'X'},
    {'E', "WXMODEM", "Wx ", 'W'},      {'F', "YMODEM", "Y  ", 'Y'},
    {'G', "YMODEM BATCH", "BY ", 'B'}, {'H', "ZMODEM", "Z  ", 'Z'},
    {'I', "SEALINK", "SL ", 'S'},      {'J', "CIS \"B\"", "CB ", 'C'},
    {'K', "MEGALINK", "ML ", 'M'},     {'L', "YMODEM-G", "YG ", 'G'},
};

const char* dir_protocol_short(uint8_t letter) {
    if (letter >= 'A' && letter <= 'L') return dir_protocols[letter - 'A'].short_form;
    return "   ";
}

// ---- the byte layout ----

namespace {
uint16_t get16(const uint8_t* b) { return uint16_t(b[0] | b[1] << 8); }
uint32_t get32(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
void put16(uint8_t* b, uint16_t v) {
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
}
void put32(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}

// A text field is its whole slot, the bytes after the terminator included, so a page read
// and written back keeps them; the last byte is always made a terminator.
template <std::size_t N>
void get_text(const uint8_t* b, fixed_text<N>& t) {
    std::memcpy(t.buf, b, N);
    t.buf[N - 1] = 0;
}
template <std::size_t N>
void put_text(uint8_t* b, const fixed_text<N>& t) {
    std::memcpy(b, t.buf, N);
}
}  // namespace

void dir_entry_decode(const uint8_t* b, dir_entry& e) {
    e.mark = b[0];
    get_text(b + 1, e.name);
    get_text(b + 32, e.hours);
    get_text(b + 42, e.password);
    e.calls = int16_t(get16(b + 73));
    e.elapsed = get32(b + 75);
    e.uploaded = get32(b + 79);
    e.downloaded = get32(b + 83);
    get_text(b + 87, e.phone);
    get_text(b + 102, e.date);
    get_text(b + 111, e.time);
    e.baud = int32_t(get32(b + 117));
    e.parity = b[121];
    e.data_bits = b[122];
    e.stop_bits = b[123];
    e.protocol = b[124];
    get_text(b + 125, e.script);
    e.vt100 = b[138];
    e.strip = b[139];
    e.half_duplex = b[140];
    std::memcpy(e.reserved, b + 141, sizeof e.reserved);
}

void dir_entry_encode(const dir_entry& e, uint8_t* b) {
    b[0] = e.mark;
    put_text(b + 1, e.name);
    put_text(b + 32, e.hours);
    put_text(b + 42, e.password);
    put16(b + 73, uint16_t(e.calls));
    put32(b + 75, e.elapsed);
    put32(b + 79, e.uploaded);
    put32(b + 83, e.downloaded);
    put_text(b + 87, e.phone);
    put_text(b + 102, e.date);
    put_text(b + 111, e.time);
    put32(b + 117, uint32_t(e.baud));
    b[121] = e.parity;
    b[122] = e.data_bits;
    b[123] = e.stop_bits;
    b[124] = e.protocol;
    put_text(b + 125, e.script);
    b[138] = e.vt100;
    b[139] = e.strip;
    b[140] = e.half_duplex;
    std::memcpy(b + 141, e.reserved, sizeof e.reserved);
}

void dir_page_decode(const uint8_t* b, dir_page& p) {
    int16_t c = int16_t(get16(b));
    p.count = c < 0 || c > DIR_PAGE_ENTRIES ? int16_t(DIR_PAGE_ENTRIES) : c;
    p.reserved = get16(b + 2);
    for (int i = 0; i < DIR_PAGE_ENTRIES; ++i)
        dir_entry_decode(b + 4 + i * DIR_ENTRY_BYTES, p.entry[i]);
}

void dir_page_encode(const dir_page& p, uint8_t* b) {
    put16(b, uint16_t(p.count));
    put16(b + 2, p.reserved);
    for (int i = 0; i < DIR_PAGE_ENTRIES; ++i)
        dir_entry_encode(p.entry[i], b + 4 + i * DIR_ENTRY_BYTES);
}

// ---- file access ----

namespace {
const uint8_t zero_page[DIR_PAGE_BYTES] = {};

std::string path_now() {
    char p[4096];
    dir_path(p, sizeof p);
    return p;
}

// Opens the file for one operation unless it is open already, and closes it again after.
struct dir_access {
    bool opened_here = false;
    int rc = 0;
    dir_access() {
        if (dir_state.handle != NO_FILE) return;
        int mode = dir_state.read_only ? FILE_READ : FILE_READ_WRITE;
        rc = file_open(path_now().c_str(), mode, &dir_state.handle);
        opened_here = rc == 0;
    }
    ~dir_access() {
        if (!opened_here) return;
        file_close(dir_state.handle);
        dir_state.handle = NO_FILE;
    }
    dir_access(const dir_access&) = delete;
    dir_access& operator=(const dir_access&) = delete;
};

int32_t page_offset(int page) { return int32_t(page) * DIR_PAGE_BYTES; }

int32_t file_length() {
    int32_t size = 0;
    if (dir_state.handle == NO_FILE || file_size(dir_state.handle, &size) != 0) return 0;
    return size;
}

// A page is written whole or not at all: when the write fails part-way, the bytes it replaced
// go back (a page that was new is cut off again), so the file stays as it was.
int write_raw_page(int page, const uint8_t* raw) {
    int32_t len = file_length();
    uint8_t old[DIR_PAGE_BYTES];
    uint16_t had = 0;
    if (page_offset(page) < len && file_seek(dir_state.handle, page_offset(page), 0, nullptr) == 0) {
        had = DIR_PAGE_BYTES;
        if (file_read(dir_state.handle, old, &had) != 0) had = 0;
    }
    int rc = file_seek(dir_state.handle, page_offset(page), 0, nullptr);
    if (rc) return rc;
    rc = file_write(dir_state.handle, raw, DIR_PAGE_BYTES);
    if (rc == 0) return 0;
    if (had && file_seek(dir_state.handle, page_offset(page), 0, nullptr) == 0)
        (void)file_write(dir_state.handle, old, had);
    if (file_length() > len) file_truncate(dir_state.handle, len);
    return rc;
}

void clear_entry(dir_entry& e) { dir_entry_decode(zero_page + 4, e); }

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

bool name_contains(const dir_entry& e, const std::string& upper_text) {
    std::string n = e.name.str();
    for (char& c : n) c = upper(c);
    return n.find(upper_text) != std::string::npos;
}

std::string upper_copy(const char* s) {
    std::string t(s ? s : "");
    for (char& c : t) c = upper(c);
    return t;
}

void open_message_failure() {
    cputs("\n ERROR: Unable to access Phone Directory.\n   1. The disk may be out of space.");
    cputs(
        "\n   2. The disk may have too many files.\n   3. The \"Phone Directory PATH\" may be "
        "invalid.\n");
    pause_for_key();
    cputs("\n");
}
}  // namespace

// An empty DP or PD means the default (the program directory, VX), never "/.DIR" or ".DIR".
void dir_path(char* out, int size) {
    std::string d = settings.DP.empty() ? program_dir.str() : settings.DP.str();
    if (d.empty()) d = ".";
    std::string p = d.back() == '/' || d.back() == '\\' ? d : d + "/";
    p += (settings.PD.empty() ? std::string("VX") : settings.PD.str()) + ".DIR";
    copy_bounded(out, p.c_str(), size);
}

int dir_read_page(int page) {
    dir_access a;
    if (a.rc || page < 0) {
        dir_state.read_failed = 1;
        return a.rc ? a.rc : EINVAL;
    }
    uint8_t raw[DIR_PAGE_BYTES];
    uint16_t n = DIR_PAGE_BYTES;
    int rc = file_seek(dir_state.handle, page_offset(page), 0, nullptr);
    if (rc == 0) rc = file_read(dir_state.handle, raw, &n);
    if (rc == 0 && n < DIR_PAGE_BYTES) rc = EIO;
    dir_state.read_failed = rc ? 1 : 0;
    if (rc == 0) dir_page_decode(raw, dir_state.page);
    return rc;
}

int dir_write_page(int page) {
    dir_access a;
    if (a.rc) return a.rc;
    if (page < 0) return EINVAL;
    uint8_t raw[DIR_PAGE_BYTES];
    dir_page_encode(dir_state.page, raw);
    return write_raw_page(page, raw);
}

int dir_page_count() {
    dir_access a;
    if (a.rc) return 0;
    return file_length() / DIR_PAGE_BYTES;
}

void dir_close() {
    if (dir_state.handle != NO_FILE) file_close(dir_state.handle);
    dir_state.handle = NO_FILE;
    dir_state.open_flag = 0;
}

// A new file is one page of zeros: count 0, reserved word 0, and nothing of any other
// directory that the page buffer may hold.
int dir_create(const char* path, int show_message) {
    if (show_message) print_at(28, 10, "Creating Phone Directory");
    if (dir_state.handle != NO_FILE) {
        file_close(dir_state.handle);
        dir_state.handle = NO_FILE;
    }
    file_handle h;
    int rc = file_create(path, &h);
    if (rc == 0) {
        rc = file_write(h, zero_page, DIR_PAGE_BYTES);
        int crc = file_close(h);
        if (rc == 0) rc = crc;
        if (rc) file_delete(path);  // it holds nothing; a full disk must not leave a stub
    }
    if (rc) {
        open_message_failure();
        return rc;
    }
    rc = file_open(path, FILE_READ_WRITE, &dir_state.handle);
    if (rc) return rc;
    return dir_read_page(0);
}

// An existing file that cannot be opened or read is never replaced: it may be the user's only
// copy of years of entries. It stays as it is and the user is told.
int dir_open(int show_message) {
    dir_close();
    std::string path = path_now();
    dir_state.from_directory = 0;
    dir_state.read_only = 0;
    file_handle h;
    int rc = file_open(path.c_str(), FILE_READ_WRITE, &h);
    // A directory the user may read but not change (a shared or read-only copy) is shown as
    // it is; changes to it are refused by the file itself.
    if (rc == EACCES || rc == EROFS || rc == EPERM) {
        int why = rc;
        if (file_open(path.c_str(), FILE_READ, &h) == 0) {
            rc = 0;
            dir_state.read_only = 1;
            std::string what = "write " + path + " (" + std::strerror(why) + "), it is opened read-only";
            report_cannot(what.c_str());
            pause_for_key();
            cputs("\n");
        }
    }
    bool create = false;
    if (rc == ENOENT) {
        create = true;
    } else if (rc) {
        report_access(path.c_str());
        pause_for_key();
        cputs("\n");
        return rc;
    } else {
        dir_state.handle = h;
        if (dir_read_page(0) != 0) {
            int32_t len = file_length();
            file_close(h);
            dir_state.handle = NO_FILE;
            if (len != 0) {
                std::string what =
                    "read " + path + " (" + std::to_string(len) + " bytes), it is left as it is";
                report_cannot(what.c_str());
                pause_for_key();
                cputs("\n");
                return EIO;
            }
            create = true;  // an empty file holds nothing to keep
        }
    }
    if (create && (rc = dir_create(path.c_str(), show_message)) != 0) {
        dir_close();
        return rc;
    }
    int pages = file_length() / DIR_PAGE_BYTES;
    if (dir_state.current_page > 0 && dir_state.current_page < pages)
        dir_read_page(dir_state.current_page);  // the buffer holds the current page
    else
        dir_state.current_page = 0;
    dir_state.open_flag = 1;
    return 0;
}

int dir_goto(int number) {
    dir_access a;
    int page = number >= 1 ? (number - 1) / DIR_PAGE_ENTRIES : dir_state.current_page;
    if (a.rc == 0 && page != dir_state.current_page && page < dir_page_count() &&
        dir_read_page(page) == 0)
        dir_state.current_page = int16_t(page);
    return number - dir_state.current_page * DIR_PAGE_ENTRIES;
}

int dir_append_entry() {
    dir_access a;
    if (a.rc) {
        report_access(path_now().c_str());
        return 0;
    }
    int first = dir_state.current_page;
    while (dir_state.page.count >= DIR_PAGE_ENTRIES) {
        int next = dir_state.current_page + 1;
        if (dir_read_page(next) == 0) {
            dir_state.current_page = int16_t(next);
            continue;
        }
        // Only a page past the end is new; a page that exists but cannot be read is kept.
        int32_t len = file_length();
        int rc = page_offset(next) < len ? EIO : 0;
        if (rc == 0) {
            uint8_t raw[DIR_PAGE_BYTES] = {};
            put16(raw + 2, dir_state.page.reserved);
            rc = write_raw_page(next, raw);
            if (rc == 0) {
                dir_page_decode(raw, dir_state.page);
                dir_state.current_page = int16_t(next);
                continue;
            }
            file_truncate(dir_state.handle, len);  // no half page left behind
        }
        if (dir_read_page(first) == 0) dir_state.current_page = int16_t(first);
        popup_open(17, 5, 63, 9, "");
        report_cannot("expand Phone Directory");
        key_string k;
        wait_key(k);
        popup_close();
        return 0;
    }
    dir_entry& e = dir_state.page.entry[dir_state.page.count++];
    e.mark = DIR_MARK_OFF;
    e.name = "";
    e.hours = "";
    e.password = "";
    e.script = "";
    e.phone = "";
    e.date = "";
    e.time = "";
    e.protocol = DIR_NO_PROTOCOL;
    e.calls = 0;
    e.elapsed = e.uploaded = e.downloaded = 0;
    e.baud = settings.BA;
    e.parity = 0;
    e.data_bits = 8;
    e.stop_bits = 1;
    // A new entry follows the settings, whatever an entry deleted from this slot said.
    e.vt100 = e.strip = e.half_duplex = 0;
    return dir_state.page.count;
}

int dir_delete_entry(int slot) {
    dir_page& p = dir_state.page;
    if (slot < 1 || slot > p.count) return EINVAL;
    for (int i = slot; i < p.count; ++i) p.entry[i - 1] = p.entry[i];
    // The freed slot is cleared, so a deleted entry's password does not stay in the file.
    clear_entry(p.entry[--p.count]);
    return dir_write_page(dir_state.current_page);
}

int dir_toggle_mark(int number) {
    if (number <= 0) return 0;
    dir_access a;
    if (a.rc) return a.rc;
    int slot = dir_goto(number);
    if (slot < 1 || slot > dir_state.page.count) return 0;
    uint8_t& m = dir_state.page.entry[slot - 1].mark;
    m = m == DIR_MARK_ON ? DIR_MARK_OFF : DIR_MARK_ON;
    return dir_write_page(dir_state.current_page);
}

int dir_set_all_marks(uint8_t mark) {
    dir_access a;
    if (a.rc) return a.rc;
    int pages = dir_page_count(), rc = 0;
    for (int p = 0; p < pages; ++p) {
        if (dir_read_page(p) != 0) continue;
        for (int i = 0; i < dir_state.page.count; ++i) dir_state.page.entry[i].mark = mark;
        if (int w = dir_write_page(p)) rc = w;
    }
    dir_read_page(dir_state.current_page);
    return rc;
}

int dir_find_name(const char* text) {
    dir_access a;
    if (a.rc) return 0;
    std::string t = upper_copy(text);
    int pages = dir_page_count();
    int p = dir_state.current_page, start = dir_state.search_pos;
    if (dir_read_page(p) != 0) return 0;
    for (;;) {
        for (int i = start; i < dir_state.page.count; ++i) {
            if (name_contains(dir_state.page.entry[i], t)) {
                dir_state.search_pos = int16_t(i + 1);
                return i + 1;
            }
        }
        if (++p >= pages || dir_read_page(p) != 0) return 0;
        dir_state.current_page = int16_t(p);
        start = 0;
    }
}

namespace {
// The date as year, month, day. Two-digit years below 80 are this century's, so 1-05-26
// comes after 12-31-89. A never-called entry (empty date) comes first.
std::string date_key(const dir_entry& e) {
    std::string d = e.date.str();
    if (d.empty()) return d;
    std::string yy = d.size() > 6 ? d.substr(6, 2) : "";
    bool digits = yy.size() == 2 && yy[0] >= '0' && yy[0] <= '9' && yy[1] >= '0' && yy[1] <= '9';
    return std::string(1, digits && yy < "80" ? '2' : '1') + yy + d.substr(0, 5);
}

int name_cmp(const dir_entry& a, const dir_entry& b) {
    return std::strcmp(a.name.c_str(), b.name.c_str());
}

// The orders of the sort menu: strictly "a before b", equal keys keep their file order.
bool sort_before(int order, const dir_entry& a, const dir_entry& b) {
    switch (order) {
        case 1:
            return name_cmp(a, b) < 0;
        case 2:
            return std::strcmp(a.phone.c_str(), b.phone.c_str()) < 0;
        case 3: {
            std::string ka = date_key(a), kb = date_key(b);
            return ka != kb ? ka < kb : name_cmp(a, b) < 0;
        }
        case 4:
            if (uint32_t(a.baud) != uint32_t(b.baud)) return uint32_t(a.baud) > uint32_t(b.baud);
            return name_cmp(a, b) < 0;
        case 5:
            if (a.calls != b.calls) return a.calls > b.calls;
            return name_cmp(a, b) < 0;
        case 6:
            if (a.elapsed != b.elapsed) return a.elapsed > b.elapsed;
            return name_cmp(a, b) < 0;
    }
    return false;
}

// Writes the sorted entries 16 a page to a new file beside the old one; the new file takes
// the old one's place only when it is whole, so a crash or a full disk loses nothing.
int write_sorted(const std::string& path, const std::vector<dir_entry>& all,
                 uint16_t first_reserved, uint16_t other_reserved) {
    file_replace r;
    int rc = file_replace_begin(r, path.c_str());
    size_t done = 0;
    for (int page = 0; rc == 0 && done < all.size(); ++page) {
        uint8_t raw[DIR_PAGE_BYTES] = {};
        size_t n = std::min<size_t>(DIR_PAGE_ENTRIES, all.size() - done);
        put16(raw, uint16_t(n));
        put16(raw + 2, page == 0 ? first_reserved : other_reserved);
        for (size_t i = 0; i < n; ++i)
            dir_entry_encode(all[done + i], raw + 4 + i * DIR_ENTRY_BYTES);
        done += n;
        rc = file_write(r.h, raw, DIR_PAGE_BYTES);
    }
    return rc ? rc : file_replace_commit(r);
}
}  // namespace

int dir_sort(int order) {
    if (order < 1 || order > 6) return EINVAL;
    dir_state.current_page = dir_state.current_slot = 0;
    dir_state.dialed_page = dir_state.dialed_slot = 0;
    bool kept = dir_state.open_flag;
    if (dir_state.handle != NO_FILE) file_close(dir_state.handle);
    dir_state.handle = NO_FILE;
    std::string path = path_now();
    int rc = file_open(path.c_str(), FILE_READ, &dir_state.handle);
    if (rc) {
        report_access(path.c_str());
        dir_state.open_flag = 0;
        return rc;
    }
    int pages = file_length() / DIR_PAGE_BYTES;
    std::vector<dir_entry> all;
    uint16_t first_reserved = 0, last_reserved = 0;
    for (int p = 0; p < pages && rc == 0; ++p) {
        rc = dir_read_page(p);  // a page that cannot be read stops the sort: nothing is lost
        if (rc) break;
        if (p == 0) first_reserved = dir_state.page.reserved;
        last_reserved = dir_state.page.reserved;
        for (int i = 0; i < dir_state.page.count; ++i) all.push_back(dir_state.page.entry[i]);
    }
    file_close(dir_state.handle);
    dir_state.handle = NO_FILE;
    if (rc) {
        report_and_wait("Cannot sort the Phone Directory, it is left as it was");
    } else if (!all.empty()) {
        std::stable_sort(all.begin(), all.end(), [order](const dir_entry& a, const dir_entry& b) {
            return sort_before(order, a, b);
        });
        rc = write_sorted(path, all, first_reserved, last_reserved);
        if (rc) report_and_wait("Cannot sort the Phone Directory, it is left as it was");
    }
    if (kept && file_open(path.c_str(), FILE_READ_WRITE, &dir_state.handle) != 0) {
        dir_state.handle = NO_FILE;
        dir_state.open_flag = 0;
    }
    dir_read_page(0);
    return rc;
}

int dir_update_after_connect() {
    int slot = dir_state.dialed_slot, page = dir_state.dialed_page;
    if (slot < 1 || slot > DIR_PAGE_ENTRIES) return EINVAL;
    dir_access a;
    if (a.rc) return a.rc;
    if (int rc = dir_read_page(page)) return rc;
    if (slot > dir_state.page.count) return EINVAL;
    dir_entry& e = dir_state.page.entry[slot - 1];
    char t[12];
    current_date_text(t);
    e.date = t;
    current_time_text(t);
    e.time = std::string_view(t, 5);
    e.calls = int16_t(e.calls + 1);
    int rc = dir_write_page(page);
    if (!a.opened_here && dir_state.current_page != page) dir_read_page(dir_state.current_page);
    return rc;
}

int dir_add_call_totals(int32_t minutes, int32_t sent, int32_t received) {
    int slot = dir_state.dialed_slot, page = dir_state.dialed_page;
    if (slot < 1 || slot > DIR_PAGE_ENTRIES) return EINVAL;
    dir_access a;
    if (a.rc) return a.rc;
    if (int rc = dir_read_page(page)) return rc;
    if (slot > dir_state.page.count) return EINVAL;
    dir_entry& e = dir_state.page.entry[slot - 1];
    e.elapsed += uint32_t(minutes);
    e.uploaded += uint32_t(sent);
    e.downloaded += uint32_t(received);
    e.mark = DIR_MARK_OFF;
    int rc = dir_write_page(page);
    if (!a.opened_here) dir_read_page(dir_state.current_page);
    return rc;
}

int dir_lookup_name(const char* text, int16_t* page, int16_t* slot) {
    dir_access a;
    if (a.rc) return a.rc;
    std::string t = upper_copy(text);
    int pages = dir_page_count();
    for (int p = 0; p < pages; ++p) {
        if (dir_read_page(p) != 0) continue;
        for (int i = 0; i < dir_state.page.count; ++i) {
            if (name_contains(dir_state.page.entry[i], t)) {
                *page = int16_t(p);
                *slot = int16_t(i + 1);
                return 0;
            }
        }
    }
    return ENOENT;
}
