// The script language: finding and running script files (nested, chained, repeated), reading
// each line, expanding its variable references, splitting it into tokens, the 30 variables,
// CASE blocks and the commands.
//
// Layer: script, one of the components above screen; it includes the layers below and no
// other component. What it needs of core comes through script_links.
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/fixed_text.h"
#include "platform/keys.h"

constexpr int SCRIPT_LINE_MAX = 379;    // characters of a line as read
constexpr int SCRIPT_EXPAND_MAX = 255;  // expansion stops short of 256 characters
constexpr int SCRIPT_LINE_BUF = 512;
constexpr int SCRIPT_TOKENS = 20;
constexpr int SCRIPT_TOKEN_MAX = 94;
constexpr int SCRIPT_VARS = 30;
constexpr int SCRIPT_VAR_SIZE = 84;  // 83 characters with the enclosing quotes
constexpr int WHEN_ENTRIES = 6;

struct when_entry {
    fixed_text<32> pattern;  // at most 30 characters
    fixed_text<32> reply;    // '|' already a carriage return; in use while not empty
    int16_t length = 0;
};

struct script_env_t {
    char line[SCRIPT_LINE_BUF] = {};
    char tokens[SCRIPT_TOKENS][96] = {};
    char vars[SCRIPT_VARS][SCRIPT_VAR_SIZE] = {};
    int16_t depth = 0;
    int16_t echo = 0;
    int16_t screen = 1;
    int16_t fail = 0;
    int16_t cancel = 0;
    int16_t restart = 0;
    int16_t online_wait = 0;
    when_entry when_table[WHEN_ENTRIES];
    int16_t when_index = 0;
    uint8_t fg = 7, bg = 0;  // SETCOLOR's colours
};
extern script_env_t script_env;

struct script_ctx {
    fixed_text<82> name;
    fixed_text<82> path;
    FILE* file = nullptr;
    int16_t cycle_count = 0;
    fixed_text<78> chain;
    fixed_text<128> case_subject;
    int16_t in_case = 0;
    int16_t branch_active = 0;
    int16_t branch_matched = 0;
    int16_t end = 0;  // a command ended this script (QUIT, CHAIN, an error, ...)
};

// What the script runner needs from the program around it, installed by the core at start-up
// (the script folder sits below the core). Each may stay nullptr: the runner then does
// without it.
struct script_links_t {
    int16_t* quit_requested = nullptr;
    void (*status_poll)(int activity) = nullptr;
    void (*process_key)(const key_string& k) = nullptr;  // a key as the online terminal takes it
    bool (*main_tick)(int drain) = nullptr;              // one pass of the main loop
    void (*clear_screen)() = nullptr;                    // CLEAR: the online screen, status line
    void (*shell)(const char* command) = nullptr;        // SHELL
    int (*spawn)(char* const argv[]) = nullptr;          // SPAWN: the exit code, -1 cannot run
    const char* (*start_dir)() = nullptr;                // the directory the program started in
    int16_t* half_duplex = nullptr;   // DUPLEX
    int16_t* split_screen = nullptr;  // SPLIT
};
extern script_links_t script_links;

// The runner.
void run_script(const char* name);
void interpret_script(script_ctx& ctx);
void execute_script_command();                              // Alt-3
void script_locate(const char* name, char* out, int size);  // SP, the name, ".SCR"
int check_script_resources();                               // 1: the script must not start
int poll_script_keys(int16_t& cycle_count);
void skip_to_end(script_ctx& ctx);
// One line from the file: at most SCRIPT_LINE_MAX characters, the line end (LF or CR LF)
// removed; a longer line is cut and its rest read as the next line. -1 at the end of the file.
int script_read_line(FILE* f, char* buf);

// Lines and tokens.
void expand_references(char* line);
void next_token(const char* line, int& pos, char* out);
int split_tokens(const char* line, char tokens[SCRIPT_TOKENS][96]);  // tokens taken
int parse_switch(int current, const char* word);

// Variables.
char* ensure_variable(int n);
void quote_value(char* value);
void store_number(char* var, int16_t n);
int16_t script_number(const char* text);  // blanks, sign, digits; the rest ignored
void script_free_variables();

// CASE: true when the selector's test holds (token 0 upper-cased, operand token 1).
bool case_selector(const char* word);  // word is one of the selectors
bool case_test(const script_ctx& ctx, const char* selector, const char* operand);

// Commands: the tokens are script_env.tokens.
void script_command(script_ctx& ctx);
void variable_command(const char tokens[SCRIPT_TOKENS][96]);  // Vn ...
void when_command(const char* pattern, const char* reply);
// The WAIT argument forms: the timeout in seconds and the token waited for.
void wait_arguments(const char tokens[SCRIPT_TOKENS][96], int* seconds, int* text_token);
// Feeds one received byte to a WAIT in progress: true when the text has come.
struct wait_match {
    char buf[160] = {};
    int len = 0;
};
bool wait_feed(wait_match& m, const char* text, uint8_t byte);
int await_target(const char* text);  // seconds after midnight
void script_await(script_ctx& ctx, const char* text);
void script_readln(script_ctx& ctx, const char* token);
void script_getln(script_ctx& ctx, const char* token);
void script_cycle(script_ctx& ctx, const char* count);

extern int16_t script_depth;  // nesting depth of running scripts; 0 when none runs
