// Names for the cases of parameterised tests: readable, stable from build to build, and legal
// in a test name (letters, digits and '_'). Control characters are named; any run of other
// characters becomes one '_'.
#pragma once
#include <cctype>
#include <string>
#include <string_view>

inline std::string test_name(std::string_view text) {
    std::string out;
    auto word = [&](const char* w) {
        if (!out.empty() && out.back() != '_') out += '_';
        out += w;
        out += '_';
    };
    for (unsigned char c : text) {
        if (std::isalnum(c))
            out += char(c);
        else if (c == '\r')
            word("Enter");
        else if (c == 27)
            word("Esc");
        else if (c == '\t')
            word("Tab");
        else if (c == '\b')
            word("Backspace");
        else if (c < 32)
            word(("Ctrl" + std::string(1, char('A' + c - 1))).c_str());
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    size_t start = out.find_first_not_of('_');
    return start == std::string::npos ? "empty" : out.substr(start);
}
