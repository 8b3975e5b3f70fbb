// Arbitrary bytes as VX.CNF: the reader never crashes, every value it keeps is within the
// limits the rest of the program relies on, and what it writes back reads in to the same
// settings (saving twice gives the same bytes), so no value is lost or mangled by a save.
#include <cstdint>
#include <string>

#include "config/settings.h"
#include "fuzz_support.h"

namespace {

bool valid_speed(int32_t s) { return settings_validate_speed(s, -1) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = fuzz::scratch_dir();
    program_dir = dir;
    const std::string path = dir + "/VX.CNF";
    fuzz::write_file(path, data, size);
    settings = settings_t();
    settings_flags = settings_derived_t();
    if (settings_load() != 0) return 0;

    const settings_t& s = settings;
    fuzz::check(s.CM >= 1 && s.CM <= 4, "COM port number");
    fuzz::check(valid_speed(s.BA), "line speed");
    fuzz::check(valid_speed(s.MB), "modem speed");
    fuzz::check(s.CL >= 8 && s.CL <= 256, "capture buffer size");
    fuzz::check(s.MX >= 4 && s.MX <= 255, "macro count");
    fuzz::check(settings_flags.blank_timeout == int32_t(s.SB) * 6000, "blank timeout");

    fuzz::check(settings_save() == 0, "save");
    const std::string first = fuzz::read_file(path);
    settings = settings_t();
    settings_flags = settings_derived_t();
    fuzz::check(settings_load() == 0, "reload");
    fuzz::check(settings_save() == 0, "second save");
    fuzz::check(fuzz::read_file(path) == first, "a saved file reads back differently");
    return 0;
}
