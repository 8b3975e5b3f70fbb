// Arbitrary file names as a far side sends them (a Ymodem block 0, a SEAlink header, a Telink
// name): the cleaned name is a plain name that stays in the download directory. It holds no
// separator and no control character, is never "." or "..", fits its buffer, and the file
// created from it lands in the download directory itself.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "dos/files.h"
#include "fuzz_support.h"
#include "xfer/xfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the size of the caller's buffer (the receiver's is 256).
    int out_size = 1 + data[0] % 256;
    std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
    char out[257];
    std::memset(out, 'X', sizeof out);
    safe_base_name(in.c_str(), out, out_size);

    size_t len = strnlen(out, sizeof out);
    fuzz::check(int(len) < out_size, "name longer than its buffer");
    fuzz::check(std::strcmp(out, ".") != 0 && std::strcmp(out, "..") != 0, "a dot name");
    for (size_t i = 0; i < len; ++i) {
        uint8_t c = uint8_t(out[i]);
        fuzz::check(c != '/' && c != '\\' && c != ':', "a separator in the name");
        fuzz::check(c >= 0x20 && c != 0x7F, "a control character in the name");
    }
    if (len == 0) return 0;

    // The receiver joins the download directory and the name; the file must be created there.
    static const std::string dl = [] {
        std::string d = fuzz::scratch_dir() + "/download";
        mkdir(d.c_str(), 0700);
        return d;
    }();
    std::string full = dl + "/" + out;
    file_handle h = NO_FILE;
    if (file_create(full.c_str(), &h) != 0) return 0;  // e.g. too long for the file system
    struct stat st;
    fuzz::check(fstat(h, &st) == 0 && S_ISREG(st.st_mode), "created something but a file");
    file_close(h);
    // Exactly one entry in the download directory: the new file.
    int entries = 0;
    if (DIR* d = opendir(dl.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            ++entries;
            std::string p = dl + "/" + e->d_name;
            unlink(p.c_str());
        }
        closedir(d);
    }
    fuzz::check(entries == 1, "the file did not land in the download directory");
    return 0;
}
