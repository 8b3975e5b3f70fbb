// Drives the real vxcomm as a user would: in a detached tmux session with an 80x25 pane on a
// tmux server of its own, typing keys with send-keys and reading the screen with capture-pane.
#pragma once
#include <netinet/in.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at the end.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};

std::string shell_quote(std::string_view s);
std::string read_file(const std::string& path);  // "" when missing
bool write_file(const std::string& path, std::string_view data, bool executable = false);
bool file_exists(const std::string& path);

// The shell command that starts build/vxcomm with VXPATH and the arguments given; extra_env
// ("NAME=value ...", already quoted) goes into its environment too.
std::string vxcomm_command(const std::string& vxpath, const std::vector<std::string>& args,
                           const std::string& extra_env = "");

class tmux_session {
  public:
    tmux_session();   // a socket name of its own; nothing runs yet
    ~tmux_session();  // kills the server and whatever still runs in it
    tmux_session(const tmux_session&) = delete;
    tmux_session& operator=(const tmux_session&) = delete;

    // Runs a shell command line in a new pane of width x height, in a fresh directory; false
    // when tmux failed.
    bool start(const std::string& command, int width = 80, int height = 25);

    // The directory the pane starts in (the program's start directory).
    const std::string& start_dir() const { return conf_dir_.path(); }

    void type(std::string_view text);                  // bytes as typed (send-keys -l)
    void keys(const std::vector<std::string>& names);  // tmux key names: Enter, C-c, F1
    void paste_file(const std::string& path);          // the file's bytes as a paste
    void resize(int width, int height);

    std::string capture();                  // the pane's text, rows joined by '\n'
    std::string capture_with_attributes();  // the same with the SGR sequences of the cells
    // Polls the pane until pred holds or timeout_ms passes; false on timeout.
    bool wait_until(const std::function<bool(const std::string&)>& pred, int timeout_ms = 15000);
    bool wait_for(std::string_view text, int timeout_ms = 15000);
    // The pane's cursor: 1-based column and row, and whether it is shown.
    bool cursor(int& col, int& row, bool& visible);
    bool pane_dead();
    int pane_exit_status();  // valid once pane_dead()
    bool wait_dead(int timeout_ms = 15000);
    int pane_pid();
    // The process ids of the pane's descendants whose command name is name.
    std::vector<int> find_processes(const std::string& name);

    // The last capture, for failure messages.
    const std::string& last_screen() const { return last_; }

  private:
    int tmux(const std::string& args, std::string* out = nullptr);
    std::string socket_, session_;
    temp_dir conf_dir_;
    bool started_ = false;
    std::string last_;
};

// Start-up opens the phone directory; Esc there leads to the online terminal. False when the
// directory did not show or did not close.
bool leave_phone_directory(tmux_session& t, int timeout_ms = 20000);

// A TCP socket bound to a free port on 127.0.0.1 (the port in *port); listening with the given
// backlog, or only bound when backlog < 0 (a port nothing listens on once it is closed).
int loopback_socket(int* port, int backlog);
// The address of a port on 127.0.0.1, to connect to.
struct sockaddr_in loopback_address(int port);
