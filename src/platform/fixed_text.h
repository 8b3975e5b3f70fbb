// A fixed-capacity text field: always NUL-terminated, a longer value is cut on copy.
// Every text field of the program's records (settings, directory entries, scripts) is one.
#pragma once
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

template <std::size_t N>
struct fixed_text {
    static_assert(N >= 1);
    char buf[N] = {};

    fixed_text() = default;
    fixed_text(std::string_view s) { assign(s); }  // NOLINT: implicit on purpose
    fixed_text(const char* s) { assign(s ? std::string_view(s) : std::string_view()); }  // NOLINT

    void assign(std::string_view s) {
        std::size_t n = s.size() < N - 1 ? s.size() : N - 1;
        if (n) std::memmove(buf, s.data(), n);
        buf[n] = 0;
    }
    fixed_text& operator=(std::string_view s) {
        assign(s);
        return *this;
    }
    fixed_text& operator=(const char* s) {
        assign(s ? std::string_view(s) : std::string_view());
        return *this;
    }
    template <std::size_t M>
    fixed_text& operator=(const fixed_text<M>& o) {
        assign(o.view());
        return *this;
    }

    static constexpr std::size_t capacity() { return N - 1; }
    const char* c_str() const { return buf; }
    char* data() { return buf; }
    std::size_t size() const { return std::strlen(buf); }
    bool empty() const { return buf[0] == 0; }
    std::string_view view() const { return std::string_view(buf, size()); }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const { return view(); }  // NOLINT
    char operator[](std::size_t i) const { return buf[i]; }
    char& operator[](std::size_t i) { return buf[i]; }
    // First character, upper-cased: how switch settings are tested.
    char first() const { return buf[0] >= 'a' && buf[0] <= 'z' ? char(buf[0] - 32) : buf[0]; }
    bool operator==(std::string_view s) const { return view() == s; }
};
