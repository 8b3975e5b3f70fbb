// A program run with pipes for its standard input, output and error, for code that relays
// its bytes itself (the external transfer programs, whose stdin and stdout are the line).
#pragma once
#include <string>
#include <vector>

struct child_proc {
    int pid = -1;
    int in_fd = -1;   // the child's standard input (we write)
    int out_fd = -1;  // its standard output (we read)
    int err_fd = -1;  // its standard error (we read)
    int status = -1;  // exit status once ended: the code, or 128 + signal
};

// Starts argv[0] (looked up on PATH when it has no '/') in directory dir (nullptr: here).
// 0 ok; ENOENT when the program is not there or cannot be run, else the errno of the failure.
// The pipes are non-blocking and small, so what the child writes waits in it, not in them.
int child_start(const std::vector<std::string>& argv, const char* dir, child_proc* c);
// Reads what is there: bytes read, 0 at end of file (the descriptor is then closed and set
// to -1), -1 when nothing is there now.
int child_read(int& fd, void* buf, int size);
// Writes what the pipe takes now: bytes written (0 when full), -1 when the child closed it.
int child_write(int fd, const void* buf, int size);
void child_close_input(child_proc& c);
// Sleeps until the child's output (when want_read) or error output is readable, its input
// takes bytes (when want_write), extra_fd is readable (an eventfd: it is drained), or
// timeout_ms passes.
void child_wait(const child_proc& c, bool want_read, bool want_write, int extra_fd,
                int timeout_ms);
// True once the child has ended (c.status set).
bool child_ended(child_proc& c);
// Ends it: SIGTERM, then SIGKILL when it is still there after grace_ms; reaps it.
void child_stop(child_proc& c, int grace_ms);
void child_release(child_proc& c);  // closes the descriptors left; reaps an ended child
// A directory of its own: template ends in "XXXXXX", replaced in place. 0 ok, else errno.
int make_unique_dir(std::string& path_template);
// True when path names a regular file this process may execute.
bool is_executable_file(const std::string& path);
// The full path of a program found on PATH ("" when none).
std::string find_on_path(const std::string& name);
// Moves a file to a name that is free: never replaces one there (EEXIST then). 0 ok, else
// errno (EXDEV across file systems).
int move_no_replace(const std::string& from, const std::string& to);
// True when both files hold the same bytes.
bool same_content(const std::string& a, const std::string& b);
