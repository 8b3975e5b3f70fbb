// Capture under test: the online fixture (headless screen, test clock, a line whose far end
// the test holds), with the program and capture directories in a fresh temporary directory.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "capture/capture.h"
#include "dos/files.h"
#include "dos/test_util.h"
#include "online/online_fixture.h"
#include "screen/terminal.h"

class capture_test : public online_test {
  protected:
    temp_dir dir;
    std::string saved_program_dir;

    void SetUp() override {
        online_test::SetUp();
        capture_reset();
        line_seams.capture = capture_char;
        capture_sources = {};
        saved_program_dir = program_dir.str();
        program_dir = dir.path;
        settings.CP = dir.path;
        date_override = 20261220;
    }
    void TearDown() override {
        capture_reset();
        line_seams.capture = nullptr;
        capture_sources = {};
        date_override = 0;
        program_dir = saved_program_dir;
        online_test::TearDown();
    }

    void feed(const std::string& s) {
        for (unsigned char c : s) capture_char(c);
    }
    // The text in memory, oldest first.
    static std::string chain_text() {
        std::string s;
        for (capture_block* b = capture_chain.head; b; b = b->next)
            s.append(reinterpret_cast<const char*>(b->data), size_t(b->count));
        return s;
    }
    static int chain_blocks() {
        int n = 0;
        for (capture_block* b = capture_chain.head; b; b = b->next) ++n;
        return n;
    }
    static std::string slurp(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    static std::string header() {
        char h[160];
        capture_header_text(h, sizeof h);
        return h;
    }
    // Distinct text of n bytes: numbered lines, so order and loss both show.
    static std::string lines_text(int n, const char* tag = "line") {
        std::string s;
        for (int i = 0; s.size() < size_t(n); ++i)
            s += std::string(tag) + " " + std::to_string(i) + "\r\n";
        s.resize(size_t(n));
        return s;
    }
};
