// Running script files: finding them, nesting, chaining, repeating, and the line rules.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "config/settings.h"
#include "dos/files.h"
#include "phonedir/dialing.h"
#include "platform/screen.h"
#include "screen/statusline.h"
#include "screen/popup.h"
#include "screen/keyboard.h"
#include "screen/editor.h"
#include "screen/sound.h"
#include "screen/textutil.h"
#include "script/script.h"

// Starts script files and drives them line by line. run_script counts the nesting depth,
// open_and_run finds the file, and run_open hands it to interpret_script, again from the top for
// as long as a restart is flagged. Each line is expanded, split and passed to script_command,
// after which flags decide whether to go on. script_env is shared by every nesting level, so an
// inner script overwrites line and tokens; the file and the CASE state belong to one script and
// live in its script_ctx.
script_env_t script_env;
script_links_t script_links;

namespace {
// DOS asked for its largest free block; here an allocation of that size either works or not.
bool memory_free(size_t bytes) {
    void* p = std::malloc(bytes);
    std::free(p);
    return p != nullptr;
}

bool quitting() { return script_links.quit_requested && *script_links.quit_requested; }

void say(const char* text) { cputs(text); }

void upper(char* s) {
    for (; *s; ++s) *s = char(std::toupper(uint8_t(*s)));
}

// Runs at depth 0 only, so a nested script keeps its caller's echo, screen and WHEN settings.
// Variables are left alone, which lets a chained script read those of the one before it.
void fresh_start() {
    script_env.echo = 0;
    script_env.screen = 1;
    for (auto& w : script_env.when_table) w = when_entry{};
    script_env.when_index = 0;
}

FILE* open_script(script_ctx& ctx) {
    char path[4096];
    script_locate(ctx.name.c_str(), path, sizeof path);
    ctx.path = path;
    return stream_open(path, "r");
}

// Runs one opened script to its end, its CYCLE restarts included.
void run_open(script_ctx& ctx) {
    // Zeroed once per run and not per pass, since script_cycle counts the passes here.
    ctx.cycle_count = 0;
    for (;;) {
        script_env.restart = 0;
        // Echo as this pass began, so that a repeat starts with the same setting even if the
        // script changes it.
        int16_t echo = script_env.echo;
        interpret_script(ctx);
        if (script_env.cancel) {
            script_env.restart = 0;
            cprintf("\n\n%s script canceled.\n\n", ctx.name.c_str());
        }
        if (!script_env.restart) break;
        std::fclose(ctx.file);
        ctx.file = stream_open(ctx.path.c_str(), "r");
        script_env.echo = echo;
        if (!ctx.file) break;
    }
    if (ctx.file) std::fclose(ctx.file);
    ctx.file = nullptr;
    if (script_env.echo) cprintf("\n%s finished.\n\n", ctx.name.c_str());
}

// Opens the script, asking for another name while it cannot be found.
void open_and_run(script_ctx& ctx) {
    for (;;) {
        char name[82];
        copy_bounded(name, ctx.name.c_str(), sizeof name);
        upper(name);
        ctx.name = name;
        ctx.file = open_script(ctx);
        if (ctx.file) return run_open(ctx);
        cprintf("\n\nCannot locate %s.  Continue? ", ctx.name.c_str());
        if (ask_key_yes_no() != 'Y') {
            say("\nScript processing terminated.\n");
            return;
        }
        say("\nEnter the script name: ");
        char edit[42];
        copy_bounded(edit, ctx.name.c_str(), sizeof edit);
        edit_line(edit, 40, 0);
        ctx.name = edit;
    }
}
}  // namespace

void script_locate(const char* name, char* out, int size) {
    char file[512];
    copy_bounded(file, name, sizeof file);
    if (!std::strchr(file, '.')) std::strncat(file, ".SCR", sizeof file - std::strlen(file) - 1);
    // A DOS drive or directory in the name, or an absolute path, is taken as it stands.
    bool own_dir = std::strchr(file, '\\') || std::strchr(file, '/') ||
                   (file[0] && std::strchr(file + 1, ':'));
    char joined[4096];
    if (own_dir || settings.SP.empty())
        copy_bounded(joined, file, sizeof joined);
    else
        join_path(joined, sizeof joined, settings.SP.c_str(), file);
    resolve_path(joined, out, size);
}

// A refusal also raises the quit flag, so outer scripts stop too: their interpret_script sees
// quitting() after the command that led here.
int check_script_resources() {
    const char* what = nullptr;
    if (free_handles() < 3)
        what = "\nNot enough File Handles";
    else if (!memory_free(15 * 1024))
        what = "\nNot enough memory";
    if (!what) return 0;
    say(what);
    say(" left to execute another script.\n\n");
    alarm(script_env.depth);
    if (script_links.quit_requested) *script_links.quit_requested = 1;
    script_env.online_wait = 0;
    return 1;
}

// Chained scripts run in this loop and not by recursion, so a chain of any length stays at one
// depth. Depth goes up and down once per round, in the refused case as well, which keeps the test
// for 0 at the end true for the outermost call alone.
void run_script(const char* name) {
    if (!memory_free(20 * 1024)) fatal_no_memory();
    script_ctx ctx;
    ctx.name = name;
    for (;;) {
        ctx.chain = "";
        if (!quitting() && !check_script_resources()) {
            if (script_env.depth == 0) fresh_start();
            ++script_env.depth;
            open_and_run(ctx);
        } else {
            ++script_env.depth;
        }
        --script_env.depth;
        if (ctx.chain.empty()) break;
        script_ctx next;
        next.name = ctx.chain.c_str();
        ctx = next;
    }
    // Variables outlive nested and chained scripts and are cleared only when the outermost run
    // ends.
    if (script_env.depth == 0) {
        popup_close_all();
        script_free_variables();
        std::memset(script_env.line, 0, sizeof script_env.line);
        std::memset(script_env.tokens, 0, sizeof script_env.tokens);
    }
}

// buf needs SCRIPT_LINE_MAX + 1 bytes. An empty line gives 0, not -1, and a last line without a
// newline is still returned. A line of 400 characters comes back as 379 and then 21.
int script_read_line(FILE* f, char* buf) {
    int n = 0;
    int c = EOF;
    while (n < SCRIPT_LINE_MAX && (c = std::fgetc(f)) != EOF && c != '\n') buf[n++] = char(c);
    if (n == 0 && c == EOF) return -1;
    buf[n] = 0;
    if (n > 0 && buf[n - 1] == '\r') buf[--n] = 0;  // DOS line ends
    return n;
}

// Returns 1 for Escape. Another control character lifts the count to 32001, which ends a GETLN
// wait and makes script_cycle refuse any count up to 32002.
int poll_script_keys(int16_t& cycle_count) {
    key_string k;
    get_key(k);
    if (k.empty() || key_is_extended(k)) return 0;
    uint8_t c = uint8_t(k.buf[0]);
    if (c == 27) return 1;
    if (c < 27) cycle_count = 32001;
    return 0;
}

// Leaves the file just after the END line, or at its end if there is none. Lines are compared
// without expansion. While connection_name stays empty, %NAME expands to nothing.
void skip_to_end(script_ctx& ctx) {
    connection_name = "";
    char buf[SCRIPT_LINE_BUF];
    while (script_read_line(ctx.file, buf) >= 0) {
        strip_blanks(buf);
        if (strcasecmp(buf, "END") == 0) return;
    }
}

namespace {
void echo_line() {
    if (script_env.echo) cprintf("\n{ %s }\n", script_env.line);
}
}  // namespace

void interpret_script(script_ctx& ctx) {
    script_env.cancel = 0;
    ctx.in_case = ctx.branch_active = ctx.branch_matched = 0;
    ctx.end = 0;
    for (;;) {
        if (std::feof(ctx.file)) return;
        if (poll_script_keys(ctx.cycle_count)) script_env.cancel = 1;
        if (script_env.cancel) return;
        if (script_read_line(ctx.file, script_env.line) < 0) return;
        if (script_links.status_poll) {
            status_redraw_all();
            script_links.status_poll(0);
        }
        // Tested before expansion, so a semicolon that comes out of a variable does not make a
        // comment line.
        if (script_env.line[0] == ';') continue;
        expand_references(script_env.line);
        split_tokens(script_env.line, script_env.tokens);
        char* cmd = script_env.tokens[0];
        if (!cmd[0] || cmd[0] == ' ') continue;
        upper(cmd);
        // Comes before the CASE filter, otherwise an inactive branch would swallow the ESAC that
        // ends the block.
        if (std::strcmp(cmd, "ESAC") == 0) {
            echo_line();
            ctx.in_case = ctx.branch_active = ctx.branch_matched = 0;
            continue;
        }
        if (ctx.in_case) {
            if (case_selector(cmd)) {
                // A selector closes the branch before it. Later selectors are tested even after a
                // match, so with the subject abc both "= abc" and "~ b" run, and "?" then does
                // not.
                ctx.branch_active = 0;
                if (case_test(ctx, cmd, script_env.tokens[1])) {
                    ctx.branch_active = 1;
                    if (std::strcmp(cmd, "?") != 0) ctx.branch_matched = 1;
                }
                echo_line();
                continue;
            }
            if (!ctx.branch_active) continue;
        }
        echo_line();
        script_command(ctx);
        // A cancel or quit flag left set by a nested script stops this level as well.
        if (ctx.end || script_env.restart || script_env.cancel || quitting()) return;
    }
}

void execute_script_command() {
    char name[42] = {};
    bool chosen = false;
    {
        popup_scope w(33, 4, 77, 10, "Execute Script");
        for (;;) {
            gotoxy(1, 3);
            clreol();
            cputs(" Enter Filename: ");
            name[0] = 0;
            // An empty name or a nonzero return leaves without running a script.
            if (edit_field(name, 40, 0) || !name[0]) break;
            strip_blanks(name);
            if (!name[0]) break;
            if (!std::strchr(name, '.'))
                std::strncat(name, ".SCR", sizeof name - std::strlen(name) - 1);
            char path[4096];
            script_locate(name, path, sizeof path);
            if (file_exists(path)) {
                chosen = true;
                break;
            }
            beep(alarm_tone, 100);
        }
    }
    if (!chosen) return;
    popup_close_all();
    run_script(name);
}
