// The thin layer over POSIX that every part uses for files, directories, the clock texts and
// the one form of file-error report. Names read from DOS-era files or typed by the user may
// use "\" as the separator; a name is looked up exactly first, then case-insensitively.
// Paths are never upper-cased: Linux names are case-sensitive.
//
// Every operation returns 0 for success and a nonzero status (the errno value) for failure,
// and delivers its values through out-parameters, unless its comment says otherwise.
//
// Layer: dos, beside config above platform. It includes platform only; a file error is
// reported in the program's form, and the wait for a key after it lives with the prompts
// (screen/popup.h).
#pragma once
#include <cstdint>
#include <cstdio>

#include "dos/program_dir.h"

using file_handle = int;

constexpr int FILE_READ = 0, FILE_WRITE = 1, FILE_READ_WRITE = 2, FILE_READ_DENY_WRITE = 0x20;
constexpr file_handle NO_FILE = -1;

int file_open(const char* path, int mode, file_handle* h);  // 0 ok
int file_create(const char* path, file_handle* h);          // cleans the last component
// Files that arrive from far away. file_new_path gives the one path such a file is checked,
// made and removed under: the directories as resolve_path finds them, the name cleaned as
// file_create cleans it, its case kept. path_taken sees any entry of that name, a dangling
// symbolic link or a directory too. file_create_new makes the file only where nothing is:
// never through a symbolic link, never over an existing entry (EEXIST), unless replace asks
// to remove the file first.
void file_new_path(const char* path, char* out, int size);
int path_taken(const char* path);  // 1 or 0
int file_create_new(const char* path, bool replace, file_handle* h);
int file_read(file_handle h, void* buf, uint16_t* count);  // count in/out
// A short write (a full disk) is a failure here, so that callers never take lost data for
// written data.
int file_write(file_handle h, const void* buf, uint16_t count);
int file_close(file_handle h);
int file_seek(file_handle h, int32_t offset, int origin, int32_t* pos);  // origin 0, 1, 2
int file_size(file_handle h, int32_t* size);    // leaves the position at the start
int file_size64(file_handle h, int64_t* size);  // the same, for files of 2 GiB and more
int file_truncate(file_handle h, int64_t size);
int file_get_time(file_handle h, uint32_t* dos_date_time);  // date high word, time low
int file_set_time(file_handle h, uint32_t dos_date_time);   // 0 does nothing
// Seconds since 1970 (local time) of a DOS date and time.
int64_t dos_time_to_unix(uint32_t dos_date_time);
int file_exists(const char* path);  // 1 when a file (not a directory) can be opened for reading
int read_line(char* buf, int size, FILE* stream);  // length or -1 at end of file

// Buffered streams (for read_line and text files), found by the same name rules.
FILE* stream_open(const char* path, const char* mode);

// Names.
int file_delete(const char* path);
int file_rename(const char* from, const char* to);
int make_dir(const char* path);
int dir_exists(const char* path);  // 1 or 0

// Writing a file whole without risking the old one: the new content goes to a file beside
// it, which takes the old one's place only once every byte is on the disk. On any failure
// the old file stays as it was.
struct file_replace {
    file_handle h = NO_FILE;
    char target[4096] = {};
    char temp[4096] = {};
    file_replace() = default;
    file_replace(const file_replace&) = delete;
    file_replace& operator=(const file_replace&) = delete;
    ~file_replace();  // an uncommitted replacement is thrown away
};
int file_replace_begin(file_replace& r, const char* path);
int file_replace_commit(file_replace& r);  // sync, close, rename over the old file

// Closes a handle when it goes out of scope.
struct file_guard {
    file_handle h = NO_FILE;
    file_guard() = default;
    explicit file_guard(file_handle fh) : h(fh) {}
    file_guard(const file_guard&) = delete;
    file_guard& operator=(const file_guard&) = delete;
    ~file_guard() {
        if (h != NO_FILE) file_close(h);
    }
    file_handle release() {
        file_handle r = h;
        h = NO_FILE;
        return r;
    }
};

// Resolves a user or DOS-style name to a Linux path: "\" -> "/", exact match first, then a
// case-insensitive match of each component. Returns the path to use.
void resolve_path(const char* name, char* out, int size);

// 1 ok, 0 failed (the old directory stays current). An empty path succeeds at once; a DOS
// drive prefix ("C:") names nothing on Linux and is dropped when the path does not exist as
// written ("C:" alone is the root).
int change_dir(const char* path);
void prog_path(const char* name, char* out, int size);  // program_dir "/" name
// The user's own program directory when VXPATH is not set: $XDG_CONFIG_HOME/vxcomm, else
// ~/.config/vxcomm ("" when neither HOME nor XDG_CONFIG_HOME is set).
void user_program_dir(char* out, int size);
int make_dirs(const char* path);          // mkdir -p: 0 when the directory is there after
int same_dir(const char* a, const char* b);  // 1 when both name the same existing directory
int32_t disk_free_k(const char* path);  // thousands of free bytes where path lies; -1 failed
int free_handles();                     // file descriptors this process may still open

struct find_result {
    char name[256];
    char attr;  // '\\' directory, 's' special file, 'h' hidden, 'r' read-only, ' ' otherwise
    int32_t size;
    uint16_t date, time;  // DOS packed
};
// A search of one directory: "dir/pattern" or a pattern alone. Names come in byte order;
// dot files (hidden) and directories are included.
int find_first(const char* pattern, find_result* r);         // 0 found
int find_next(find_result* r);                               // 0 found; nonzero at the end
bool wildcard_match(const char* pattern, const char* name);  // DOS rules, case-insensitive
void show_current_dir();

// Clock and texts.
void time_text(int h, int m, int s, char out[12]);  // "%2d:%02d.%02d" or "   %2d.%02d"
void current_time_text(char out[12]);               // hour 0 shown as 24
// "%2d-%02d-%02d" month-day-year. The year has two digits, so the text always fits the
// 8-character date fields of the phone directory.
void date_text(int month, int day, int year, char out[12]);
void current_date_text(char out[12]);
extern int32_t date_override;  // yyyymmdd used instead of today's date (tests); 0 = today
// Hours, minutes and seconds of a time text in either form (0 where it holds no digits).
void time_text_parse(const char* text, int* h, int* m, int* s);
void elapsed_text(const char* start, char out[12]);  // also remembered for rate_of
extern char elapsed_last[12];
int minutes_between(const char* start, const char* end);
// cps and efficiency (percent of 10 bits a byte at line_speed) over the last elapsed text.
void rate_of(int32_t bytes, int32_t line_speed, int32_t* cps, int32_t* efficiency);

// Error reports.
void report_error(const char* text);  // "\n ERROR: %s.\n"
void report_cannot(const char* action);
void report_access(const char* path);  // the path as given
// The transfer result that report_access_result sets to 3 (read by the transfer layer).
extern int16_t xfer_result_code;
void report_access_result(const char* path);

// String helpers. Positions given as pos1 are 1-based.
int list_separator(const char* s);  // first ';', else ' ', else ','; -1 when none
void str_insert(char* s, int size, const char* text, int pos1);
void str_delete(char* s, int pos1, int count);
int str_find(const char* hay, const char* needle, bool ignore_case);  // 0-based, -1 absent
void str_ltrim(char* s);
void str_substr(char* dst, int size, const char* src, int pos1, int len);
