// Numbers in VX.CNF that no menu would give: a screen-blank time below zero or past a day,
// colours outside the PC's sixteen. They are corrected when the settings are applied.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "config/settings.h"

namespace {

TEST(SettingsRange, OutOfRangeNumbersTakeTheNearestSaneValue) {
    char tmpl[] = "/tmp/vxcnf.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    program_dir = dir;
    struct range_case {
        const char* file;
        int16_t settings_t::*field;
        int want;
    };
    const range_case cases[] = {
        {"SB=-1\n", &settings_t::SB, 0},         // never blanks, not after every key
        {"SB=-32000\n", &settings_t::SB, 0},     //
        {"SB=30000\n", &settings_t::SB, 1439},   // within the day the idle clock counts
        {"SB=10\n", &settings_t::SB, 10},        // in range: kept
        {"FG=-1\n", &settings_t::FG, 15},        // low four bits
        {"BG=23\n", &settings_t::BG, 7},         //
        {"WF=255\n", &settings_t::WF, 15},       //
        {"WB=16\n", &settings_t::WB, 0},         //
        {"TF=20\nTB=-9\n", &settings_t::TF, 4},  //
        {"TF=20\nTB=-9\n", &settings_t::TB, 7},  //
        {"DV=31\n", &settings_t::DV, 15},        //
        {"HF=14\n", &settings_t::HF, 14},        // in range: kept
    };
    for (const range_case& c : cases) {
        settings = settings_t();
        std::ofstream(dir + "/VX.CNF", std::ios::binary) << c.file;
        ASSERT_EQ(settings_load(), 0);
        EXPECT_EQ(settings.*c.field, c.want) << c.file;
        EXPECT_EQ(settings_flags.blank_timeout, settings.SB * 6000) << c.file;
    }
    settings = settings_t();
    settings_apply();
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
