// Simplest working forms of window and file helpers the transfer engine calls that have no
// definition yet in this branch. The window and file layers replace every one of them; this
// file is dropped when they land.
// glibc's fcntl.h has a struct of the same name as the program's file handle type.
#define file_handle linux_file_handle
#include <fcntl.h>
#undef file_handle
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "dos/files.h"
#include "platform/events.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "screen/windows.h"
#include "serial/timing.h"

// Stacks popup windows over a saved screen, drains keys, sounds alarms that a key ends, and wraps
// POSIX file calls in functions that mostly return 0 or an errno value. Popups share popup_stack
// and must be closed in reverse order of opening. Both alarms are built on tone_pair, and paths go
// through resolve_path before they reach the system.
void popup_open(int left, int top, int right, int bottom, const char* title) {
    if (popup_stack.depth >= POPUP_SLOTS) return;
    popup& p = popup_stack.slot[popup_stack.depth++];
    // The slot owns this copy of the whole screen until popup_close frees it.
    p.saved = new uint8_t[SCREEN_BYTES];
    std::memcpy(p.saved, video_mem, SCREEN_BYTES);
    text_info ti;
    // Window, attribute and cursor are read before window() below changes them.
    gettextinfo(&ti);
    p.prev_window[0] = uint8_t(ti.left);
    p.prev_window[1] = uint8_t(ti.top);
    p.prev_window[2] = uint8_t(ti.right);
    p.prev_window[3] = uint8_t(ti.bottom);
    p.prev_background = ti.attr;
    p.cursor_x = int16_t(ti.curx);
    p.cursor_y = int16_t(ti.cury);
    uint8_t a = current_attr();
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            // Later tests override earlier ones: a corner is on both a row and a column edge, so
            // the corner tests must come last.
            uint8_t ch = ' ';
            if (r == top || r == bottom) ch = 0xCD;
            if (c == left || c == right) ch = 0xBA;
            if (r == top && c == left) ch = 0xC9;
            if (r == top && c == right) ch = 0xBB;
            if (r == bottom && c == left) ch = 0xC8;
            if (r == bottom && c == right) ch = 0xBC;
            cell_write(c, r, ch, a);
        }
    if (title && *title) {
        int len = int(std::strlen(title));
        // Centres the title: columns 10 to 49 and 6 characters give 10 + 34 / 2 = 27.
        int c = left + (right - left + 1 - len) / 2;
        for (int i = 0; i < len; ++i) cell_write(c + i, top, uint8_t(title[i]), a);
    }
    // The window excludes the frame, so clrscr leaves the border standing.
    window(left + 1, top + 1, right - 1, bottom - 1);
    clrscr();
}

void popup_close() {
    if (popup_stack.depth <= 0) return;
    popup& p = popup_stack.slot[--popup_stack.depth];
    std::memcpy(video_mem, p.saved, SCREEN_BYTES);
    delete[] p.saved;
    p.saved = nullptr;
    // The window comes back before the cursor, because gotoxy counts from the window's corner.
    window(p.prev_window[0], p.prev_window[1], p.prev_window[2], p.prev_window[3]);
    textattr(p.prev_background);
    gotoxy(p.cursor_x, p.cursor_y);
    ++screen_generation;
}

// With ms at 0 or below this drains the waiting keys once; otherwise it repeats until no key is
// waiting after a pause of ms, which also catches a key still repeating.
void flush_keys(int ms) {
    for (;;) {
        while (key_ready()) {
            key_string k;
            get_key(k);
        }
        if (ms <= 0) return;
        delay_ms(ms);
        if (!key_ready()) return;
    }
}

namespace {
// One pair of alarm tones; true when a key ended it.
bool tone_pair() {
    // The second tone is two and a half times the first, 400 giving 1000. Quiet mode skips the
    // sound but keeps the delays, so an alarm lasts as long either way.
    int f = alarm_tone;
    if (!quiet_mode) speaker_on(f);
    delay_ms(30);
    if (!quiet_mode) speaker_on(2 * f + f / 2);
    delay_ms(30);
    speaker_off();
    if (key_ready()) {
        key_string k;
        get_key(k);
        return true;
    }
    return false;
}
}  // namespace

// At script depth 0 this sounds until a key is pressed; inside a script it gives up after 101
// pairs, about 6 seconds, so an unattended script goes on.
void alarm(int script_depth) {
    for (int n = 0; script_depth == 0 || n < 101; ++n) {
        if (tone_pair()) return;
        events_wait(0);
    }
}

// A pair takes about 60 ms: 0 means 75 pairs or 4.5 s, and 2 means 30 pairs or 1.8 s. Returns true
// when a key cut it short.
bool alarm_short(int n) {
    int pairs = n == 0 ? 75 : n * 15;
    for (int i = 0; i < pairs; ++i)
        if (tone_pair()) return true;
    return false;
}

int file_open(const char* path, int mode, file_handle* h) {
    char real[1024];
    resolve_path(path, real, sizeof real);
    // Only the low two bits of mode count, and anything but read-write opens read-only.
    int flags = (mode & 3) == FILE_READ_WRITE ? O_RDWR : O_RDONLY;
    int fd = ::open(real, flags | O_CLOEXEC);
    if (fd < 0) return errno ? errno : 1;
    struct stat st;
    // A read-only open succeeds on a directory, so it has to be turned away here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return EISDIR;
    }
    *h = fd;
    return 0;
}

// Empties an existing file of that name, so a caller that wants to keep it must check first.
// Characters outside '!' to 'z' in the last path component become '_': "My File~.txt" is created
// as "My_File_.txt", so the name on disk can differ from the one passed.
int file_create(const char* path, file_handle* h) {
    char real[1024];
    resolve_path(path, real, sizeof real);
    char* base = std::strrchr(real, '/');
    for (char* p = base ? base + 1 : real; *p; ++p)
        if (*p < '!' || *p > 'z') *p = '_';
    int fd = ::open(real, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno ? errno : 1;
    *h = fd;
    return 0;
}

// On entry count is the number of bytes wanted, on return the number read, even after an error.
// Short reads are continued, so a smaller count with result 0 means end of file.
int file_read(file_handle h, void* buf, uint16_t* count) {
    size_t want = *count, got = 0;
    while (got < want) {
        ssize_t r = ::read(h, static_cast<uint8_t*>(buf) + got, want - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            *count = uint16_t(got);
            return errno;
        }
        if (r == 0) break;
        got += size_t(r);
    }
    *count = uint16_t(got);
    return 0;
}

int file_write(file_handle h, const void* buf, uint16_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t r = ::write(h, static_cast<const uint8_t*>(buf) + done, count - done);
        if (r < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so it is reported as a full disk instead of looping
        // forever.
        if (r <= 0) return r < 0 ? errno : ENOSPC;
        done += size_t(r);
    }
    return 0;
}

int file_close(file_handle h) { return ::close(h) == 0 ? 0 : errno; }

// Sizes above 2 GiB are capped at 0x7FFFFFFF; on failure size is left untouched.
int file_size(file_handle h, int32_t* size) {
    struct stat st;
    if (fstat(h, &st) != 0) return errno;
    *size = st.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(st.st_size);
    return 0;
}

int file_get_time(file_handle h, uint32_t* dos_date_time) {
    struct stat st;
    if (fstat(h, &st) != 0) return errno;
    struct tm tm;
    localtime_r(&st.st_mtime, &tm);
    int year = tm.tm_year + 1900 - 1980;
    if (year < 0) year = 0;
    // Year since 1980, month and day are packed in 7, 4 and 5 bits: 15 March 2024 is 44, 3, 15, or
    // 22639. Seconds are halved below to fit 5 bits, so odd ones lose one.
    uint32_t date = uint32_t(year << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    uint32_t tim = uint32_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    *dos_date_time = date << 16 | tim;
    return 0;
}

// Reverses the packing of file_get_time. Zero is not rejected: month 0 and day 0 normalise to 30
// November 1979, so a caller with no known time must skip the call.
int file_set_time(file_handle h, uint32_t dos_date_time) {
    struct tm tm {};
    uint32_t date = dos_date_time >> 16, tim = dos_date_time & 0xFFFF;
    tm.tm_year = int((date >> 9) + 80);
    tm.tm_mon = int(((date >> 5) & 15) - 1);
    tm.tm_mday = int(date & 31);
    tm.tm_hour = int(tim >> 11);
    tm.tm_min = int((tim >> 5) & 63);
    tm.tm_sec = int((tim & 31) * 2);
    // Lets mktime work out whether daylight saving applied on that date.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (t == time_t(-1)) return EINVAL;
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    return futimens(h, ts) == 0 ? 0 : errno;
}

// A directory counts as existing too, and a path that cannot be examined for whatever reason reads
// as 0.
int file_exists(const char* path) {
    char real[1024];
    resolve_path(path, real, sizeof real);
    struct stat st;
    return stat(real, &st) == 0 ? 1 : 0;
}
