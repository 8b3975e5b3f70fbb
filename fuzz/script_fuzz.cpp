// The script line reader, reference expansion and the tokenizer on arbitrary bytes: the
// input is read as script lines; the first lines become variable values (so values may name
// themselves and each other), every line is then expanded and split. Nothing may pass the
// line buffer, a token or a value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "script/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    script_env = script_env_t();
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!f) return 0;
    char line[SCRIPT_LINE_BUF];
    int n = 0;
    for (int i = 0; (n = script_read_line(f, line)) >= 0; ++i) {
        if (n > SCRIPT_LINE_MAX || int(std::strlen(line)) > n) std::abort();
        if (i < 4) {
            // The line's first characters become a variable's value, quoted as assignments do.
            char* v = ensure_variable(i);
            std::snprintf(v, SCRIPT_VAR_SIZE - 2, "%s", line);
            quote_value(v);
            if (std::strlen(v) >= size_t(SCRIPT_VAR_SIZE)) std::abort();
            continue;
        }
        size_t before = std::strlen(line);
        expand_references(line);
        size_t after = std::strlen(line);
        if (after >= size_t(SCRIPT_LINE_BUF) ||
            (after > before && after > size_t(SCRIPT_EXPAND_MAX)))
            std::abort();
        split_tokens(line, script_env.tokens);
        for (auto& t : script_env.tokens)
            if (std::strlen(t) > size_t(SCRIPT_TOKEN_MAX)) std::abort();
    }
    std::fclose(f);
    return 0;
}
