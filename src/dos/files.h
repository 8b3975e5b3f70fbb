// The thin layer over POSIX that every part uses for files, directories, the clock texts and
// the one form of file-error report. Names read from DOS-era files or typed by the user may
// use "\" as the separator; a name is looked up exactly first, then case-insensitively.
#pragma once
#include <cstdint>
#include <cstdio>

using file_handle = int;

constexpr int FILE_READ = 0, FILE_READ_WRITE = 2, FILE_READ_DENY_WRITE = 0x20;

int file_open(const char* path, int mode, file_handle* h);  // 0 ok
int file_create(const char* path, file_handle* h);           // cleans the last component
int file_read(file_handle h, void* buf, uint16_t* count);    // count in/out
int file_write(file_handle h, const void* buf, uint16_t count);
int file_close(file_handle h);
int file_seek(file_handle h, int32_t offset, int origin, int32_t* pos);
int file_size(file_handle h, int32_t* size);
int file_get_time(file_handle h, uint32_t* dos_date_time);  // date high word, time low
int file_set_time(file_handle h, uint32_t dos_date_time);
int file_exists(const char* path);
int read_line(char* buf, int size, FILE* stream);  // length or -1 at end of file

// Resolves a user or DOS-style name to a Linux path: "\" -> "/", exact match first, then a
// case-insensitive match of each component. Returns the path to use.
void resolve_path(const char* name, char* out, int size);

int change_dir(const char* path);  // 1 ok, 0 failed (the old directory stays current)
void prog_path(const char* name, char* out, int size);
int32_t disk_free_k(const char* path);

struct find_result {
    char name[256];
    char attr;  // '\\' directory, 'h' hidden, 'r' read-only, ' ' otherwise
    int32_t size;
    uint16_t date, time;  // DOS packed
};
int find_first(const char* pattern, find_result* r);  // 0 found
int find_next(find_result* r);
bool wildcard_match(const char* pattern, const char* name);  // DOS rules, case-insensitive
void show_current_dir();

// Clock and texts.
void time_text(int h, int m, int s, char out[12]);  // "%2d:%02d.%02d" or "   %2d.%02d"
void current_time_text(char out[12]);                // hour 0 shown as 24
void current_date_text(char out[12]);                // "%2d-%02d-%02d" month-day-year
void elapsed_text(const char* start, char out[12]);
int minutes_between(const char* start, const char* end);
void rate_of(int32_t bytes, int32_t line_speed, int32_t* cps, int32_t* efficiency);

// Error reports.
void report_error(const char* text);  // "\n ERROR: %s.\n"
void report_cannot(const char* action);
void report_access(const char* path);
void report_and_wait(const char* text);
void report_access_result(const char* path);

// String helpers.
int list_separator(const char* s);
void str_insert(char* s, int size, const char* text, int pos1);
void str_delete(char* s, int pos1, int count);
int str_find(const char* hay, const char* needle, bool ignore_case);
void str_ltrim(char* s);
void str_substr(char* dst, int size, const char* src, int pos1, int len);
