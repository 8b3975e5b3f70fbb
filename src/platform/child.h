// Running another program while this one waits: the child gets the host terminal (its own
// process group in the foreground, so Ctrl-C reaches it and not us) and the signals as a shell
// would give them; the caller hands the screen over and takes it back around the run.
#pragma once
#include <string>
#include <utility>
#include <vector>

enum child_failure {
    CHILD_STARTED = 0,    // it ran (whatever its exit status)
    CHILD_NOT_FOUND = 1,  // no such program, or not one that can be run
    CHILD_NO_MEMORY = 2,  // the system could not make the process
    CHILD_OTHER = 3,
};

struct child_request {
    std::vector<std::string> argv;  // argv[0] is looked up in PATH unless it has a "/"
    std::vector<std::pair<std::string, std::string>> env;  // set for the child only
    int stdio_fd = -1;  // >= 0: the child's standard input and output (a line); else ours
};

// Starts the program and waits for it. Returns its exit status (128 + the signal's number when
// a signal ended it), or -1 when it could not be started; failure says why.
int child_run(const child_request& req, child_failure& failure);

// The shell for commands and interactive use: $SHELL, else /bin/sh.
std::string user_shell();
// Replaces this program by the one at path (the door loader), argv[0] included as given.
// Returns only on failure (errno set).
int exec_replace(const std::string& path, const std::vector<std::string>& argv,
                 const std::vector<std::pair<std::string, std::string>>& env);
// Sets close-on-exec again on a descriptor a failed exec was to hand over.
void close_across_exec(int fd);
// This program's own file (/proc/self/exe); "" when it cannot be read.
std::string self_exe_path();
