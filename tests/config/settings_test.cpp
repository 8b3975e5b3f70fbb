// VX.CNF: reading, the corrections settings_apply makes, and the file written byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "config/settings.h"

namespace {

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vxcnf.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        program_dir = dir;
        settings = settings_t();
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    void write_file(const std::string& name, const std::string& body) {
        std::ofstream(dir + "/" + name, std::ios::binary) << body;
    }
    std::string read_file(const std::string& name) {
        std::ifstream f(dir + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::string dir;
};

// The file a fresh start writes, line for line.
const char* const default_file =
    "CM=1\r\nST=1\r\nDA=8\r\nPA=0\r\nSR=FALSE\r\nBA=1200\r\nMB=19200\r\nCS=FALSE\r\nCL=16\r\n"
    "P0=\r\nP1=\r\nP2=\r\nP3=\r\nP4=\r\nP5=\r\nP6=\r\nP7=\r\n"
    "S2=\r\nS3=\r\nS4=\r\nS5=\r\nS6=\r\nS7=\r\nS8=\r\nS9=\r\nS1=\r\n"
    "ML=50\r\nPR=ATDT\r\nHU=~+++~ATH|\r\nPF= \r\nP+= \r\nP*= \r\nP!= \r\nPO=|\r\n"
    "MI=AT V1 Q0 E0 X1 S0=0 S2=43|\r\nSY=ATM1|\r\nSN=ATM0|\r\nRT=90\r\n"
    "HY=ATH0|\r\nHN=ATH1|\r\nFC=FALSE\r\nAR=TRUE\r\nCT=60\r\nDP=\r\nTP=\r\nUP=\r\nSP=\r\n"
    "LF=FALSE\r\nLO=\r\nTL=1000\r\nBL=250\r\nCP=\r\nXO=17\r\nXF=19\r\nVT=FALSE\r\n"
    "EW=FALSE\r\nWN=FALSE\r\nSO=MIXED\r\n"
    "FG=7\r\nBG=0\r\nCC=;\r\nMX=8\r\nPC=\r\nEL=CR\r\nBP=FALSE\r\nWF=15\r\nWB=0\r\n"
    "WR=7\r\nWS=0\r\nWU=0\r\nWV=7\r\nDU=0\r\nDV=7\r\nHF=15\r\nHB=0\r\n"
    "OF=7\r\nOB=0\r\nTF=0\r\nTB=7\r\nLG=FALSE\r\nAD=0\r\nPD=VX\r\nDM=FAST\r\nFD=FALSE\r\n"
    "MM=TRUE\r\n"
    "LP=60\r\nKY=VX\r\nBS=FALSE\r\nAW=TRUE\r\nCK=TRUE\r\nSB=0\r\nAS=ATA|\r\nPG=FALSE\r\n"
    "D1=MODEM\r\nD2=MODEM\r\nD3=MODEM\r\nD4=MODEM\r\nPT=lpr\r\n"
    "RC=0,0,OK\r\nRC=1,1,CONNECT\r\nRC=2,2,RING\r\nRC=3,3,NO CARRIER\r\nRC=4,4,ERROR\r\n"
    "RC=5,5,CONNECT 1200\r\nRC=6,6,NO DIAL TONE\r\nRC=7,7,BUSY\r\nRC=8,8,NO ANSWER\r\n"
    "RC=9,9,CONNECT 4800\r\nRC=10,10,CONNECT 2400\r\nRC=11,11,RINGING\r\nRC=12,12,VOICE\r\n"
    "RC=13,13,CONNECT 9600\r\nRC=14,14,CONNECT 4800/ARQ\r\nRC=15,15,CONNECT 1200/ARQ\r\n"
    "RC=16,16,CONNECT 2400/ARQ\r\nRC=17,17,CONNECT 9600/ARQ\r\nRC=18,18,CONNECT 19200/ARQ\r\n";

TEST_F(SettingsFile, AMissingFileIsWrittenWithTheDefaultsByteForByte) {
    ASSERT_EQ(settings_load(), 0);
    EXPECT_EQ(read_file("VX.CNF"), default_file);
    // Nothing is left beside it from the atomic replace.
    EXPECT_EQ(std::system(("test $(ls -A '" + dir + "' | wc -l) -eq 1").c_str()), 0);
}

TEST_F(SettingsFile, ReadingThenWritingKeepsTheFile) {
    write_file("VX.CNF", default_file);
    ASSERT_EQ(settings_load(), 0);
    ASSERT_EQ(settings_save(), 0);
    EXPECT_EQ(read_file("VX.CNF"), default_file);
}

// A path loses its separators at the end once, whole: saving and reading again changes nothing.
TEST_F(SettingsFile, APathReadsBackAsItWasSaved) {
    const struct {
        const char* line;
        const char* want;
    } cases[] = {{"DP=dl//", "dl"}, {"DP=/tmp/a\\/", "/tmp/a"}, {"DP=/", "/"}, {"DP=//", "/"},
                 {"DP=a/", "a:"}, {"UP=up\\\\", "up"}, {"DP=dl / /", "dl"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        write_file("VX.CNF", std::string(c.line) + "\r\n");
        settings = settings_t();
        ASSERT_EQ(settings_load(), 0);
        const char* got = c.line[0] == 'D' ? settings.DP.c_str() : settings.UP.c_str();
        EXPECT_STREQ(got, c.want);
        ASSERT_EQ(settings_save(), 0);
        std::string saved = read_file("VX.CNF");
        settings = settings_t();
        ASSERT_EQ(settings_load(), 0);
        ASSERT_EQ(settings_save(), 0);
        EXPECT_EQ(read_file("VX.CNF"), saved);
    }
}

TEST_F(SettingsFile, TheFileIsFoundWhateverItsCase) {
    write_file("vx.cnf", "BA=2400\n");
    ASSERT_EQ(settings_load(), 0);
    EXPECT_EQ(settings.BA, 2400);
}

TEST_F(SettingsFile, LinesAreReadAndCorrectedAsTheProgramAlwaysDid) {
    struct {
        const char* file;
        bool (*check)();
        const char* what;
    } cases[] = {
        {"BA=2400\nMB=1200\n", [] { return settings.BA == 2400 && settings.MB == 1200; },
         "BA above MB stays as written"},
        {"BA=600\nMB=600\n", [] { return settings.BA == 1200 && settings.MB == 1200; },
         "600 is no speed: BA falls back to 1200, MB to BA"},
        {"BA=19\nMB=115\n", [] { return settings.BA == 19200 && settings.MB == 115200; },
         "short speeds"},
        {"BA=38\n", [] { return settings.BA == 38400; }, "38 is 38400"},
        {"CM=5\n", [] { return settings.CM == 1; }, "COM 5 becomes 1"},
        {"CM=0\n", [] { return settings.CM == 1; }, "COM 0 becomes 1"},
        {"CM=3\n", [] { return settings.CM == 3; }, "COM 3 stays"},
        {"CL=4\nMX=2\n", [] { return settings.CL == 8 && settings.MX == 4; }, "lower clamps"},
        {"CL=1000\nMX=300\n", [] { return settings.CL == 256 && settings.MX == 255; },
         "upper clamps"},
        {"VT=true \n", [] { return settings.VT == "TRUE" && settings_flags.vt100 == 1; },
         "VT upper-cased and trimmed, VT-100 on"},
        {"RC=5,5,CONNECT 1200\n", [] { return settings.RC[5] == "5,CONNECT 1200"; },
         "result code after the first comma"},
        {"RC=19,19,X\nRC=3 NOCOMMA\n",
         [] { return settings.RC[3] == "3,NO CARRIER" && settings.RC[18] == "18,CONNECT 19200/ARQ"; },
         "index 19 or no comma change nothing"},
        {"S1=AT&B115\nP6=7M\n", [] { return settings.S[8] == "AT&B115" && settings.P[3] == "7M"; },
         "S1 is the 115200 string, P6 the 7-M string"},
        {"S2=300x\nP3=8N\nP0=7N\n",
         [] { return settings.S[0] == "300x" && settings.P[4] == "8N" && settings.P[0] == "7N"; },
         "S and P slot mapping"},
        {"ba=9600\n", [] { return settings.BA == 9600; }, "lower-case key"},
        {"BA=2400\r\nBA=9600\r\n", [] { return settings.BA == 9600; }, "the later line wins"},
        {"BW=TRUE\nWF=14\n",
         [] { return settings.WF == 14 && settings.TF == 0 && settings.TB == 7 && settings.HF == 15; },
         "monochrome scheme, then WF"},
        {"DP=/home/Me/BBS/\nLO=c\n",
         [] { return settings.DP == "/home/Me/BBS" && settings.LO == "c:"; },
         "paths: trailing separator off, case kept, bare drive letter"},
        {"DP=C:\\\n", [] { return settings.DP == "C:"; }, "drive, colon and backslash"},
        {"XX=1\nB\n\nMI=ATZ|  \n", [] { return settings.MI == "ATZ|"; },
         "unknown and short lines are skipped; strings trimmed"},
        {"PR=ATDT12345678901234567890XYZ\n", [] { return settings.PR.size() == 21; },
         "text cut to its field"},
        {"CC=#comment\n", [] { return settings.CC == '#'; }, "CC takes one character"},
        {"ST=  -2x\n", [] { return settings.ST == -2; }, "integer reading with spaces and sign"},
        {"D1=EXEC:cat\n", [] { return settings.D[0] == "EXEC:cat"; }, "line device"},
    };
    for (auto& c : cases) {
        settings = settings_t();
        write_file("VX.CNF", c.file);
        ASSERT_EQ(settings_load(), 0);
        EXPECT_TRUE(c.check()) << c.what;
    }
}

TEST_F(SettingsFile, MonochromeIsNeverWrittenBack) {
    write_file("VX.CNF", "BW=TRUE\r\n");
    ASSERT_EQ(settings_load(), 0);
    ASSERT_EQ(settings_save(), 0);
    EXPECT_EQ(read_file("VX.CNF").find("BW="), std::string::npos);
}

TEST_F(SettingsFile, AnUnwritableDirectoryLeavesTheOldFileAlone) {
    write_file("VX.CNF", "BA=2400\r\n");
    ASSERT_EQ(settings_load(), 0);
    settings.BA = 9600;
    program_dir = dir + "/missing";
    EXPECT_NE(settings_save(), 0);
    EXPECT_EQ(read_file("VX.CNF"), "BA=2400\r\n");
}

TEST(SettingsSpeed, Validation) {
    struct {
        int32_t in, out;
    } cases[] = {{19, 19200}, {38, 38400}, {115, 115200}, {300, 300}, {1200, 1200},
                 {2400, 2400}, {4800, 4800}, {9600, 9600}, {19200, 19200}, {38400, 38400},
                 {115200, 115200}, {600, 7}, {57600, 7}, {0, 7}, {-1, 7}};
    for (auto& c : cases) EXPECT_EQ(settings_validate_speed(c.in, 7), c.out) << c.in;
}

}  // namespace
