// The function-key table and its .KEY file: 40 lines of CR LF text, line k holding entry k,
// byte for byte what the DOS program reads and writes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/settings.h"
#include "macro/macro.h"

fixed_text<KEY_MACRO_CHARS + 1> key_macros[KEY_MACROS];

namespace {

// Writes a whole file without risking the old one: a unique file beside it takes the old
// one's place only once every byte is on the disk.
int replace_file(const char* path, const std::string& content) {
    std::string target = path;
    char real[PATH_MAX];
    if (::realpath(path, real)) target = real;  // through a link, the file it names
    std::string temp = target + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back(0);
    int fd = ::mkstemp(name.data());
    if (fd < 0) return errno;
    struct stat st;
    mode_t mode = 0666 & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    int rc = ::fchmod(fd, mode) == 0 ? 0 : errno;
    size_t done = 0;
    while (rc == 0 && done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            rc = n < 0 ? errno : ENOSPC;
        else
            done += size_t(n);
    }
    if (rc == 0 && ::fsync(fd) != 0) rc = errno;
    if (::close(fd) != 0 && rc == 0) rc = errno;
    if (rc == 0 && ::rename(name.data(), target.c_str()) != 0) rc = errno;
    if (rc != 0) ::unlink(name.data());
    return rc;
}

void clear_table() {
    for (auto& m : key_macros) m = "";
}

}  // namespace

void key_file_path(char* out, int size) {
    std::string name = settings.KY.str() + ".KEY";
    char raw[4096];
    prog_path(name.c_str(), raw, sizeof raw);
    resolve_path(raw, out, size);  // VX.KEY also finds vx.key
}

void key_file_parse(const uint8_t* data, int size) {
    clear_table();
    int entry = 0, i = 0;
    // DOS text mode: CR LF is one line end and Ctrl-Z ends the file.
    auto at_end = [&] { return i >= size || data[i] == 26; };
    auto line_end = [&] {
        if (at_end()) return 0;
        if (data[i] == '\n') return 1;
        if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') return 2;
        return 0;
    };
    while (entry < KEY_MACROS && !at_end()) {
        std::string line;
        while (!at_end() && !line_end() && int(line.size()) < KEY_LINE_CHUNK)
            line += char(data[i++]);
        // A line longer than the chunk goes on as the next line; its end belongs to the rest.
        if (int(line.size()) < KEY_LINE_CHUNK || line_end()) i += line_end();
        key_macros[entry++] = std::string_view(line).substr(0, KEY_MACRO_CHARS);
    }
}

int load_key_file() {
    clear_table();
    char path[4096];
    key_file_path(path, sizeof path);
    file_handle h;
    if (file_open(path, FILE_READ, &h) != 0) {
        // A missing file is made with 40 empty lines, as the program always had one.
        std::string empty;
        for (int k = 0; k < KEY_MACROS; ++k) empty += "\r\n";
        return replace_file(path, empty);
    }
    file_guard g(h);
    std::vector<uint8_t> data;
    uint8_t buf[4096];
    // 40 lines of at most 253 characters and their ends: the rest is never read.
    constexpr size_t most = KEY_MACROS * (KEY_LINE_CHUNK + 2);
    while (data.size() < most) {
        uint16_t n = sizeof buf;
        if (file_read(h, buf, &n) != 0 || n == 0) break;
        data.insert(data.end(), buf, buf + n);
    }
    if (data.size() > most) data.resize(most);
    key_file_parse(data.data(), int(data.size()));
    return 0;
}

int save_key_file() {
    std::string content;
    for (const auto& m : key_macros) {
        content += m.view();
        content += "\r\n";
    }
    char path[4096];
    key_file_path(path, sizeof path);
    return replace_file(path, content);
}
