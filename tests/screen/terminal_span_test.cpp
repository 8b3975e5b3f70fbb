// Text written in spans: term_write, fed the bytes in runs of any length, leaves exactly what
// term_putc leaves byte by byte (cells, cursor, modes, the capture and the printer), at the
// right edge, with a wrap pending, in a scroll region, in insert mode and with line drawing.
// And the sequence table the parser dispatches from stays sorted and unambiguous.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/printer.h"
#include "screen/term_parser.h"
#include "terminal_support.h"

namespace {

std::string file_text(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// What a stream leaves behind.
struct outcome {
    std::vector<uint8_t> cells;
    int col = 0, row = 0;
    uint8_t attr = 0;
    int wrap_pending = 0, escape = 0, insert_mode = 0;
    std::string captured, printed;
};

bool operator==(const outcome& a, const outcome& b) {
    return a.cells == b.cells && a.col == b.col && a.row == b.row && a.attr == b.attr &&
           a.wrap_pending == b.wrap_pending && a.escape == b.escape &&
           a.insert_mode == b.insert_mode && a.captured == b.captured && a.printed == b.printed;
}

std::ostream& operator<<(std::ostream& os, const outcome& o) {
    os << "cursor " << o.col << "," << o.row << " attr " << int(o.attr) << " wrap "
       << o.wrap_pending << " escape " << o.escape << " captured " << o.captured.size()
       << " printed " << o.printed.size() << "\n";
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
        std::string line;
        for (int c = 1; c <= SCREEN_COLS; ++c) line += char(o.cells[size_t(video_offset(c, r))]);
        os << line << "\n";
    }
    return os;
}

struct lcg {
    uint32_t s;
    uint32_t next() { return s = s * 1103515245u + 12345u, s >> 8; }
    int below(int n) { return int(next() % uint32_t(n)); }
};

// Text with every kind of byte a host sends, in the proportions a BBS sends them.
std::string busy_stream(uint32_t seed, size_t size) {
    lcg r{seed};
    static const char* pieces[] = {
        "\r\n",        "\033[2J",    "\033[1;33;44m", "\033[0m",    "\033[24;1H", "\033[K",
        "\t",          "\b",         "\033[5C",       "\033[3;70H", "\x0e",       "\x0f",
        "\033(0",      "\033(B",     "\033[4h",       "\033[4l",    "\033[6n",    "\033[?7l",
        "\033[?7h",    "\033[5;12r", "\033[r",        "\x7f\xff",   "\033[?5i",   "\033[?4i",
        "\033[12;80H", "\033M",      "\033D",         "\n"};
    std::string out;
    while (out.size() < size) {
        if (r.below(3) == 0) {
            out += pieces[r.below(int(sizeof pieces / sizeof pieces[0]))];
        } else {
            int n = 1 + r.below(r.below(4) == 0 ? 120 : 12);
            for (int i = 0; i < n; ++i)
                out += char(r.below(5) == 0 ? 0xb0 + r.below(40) : 'a' + r.below(58));
        }
    }
    return out;
}

class terminal_span_test : public printer_file_test {
  protected:
    // The stream from a fresh terminal, byte by byte (chunk 0) or in runs of varying length.
    outcome run(const std::string& s, bool vt100, uint32_t chunk_seed) {
        printer_end_job();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f) std::fclose(f);
        screen_init();
        term_state = term_state_t();
        dialect(vt100);
        term_reset();
        window(1, 1, 80, 24);
        captured_bytes.clear();
        const auto* p = reinterpret_cast<const uint8_t*>(s.data());
        if (chunk_seed == 0) {
            for (size_t i = 0; i < s.size(); ++i) term_putc(p[i]);
        } else {
            lcg r{chunk_seed};
            for (size_t i = 0; i < s.size();) {
                size_t n = std::min(s.size() - i, size_t(1 + r.below(r.below(2) ? 7 : 300)));
                term_write(p + i, n);
                i += n;
            }
        }
        printer_end_job();
        outcome o;
        o.cells.assign(video_mem, video_mem + SCREEN_BYTES);
        o.col = cursor_col(), o.row = cursor_row(), o.attr = current_attr();
        o.wrap_pending = term_state.wrap_pending, o.escape = term_state.escape;
        o.insert_mode = term_state.insert_mode;
        o.captured = captured_bytes;
        o.printed = file_text(path);
        return o;
    }
    void write(std::string_view s) {
        term_write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
};

TEST_F(terminal_span_test, runs_of_any_length_leave_what_single_bytes_leave) {
    struct stream_case {
        const char* what;
        std::string bytes;
    };
    const std::string x80(80, 'x'), y200(200, 'y');
    const stream_case cases[] = {
        {"a full row, then CR LF owed to the wrap", x80 + "\r\nnext"},
        {"a full row, then text", x80 + "after"},
        {"long text wrapping twice", y200},
        {"no auto-wrap: the last column is overwritten", "\033[?7l" + y200 + "\r\nz"},
        {"text past column 80 from a position", "\033[5;75Hcrossing the edge"},
        {"scroll region, text below and inside",
         "\033[5;10r\033[10;1H" + y200 + "\033[20;70H" + y200},
        {"insert mode pushes the row right", "abcdef\033[1;3H\033[4hXYZ" + x80},
        {"line drawing in G0 and after SO in G1", "\033(0lqqk`a\033(Babc\033)0\x0elqk\x0fok"},
        {"tabs, DEL, FFh and BS between text",
         "a\tb\t\tc\x7f"
         "d\xff"
         "e\bf"},
        {"printer echo of text and line ends", "\033[?5iprinted " + y200 + "\r\n\033[?4iafter"},
        {"busy stream 1", busy_stream(1, 20000)},
        {"busy stream 2", busy_stream(2, 20000)},
    };
    for (const stream_case& c : cases) {
        for (bool vt100 : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (vt100 ? " (VT-100)" : " (ANSI)"));
            outcome by_byte = run(c.bytes, vt100, 0);
            for (uint32_t seed : {7u, 99u, 12345u}) EXPECT_EQ(run(c.bytes, vt100, seed), by_byte);
        }
    }
}

TEST_F(terminal_span_test, a_span_stops_at_column_80_and_the_owed_line_end_is_swallowed) {
    write(std::string(79, 'a') + "bc");
    EXPECT_EQ(row(1), std::string(79, 'a') + "b");
    EXPECT_EQ(row(2), "c");
    EXPECT_EQ(cursor_col(), 2);
    EXPECT_EQ(captured_bytes, std::string(79, 'a') + "b\r\nc");

    feed("\033[2J\033[1;1H");
    captured_bytes.clear();
    write(std::string(80, 'd') + "\r\nnext");
    EXPECT_EQ(row(1), std::string(80, 'd'));
    EXPECT_EQ(row(2), "next");  // the CR LF after a wrap is owed, not a second line
    EXPECT_EQ(row(3), "");
    // The wrap's own CR LF, then the host's CR (the cursor is at column 1 already); its LF
    // is the one swallowed.
    EXPECT_EQ(captured_bytes, std::string(80, 'd') + "\r\n\rnext");
}

TEST_F(terminal_span_test, capture_and_printer_get_every_byte_in_order) {
    std::vector<std::pair<uint8_t, int>> seen;  // each captured byte with the cursor column then
    static std::vector<std::pair<uint8_t, int>>* into = nullptr;
    into = &seen;
    line_seams.capture = [](uint8_t c) { into->push_back({c, cursor_col()}); };
    write("\033[1;76Habcdefgh");
    ASSERT_EQ(seen.size(), 8u + 2u);  // the wrap adds CR LF after column 80
    std::string bytes;
    for (auto& s : seen) bytes += char(s.first);
    EXPECT_EQ(bytes, "abcde\r\nfgh");
    // Each byte is captured with the cursor already past it.
    EXPECT_EQ(seen[0].second, 80);  // the span a..d moves the cursor once, to column 80
    EXPECT_EQ(seen.back().second, 4);
    line_seams.capture = capture_into_string;

    term_printer_echo(1);
    write("to the printer\r\n");
    term_printer_echo(0);
    EXPECT_EQ(file_text(path), "to the printer\r\n");
}

TEST(terminal_sequences, the_table_is_sorted_and_each_sequence_has_one_entry) {
    auto t = term_sequences();
    ASSERT_GT(t.size(), 40u);
    for (size_t i = 0; i < t.size(); ++i) {
        const term_sequence& s = t[i];
        SCOPED_TRACE(s.name);
        EXPECT_NE(s.act, nullptr);
        EXPECT_GT(std::strlen(s.name), 5u);
        EXPECT_NE(s.dialects & SEQ_BOTH, 0);
        EXPECT_NE(s.intros & INTRO_ANY, 0);
        if (i > 0) {
            const term_sequence& p = t[i - 1];
            auto key = [](const term_sequence& e) {
                return (int(e.final) << 16) | (int(e.dialects) << 8) | int(e.intros);
            };
            EXPECT_LT(key(p), key(s)) << "out of order after " << p.name;
            if (p.final == s.final) {
                EXPECT_FALSE((p.dialects & s.dialects) && (p.intros & s.intros))
                    << "overlaps " << p.name;
            }
        }
    }
    // Each entry is the one found for every dialect and introducer it covers, and nothing is
    // found where no entry is.
    const uint8_t intros[] = {' ', '[', '{', '(', ')'};
    for (int c = 0; c < 256; ++c) {
        for (bool vt100 : {false, true}) {
            for (uint8_t in : intros) {
                const term_sequence* want = nullptr;
                for (const term_sequence& s : t)
                    if (s.final == c && (s.dialects & (vt100 ? SEQ_VT100 : SEQ_ANSI)) &&
                        (s.intros & intro_bit(in)))
                        want = &s;
                EXPECT_EQ(term_sequence_for(uint8_t(c), in, vt100), want)
                    << "final " << c << " after '" << char(in) << "'";
            }
        }
    }
}

}  // namespace
