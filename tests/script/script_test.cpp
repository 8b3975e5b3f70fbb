// The script language: tokens, references, variables, CASE, WAIT's arguments and the WHEN
// table as tables of cases, and whole scripts run from files on the headless screen.
#include "script/script.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "phonedir/dialing.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "serial/driver.h"

namespace {

// Checks the parts of the script language one function at a time, without running a script. A line
// is split by split_tokens into a fixed array of SCRIPT_TOKENS rows of 96 bytes, and
// variable_command and wait_arguments work on that array, not on the line. Variables, the fail
// flag and the WHEN table live in the global script_env, so the tests that touch them use the
// ScriptValues fixture, which replaces it before each test. The token, time and line-reading tests
// need no shared state.
std::vector<std::string> tokens_of(const std::string& line) {
    char toks[SCRIPT_TOKENS][96];
    int n = split_tokens(line.c_str(), toks);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.emplace_back(toks[i]);
    return out;
}

struct token_case {
    const char* line;
    std::vector<std::string> tokens;
};

// Blanks, tabs and commas separate, and a run of them counts once. A quote groups text only at the
// start of a token: ab"cd keeps its quote, an unclosed quote runs to the end of the line, and ""
// is a token of its own, though empty.
TEST(ScriptTokens, SplitsLinesAsTheLanguageReadsThem) {
    const token_case cases[] = {
        {"SEND \"a, b\",c", {"SEND", "a, b", "c"}},
        {"WAIT 20 FOR login:     ", {"WAIT", "20", "FOR", "login:"}},
        {"  ;note", {";note"}},
        {"A,,,\t B", {"A", "B"}},
        {"X \"\" Y", {"X", "", "Y"}},
        {"X ab\"cd", {"X", "ab\"cd"}},
        {"X \"open to the end", {"X", "open to the end"}},
        {"", {}},
        {"   \t,,", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens_of(c.line), c.tokens) << c.line;
}

TEST(ScriptTokens, KeepsTwentyTokensOfAtMost94Characters) {
    std::string line;
    // Words 20 to 24 are dropped without an error.
    for (int i = 0; i < 25; ++i) line += "t" + std::to_string(i) + " ";
    auto t = tokens_of(line);
    ASSERT_EQ(t.size(), size_t(SCRIPT_TOKENS));
    EXPECT_EQ(t.back(), "t19");

    // A long word: its first 94 characters, the 95th passed over, the rest the next token.
    std::string word(94, 'a');
    // X is the 95th character and is lost, so the next token starts at Y.
    t = tokens_of("W " + word + "XYZ");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1], word);
    EXPECT_EQ(t[2], "YZ");
}

// Gives each test a fresh script_env and an empty connection_name, which %NAME expands to. Its
// helpers reach the variables and the expansion directly, without a script.
class ScriptValues : public ::testing::Test {
  protected:
    void SetUp() override {
        script_env = script_env_t();
        connection_name = "";
    }
    // expand_references rewrites the line in place and may lengthen it, so it gets a full
    // SCRIPT_LINE_BUF buffer, not the caller's string.
    std::string expand(const std::string& line) {
        char buf[SCRIPT_LINE_BUF] = {};
        std::snprintf(buf, sizeof buf, "%s", line.c_str());
        expand_references(buf);
        return buf;
    }
    // Writes straight into the variable's storage, past variable_command, so the caller must
    // supply the quotes that a stored value carries.
    void set_var(int n, const char* v) {
        std::snprintf(ensure_variable(n), SCRIPT_VAR_SIZE, "%s", v);
    }
};

// Values are stored with their quotes, so that one containing blanks is still a single token after
// expansion. Names are matched in either case and only as far as they go: %FAILED is %FAIL
// followed by "ED". A reference that names nothing known stays in the text.
TEST_F(ScriptValues, ExpandsReferences) {
    set_var(1, "\"hello world\"");
    set_var(0, "\"zero\"");
    set_var(12, "\"twelve\"");
    set_var(2, "\"%1\"");
    script_env.fail = 1;
    connection_name = "My BBS";
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"SEND %1", "SEND \"hello world\""},
        {"100%%", "100%"},
        {"a%7b", "ab"},                 // an empty variable removes the reference
        {"%35", "\"zero\"5"},           // 35 is no variable: V0, and only "%3" goes
        {"%12x", "\"twelve\"x"},        // two digits above 9
        {"%2", "\"\"hello world\"\""},  // references inside values expand in turn
        {"%FAILED", "1ED"},
        {"%name", "\"My BBS\""},
        {"%x %", "%x %"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand(c.in), c.out) << c.in;
}

TEST_F(ScriptValues, ASelfReferenceStopsShortOf256Characters) {
    set_var(3, "\"ab%3\"");
    // Each round replaces the two characters of %3 by the six of "ab%3" with its quotes, four more
    // each time, so only the length limit ends the expansion.
    std::string out = expand("X %3");
    EXPECT_LT(out.size(), 256u);
    EXPECT_GT(out.size(), 200u);
    EXPECT_NE(out.find("%3"), std::string::npos);  // the last reference stays
    // Two variables naming each other end the same way.
    set_var(4, "\"%5\"");
    set_var(5, "\"%4\"");
    out = expand("%4");
    EXPECT_LT(out.size(), 256u);
}

// The first argument of parse_switch is the current state: a word that is neither on nor off, or
// an empty one, flips it. Numbers are 16 bits wide, so 65537 reads as 65537 - 65536 = 1, and text
// without leading digits reads as 0. store_number writes six characters, the first being the sign
// of a negative number.
TEST_F(ScriptValues, SwitchesAndNumbers) {
    EXPECT_EQ(parse_switch(0, "on"), 1);
    EXPECT_EQ(parse_switch(1, "False"), 0);
    EXPECT_EQ(parse_switch(1, ""), 0);
    EXPECT_EQ(parse_switch(0, "maybe"), 1);
    EXPECT_EQ(script_number("  -12abc"), -12);
    EXPECT_EQ(script_number("x5"), 0);
    EXPECT_EQ(script_number("65537"), 1);
    char v[SCRIPT_VAR_SIZE];
    store_number(v, -5);
    EXPECT_STREQ(v, "-00005");
    store_number(v, 42);
    EXPECT_STREQ(v, "000042");
}

struct var_case {
    const char* line;
    const char* value;
};

// Results are cut to 16 signed bits: 300 * 300 = 90000, less 65536, is 24464, and -32768 / -1
// comes back as -32768. Division by zero gives 0, and -7 / 2 is rounded toward zero to -3. CONCAT
// stops at the first empty piece, and a COPY start beyond the text returns it whole.
TEST_F(ScriptValues, VariableOperationsWrapAt16Bits) {
    const var_case cases[] = {
        {"V1 ADD 32767 1", "\"-32768\""},
        {"V1 SUB -32768 1", "\"032767\""},
        {"V1 MUL 300 300", "\"024464\""},
        {"V2 DIV 7 0", "\"000000\""},
        {"V2 DIV -7 2", "\"-00003\""},
        {"V2 DIV -32768 -1", "\"-32768\""},
        {"V3 POS \"\" abc", "\"000001\""},
        {"V3 POS C abc", "\"000003\""},
        {"V3 POS z abc", "\"000000\""},
        {"V3 VAL 12x", "\"000012\""},
        {"V3 STR 42 5", "\"   42\""},
        {"V4 PAD abc -6 *", "\"***abc\""},
        {"V4 PAD abc 5", "\"abc  \""},
        {"V5 PAD abcdefgh 3", "\"abcdefgh\""},
        {"V6 RIGHT abc 0", "\"abc\""},
        {"V6 RIGHT abc 9", "\"abc\""},
        {"V6 RIGHT abcdef 2", "\"ef\""},
        {"V7 COPY abcdef 3 2", "\"cd\""},
        {"V7 COPY abcdef 9 2", "\"abcdef\""},
        {"V7 COPY abcdef 2 0", ""},
        {"V8 TRIM \"  x y  \"", "\"x y\""},
        {"V8 CONCAT a b \"\" c", "\"ab\""},
        {"V8 LEN hello", "\"000005\""},
        {"V8 UPPER aBc", "\"ABC\""},
        {"V8 lower aBc", "\"abc\""},
        {"V9 = ADD", "\"ADD\""},
        {"V9 plain", "\"plain\""},
        {"V99 x", "\"x\""},  // no such variable: V0
    };
    for (const auto& c : cases) {
        // Start each case with empty variables, so that a value left by the one before cannot pass
        // for a result.
        script_free_variables();
        char toks[SCRIPT_TOKENS][96];
        split_tokens(c.line, toks);
        variable_command(toks);
        int n = script_number(toks[0] + 1);
        // Numbers above 29 name no variable and fall back to V0, so V99's result is looked for
        // there.
        EXPECT_STREQ(ensure_variable(n > 29 ? 0 : n), c.value) << c.line;
    }
}

TEST_F(ScriptValues, ConcatStopsBefore80Characters) {
    std::string line = "V1 CONCAT";
    for (int i = 0; i < 9; ++i) line += " " + std::string(9, char('a' + i));
    char toks[SCRIPT_TOKENS][96];
    split_tokens(line.c_str(), toks);
    variable_command(toks);
    // The ninth piece would make 81 characters, so it is left out whole, not cut to fit.
    EXPECT_EQ(std::strlen(ensure_variable(1)), 72u + 2);  // eight pieces and the quotes
}

struct select_case {
    const char* subject;
    const char* selector;
    const char* operand;
    bool holds;
};

// Comparisons ignore case and go by text, not by value. Numbers still order rightly because
// store_number pads them with zeros: "000010" is above "000009". TRUE and FALSE test the subject
// alone, and "~" with an empty operand holds.
TEST_F(ScriptValues, CaseSelectors) {
    const select_case cases[] = {
        {"abc", "=", "ABC", true},
        {"abc", "=", "abd", false},
        {"b", ">", "A", true},
        {"a", ">", "a", false},
        {"a", "<", "B", true},
        {"a", "<=", "A", true},
        {"b", ">=", "c", false},
        {"a", "<>", "b", true},
        {"a", "><", "A", false},
        {"Hello", "~", "ELL", true},
        {"Hello", "~", "", true},
        {"Hello", "~", "xy", false},
        {"000010", ">", "000009", true},
        {"000001", "TRUE", "", true},
        {"0", "TRUE", "", false},
        {"abc", "FALSE", "", true},
        {"/nonexistent/x", "EXIST", "", false},
        {"/nonexistent/x", "!EXIST", "", true},
    };
    for (const auto& c : cases) {
        // A fresh context for each case, so that branch_matched cannot carry over from the case
        // before.
        script_ctx ctx;
        ctx.case_subject = c.subject;
        EXPECT_EQ(case_test(ctx, c.selector, c.operand), c.holds)
            << c.subject << " " << c.selector << " " << c.operand;
    }
    script_ctx ctx;
    EXPECT_TRUE(case_test(ctx, "?", ""));
    ctx.branch_matched = 1;
    EXPECT_FALSE(case_test(ctx, "?", ""));
}

// wait_arguments gives back the seconds, 40 when they are missing or 0, and the index of the token
// that holds the text. FOR counts only up to token 3: in "WAIT 3 a FOR b" it is token 3 and the
// text is b, but in "WAIT 3 a b FOR c" it is token 4 and the text stays a. With nothing after FOR
// the index points at an empty token.
TEST_F(ScriptValues, WaitArgumentForms) {
    struct {
        const char* line;
        int seconds;
        const char* text;
    } cases[] = {
        {"WAIT FOR login:", 40, "login:"}, {"WAIT 20 FOR login:", 20, "login:"},
        {"WAIT login:", 40, "login:"},     {"WAIT 20 login:", 20, "login:"},
        {"WAIT 0 FOR x", 40, "x"},         {"WAIT 5 FOR", 5, ""},
        {"WAIT 5 for Ok", 5, "Ok"},        {"WAIT 3 a FOR b", 3, "b"},
        {"WAIT 3 a b FOR c", 3, "a"},  // FOR beyond token 3 is not looked at
    };
    for (const auto& c : cases) {
        char toks[SCRIPT_TOKENS][96];
        split_tokens(c.line, toks);
        int s = 0, t = 0;
        wait_arguments(toks, &s, &t);
        EXPECT_EQ(s, c.seconds) << c.line;
        EXPECT_STREQ(toks[t], c.text) << c.line;
    }
}

// A pattern already in the table, compared without case, gets the new reply in its old entry, and
// an empty reply frees the entry. Once all entries are taken, new patterns overwrite them in turn
// from entry 0.
TEST_F(ScriptValues, WhenTableReplacesFreesAndRotates) {
    when_command("ogin:", "guest|");
    EXPECT_STREQ(script_env.when_table[0].reply.c_str(), "guest\r");
    when_command("OGIN:", "other");
    EXPECT_STREQ(script_env.when_table[0].reply.c_str(), "other");
    EXPECT_TRUE(script_env.when_table[1].reply.empty());
    when_command("ogin:", "");
    EXPECT_TRUE(script_env.when_table[0].reply.empty());
    // Entry 0 was freed just above, so these patterns fill the table exactly.
    for (int i = 0; i < WHEN_ENTRIES; ++i) when_command(("p" + std::to_string(i)).c_str(), "r");
    when_command("seventh", "r7");
    EXPECT_STREQ(script_env.when_table[0].pattern.c_str(), "seventh");
    when_command("eighth", "r8");
    EXPECT_STREQ(script_env.when_table[1].pattern.c_str(), "eighth");
}

TEST_F(ScriptValues, WaitMatchesAtTheEndIgnoringCaseAndTrimsItsBuffer) {
    wait_match m;
    // The 500 other bytes go far beyond what the buffer keeps, so the match shows that trimming
    // spares the tail where the text is forming.
    std::string stream = std::string(500, 'x') + "PassWord:";
    bool found = false;
    for (char c : stream) {
        // Checked before each byte is fed, so a match reported before the final colon fails the
        // test.
        EXPECT_FALSE(found);
        found = wait_feed(m, "password:", uint8_t(c));
        EXPECT_LE(m.len, 9 + 40);
    }
    EXPECT_TRUE(found);
    wait_match e;
    EXPECT_TRUE(wait_feed(e, "", 'q'));  // an empty text: the first byte
}

// The first number is hours, then minutes and seconds, and parts left out count as 0. Hours may
// pass 23: "24:00:30" is 86430 seconds. Any other character separates, so in "12:x30" the 30 is
// minutes, giving 45000.
TEST(ScriptAwait, ReadsTimesWithAnySeparator) {
    EXPECT_EQ(await_target("24:00:30"), 24 * 3600 + 30);
    EXPECT_EQ(await_target("1.2,3"), 3600 + 120 + 3);
    EXPECT_EQ(await_target("7"), 7 * 3600);
    EXPECT_EQ(await_target("12:x30"), 12 * 3600 + 30 * 60);
}

TEST(ScriptLines, ReadsDosLinesAndCutsLongOnes) {
    char path[] = "/tmp/vx_lines_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string long_line(400, 'L');
    // One line ends in LF alone, to show that the CR is optional and not counted in the length.
    std::string text = "ONE\r\nTWO\n" + long_line + "\r\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    FILE* f = std::fopen(path, "r");
    char buf[SCRIPT_LINE_BUF];
    EXPECT_EQ(script_read_line(f, buf), 3);
    EXPECT_STREQ(buf, "ONE");
    EXPECT_EQ(script_read_line(f, buf), 3);
    EXPECT_EQ(script_read_line(f, buf), SCRIPT_LINE_MAX);
    // A line over SCRIPT_LINE_MAX is not dropped: the next read returns its remainder as if it
    // were a line of its own. Only after that does -1 report the end of the file.
    EXPECT_EQ(script_read_line(f, buf), 400 - SCRIPT_LINE_MAX);
    EXPECT_EQ(script_read_line(f, buf), -1);
    std::fclose(f);
    unlink(path);
}

}  // namespace
