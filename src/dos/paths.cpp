// Name resolution for DOS-era names on a case-sensitive file system.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "dos/files.h"
#include "screen/windows.h"

namespace {
bool exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// In directory dir, the entry whose name equals comp ignoring case ("" when none).
std::string find_ci(const std::string& dir, const std::string& comp) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return "";
    std::string found;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, comp.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}
}  // namespace

void resolve_path(const char* name, char* out, int size) {
    std::string p(name ? name : "");
    for (char& c : p)
        if (c == '\\') c = '/';
    if (p.empty() || exists(p)) {
        copy_bounded(out, p.c_str(), size);
        return;
    }
    // Walk the components, taking each exactly when it exists, else a case-insensitive match.
    std::string done = p[0] == '/' ? "/" : "";
    size_t i = p[0] == '/' ? 1 : 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string comp = p.substr(i, j - i);
        if (!comp.empty()) {
            std::string cand = done + comp;
            if (!exists(cand)) {
                std::string ci = find_ci(done.empty() ? "." : done, comp);
                if (!ci.empty()) cand = done + ci;
            }
            done = cand;
            if (j < p.size()) done += '/';
        }
        i = j + 1;
    }
    copy_bounded(out, done.c_str(), size);
}
