// VX.CNF: reading, the corrections settings_apply makes, and the file written byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "config/settings.h"
#include "platform/frontend.h"
#include "platform/screen.h"

namespace {

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vxcnf.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        program_dir = dir;
        settings = settings_t();
        settings_reset_file_state();
        frontend_install(&hf);
        window(1, 1, 80, 25);
        clrscr();
    }
    void TearDown() override {
        frontend_install(nullptr);
        settings_reset_file_state();
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    void write_file(const std::string& name, const std::string& body) {
        std::ofstream(dir + "/" + name, std::ios::binary) << body;
    }
    std::string read_file(const std::string& name) {
        std::ifstream f(dir + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // The directory as ls -lA --full-time shows it: names, sizes, modes and times.
    std::string listing() {
        std::string out;
        FILE* ls = popen(("ls -lA --full-time '" + dir + "'").c_str(), "r");
        if (!ls) return out;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, ls)) > 0) out.append(buf, n);
        pclose(ls);
        return out;
    }
    std::string dir;
    headless_frontend hf;
};

// The screen as text, rows joined by new lines.
std::string screen_text() {
    std::string all;
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
        std::string row;
        for (int c = 1; c <= SCREEN_COLS; ++c) row += char(video_mem[video_offset(c, r)]);
        row.erase(row.find_last_not_of(' ') + 1);
        if (!row.empty()) all += row + "\n";
    }
    return all;
}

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

// Every key with a value that is not its default, each already in the form settings_apply
// leaves it in: the file read and written again is the same file byte for byte. A key the
// reader does not take comes back with its default and fails this.
const char* const every_key_changed =
    "CM=3\r\nST=2\r\nDA=7\r\nPA=2\r\nSR=TRUE\r\nBA=9600\r\nMB=38400\r\nCS=TRUE\r\nCL=64\r\n"
    "P0=f7N\r\nP1=f7E\r\nP2=f7O\r\nP3=f8N\r\nP4=f8E\r\nP5=f8O\r\nP6=f7M\r\nP7=f8M\r\n"
    "S2=s300\r\nS3=s600\r\nS4=s1200\r\nS5=s2400\r\nS6=s4800\r\nS7=s9600\r\nS8=s19200\r\n"
    "S9=s38400\r\nS1=s115200\r\n"
    "ML=77\r\nPR=ATDP\r\nHU=ATH0|\r\nPF=-x\r\nP+=+x\r\nP*=*x\r\nP!=!x\r\nPO=;|\r\n"
    "MI=ATZ|\r\nSY=ATM2|\r\nSN=ATM3|\r\nRT=45\r\n"
    "HY=ATH9|\r\nHN=ATH8|\r\nFC=TRUE\r\nAR=FALSE\r\nCT=30\r\nDP=/home/u/dir\r\n"
    "TP=/home/u/down\r\nUP=/home/u/up\r\nSP=/home/u/scripts\r\n"
    "LF=TRUE\r\nLO=/home/u/log\r\nTL=500\r\nBL=300\r\nCP=/home/u/cap\r\nXO=1\r\nXF=2\r\n"
    "VT=TRUE\r\n"
    "EW=TRUE\r\nWN=TRUE\r\nSO=FALSE\r\n"
    "FG=14\r\nBG=1\r\nCC=#\r\nMX=16\r\nPC=>\r\nEL=CRLF\r\nBP=TRUE\r\nWF=11\r\nWB=2\r\n"
    "WR=3\r\nWS=4\r\nWU=5\r\nWV=6\r\nDU=8\r\nDV=9\r\nHF=10\r\nHB=12\r\n"
    "OF=13\r\nOB=1\r\nTF=2\r\nTB=3\r\nLG=TRUE\r\nAD=25\r\nPD=BBS\r\nDM=SLOW\r\nFD=TRUE\r\n"
    "MM=FALSE\r\n"
    "LP=66\r\nKY=MINE\r\nBS=TRUE\r\nAW=FALSE\r\nCK=FALSE\r\nSB=5\r\nAS=ATS0=1|\r\nPG=TRUE\r\n"
    "D1=/dev/ttyS0\r\nD2=EXEC:cat\r\nD3=TCP:localhost:2323\r\nD4=TELNET:bbs:23\r\n"
    "PT=>/tmp/printer.txt\r\n"
    "RC=0,0,OKAY\r\nRC=1,1,CONNECTED\r\nRC=2,2,RINGING IN\r\nRC=3,3,CARRIER LOST\r\n"
    "RC=4,4,BAD\r\nRC=5,5,CONNECT 1275\r\nRC=6,6,NO TONE\r\nRC=7,7,ENGAGED\r\n"
    "RC=8,8,NOBODY\r\nRC=9,9,CONNECT 4801\r\nRC=10,10,CONNECT 2401\r\nRC=11,11,RING RING\r\n"
    "RC=12,12,HELLO\r\nRC=13,13,CONNECT 9601\r\nRC=14,14,CONNECT 4800/LAPM\r\n"
    "RC=15,15,CONNECT 1200/LAPM\r\nRC=16,16,CONNECT 2400/LAPM\r\nRC=17,17,CONNECT 9600/LAPM\r\n"
    "RC=18,18,CONNECT 19200/LAPM\r\n";

TEST_F(SettingsFile, EveryKeyIsReadAndWrittenBackByteForByte) {
    write_file("VX.CNF", every_key_changed);
    ASSERT_EQ(settings_load(), 0);
    ASSERT_EQ(settings_save(), 0);
    EXPECT_EQ(read_file("VX.CNF"), every_key_changed);
    // The same file again from the defaults, its lines in reverse order: where each value
    // goes does not depend on the order the lines come in.
    std::string text = every_key_changed, reversed;
    for (size_t end = text.size(); end > 0;) {
        size_t start = text.rfind("\r\n", end - 3);
        start = start == std::string::npos ? 0 : start + 2;
        reversed += text.substr(start, end - start);
        end = start;
    }
    settings = settings_t();
    write_file("VX.CNF", reversed);
    ASSERT_EQ(settings_load(), 0);
    ASSERT_EQ(settings_save(), 0);
    EXPECT_EQ(read_file("VX.CNF"), every_key_changed);
}

// An empty macro comment character is written back as an empty value, never as a NUL byte.
TEST_F(SettingsFile, AnEmptyCharacterValueStaysEmpty) {
    write_file("VX.CNF", "CC=\r\n");
    ASSERT_EQ(settings_load(), 0);
    ASSERT_EQ(settings_save(), 0);
    std::string f = read_file("VX.CNF");
    EXPECT_NE(f.find("\r\nCC=\r\nMX="), std::string::npos);
    EXPECT_EQ(f.find('\0'), std::string::npos);
}

// Linux paths are longer than the DOS program's 61 characters; a directory of 310 characters
// is kept whole, as are longer values in the file.
TEST_F(SettingsFile, LongPathsAreKeptWhole) {
    std::string deep = "/tmp";
    while (deep.size() < 310) deep += "/" + std::string(40, 'd');
    std::string text = "DP=" + deep + "\r\nCP=" + deep + "/capture\r\nBA=2400\r\n";
    write_file("VX.CNF", text);
    ASSERT_EQ(settings_load(), 0);
    EXPECT_EQ(settings.DP.str(), deep);
    EXPECT_EQ(settings.CP.str(), deep + "/capture");
    EXPECT_EQ(settings.BA, 2400);  // the line after the long ones is still a line of its own
}

// A VX.CNF that is there but cannot be read is the user's: it is reported in the error form,
// left exactly as it is, and this run goes on with the defaults without ever saving over it.
TEST_F(SettingsFile, AFileThatCannotBeReadIsReportedAndLeftAlone) {
    struct {
        const char* what;
        void (*plant)(const std::string& dir);
        const char* reason;
    } cases[] = {
        {"a directory by that name",
         [](const std::string& d) {
             std::system(("mkdir '" + d + "/VX.CNF' && touch '" + d + "/VX.CNF/keep'").c_str());
         },
         "Is a directory"},
        {"a file whose reading fails",
         [](const std::string& d) {
             ASSERT_EQ(symlink("/proc/self/mem", (d + "/VX.CNF").c_str()), 0);
         },
         "Input/output error"},
    };
    for (auto& c : cases) {
        std::system(("rm -rf '" + dir + "'/* '" + dir + "'/.[!.]*").c_str());
        settings = settings_t();
        settings_reset_file_state();
        clrscr();
        c.plant(dir);
        std::string before = listing();
        EXPECT_NE(settings_load(), 0) << c.what;
        EXPECT_EQ(settings.BA, 1200) << c.what;
        EXPECT_TRUE(settings_take_report()) << c.what;
        std::string s = screen_text();
        EXPECT_NE(s.find("ERROR: Cannot read " + dir + "/VX.CNF: " + c.reason + "."),
                  std::string::npos)
            << c.what << "\n" << s;
        settings.BA = 9600;  // a change made in this run
        EXPECT_NE(settings_save(), 0) << c.what;
        EXPECT_EQ(listing(), before) << c.what << ": the directory changed";
    }
}

// A program directory where VX.CNF cannot be written: the first failed save is reported, the
// next ones are not (the user has been told; the program goes on).
TEST_F(SettingsFile, AFileThatCannotBeWrittenIsReportedOnce) {
    write_file("blocker", "a file, so nothing can be made below it");
    program_dir = dir + "/blocker";
    EXPECT_NE(settings_load(), 0);  // missing, so written: and that fails
    EXPECT_TRUE(settings_take_report());
    std::string s = screen_text();
    EXPECT_NE(s.find("ERROR: Cannot write " + dir + "/blocker/VX.CNF: Not a directory."),
              std::string::npos)
        << s;
    clrscr();
    EXPECT_NE(settings_save(), 0);
    EXPECT_FALSE(settings_take_report());
    EXPECT_EQ(screen_text(), "");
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

namespace {

// Commands of a VX.CNF found outside the user's own program directory: allowed only once
// confirmed, the confirmation remembered for that file and that command only.
class SettingsCommands : public SettingsFile {
protected:
    void SetUp() override {
        SettingsFile::SetUp();
        own = dir + "/own-config";
        const char* x = std::getenv("XDG_CONFIG_HOME");
        saved_xdg = x ? x : "";
        had_xdg = x != nullptr;
        setenv("XDG_CONFIG_HOME", own.c_str(), 1);
        settings_forget_confirmations();
        program_dir_trusted = 0;
    }
    void TearDown() override {
        program_dir_trusted = 1;
        settings_forget_confirmations();
        if (had_xdg)
            setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        SettingsFile::TearDown();
    }
    std::string own, saved_xdg;
    bool had_xdg = false;
};

TEST_F(SettingsCommands, OnlyConfirmedCommandsOfThatFileRun) {
    EXPECT_FALSE(settings_command_allowed("EXEC:sh evil.sh"));
    ASSERT_EQ(settings_command_confirm("EXEC:sh evil.sh"), 0);
    EXPECT_TRUE(settings_command_allowed("EXEC:sh evil.sh"));
    EXPECT_FALSE(settings_command_allowed("EXEC:sh evil.sh "));  // another text is another command
    // Remembered in the user's own directory, keyed by the file's absolute path.
    EXPECT_EQ(read_file("own-config/vxcomm/VXTRUST.TXT"),
              dir + "/VX.CNF\tEXEC:sh evil.sh\n");
    settings_forget_confirmations();  // a later run
    EXPECT_TRUE(settings_command_allowed("EXEC:sh evil.sh"));
    // The same command in a VX.CNF of another directory is not confirmed by this.
    std::string other = dir + "/other";
    std::system(("mkdir '" + other + "'").c_str());
    program_dir = other;
    EXPECT_FALSE(settings_command_allowed("EXEC:sh evil.sh"));
    ASSERT_EQ(settings_command_confirm("lpr -P laser"), 0);
    EXPECT_TRUE(settings_command_allowed("lpr -P laser"));
    EXPECT_EQ(read_file("own-config/vxcomm/VXTRUST.TXT"),
              dir + "/VX.CNF\tEXEC:sh evil.sh\n" + other + "/VX.CNF\tlpr -P laser\n");
    // The user's own program directory names commands freely.
    program_dir_trusted = 1;
    EXPECT_TRUE(settings_command_allowed("EXEC:anything"));
}

// A refused command is looked up once: a later confirmation still takes effect at once.
TEST_F(SettingsCommands, AConfirmationAfterARefusalHolds) {
    EXPECT_FALSE(settings_command_allowed("lpr -P x"));
    EXPECT_FALSE(settings_command_allowed("lpr -P x"));
    settings_command_confirm("lpr -P x");
    EXPECT_TRUE(settings_command_allowed("lpr -P x"));
}

}  // namespace
