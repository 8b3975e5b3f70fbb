// Names, directories and directory searches for DOS-era names on a case-sensitive file system.
#include <dirent.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dos/files.h"
#include "platform/screen.h"
#include "platform/text.h"

namespace {
// lstat looks at the entry itself, so a dangling symbolic link counts as present and resolve_path
// keeps its exact name.
bool exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// In directory dir, the entry whose name equals comp ignoring case ("" when none).
std::string find_ci(const std::string& dir, const std::string& comp) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return "";
    std::string found;
    // The first match in readdir order wins. That order is the file system's own, so among names
    // differing only in case the choice is not a sorted one.
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, comp.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

// Folds A to Z only; bytes above 127 stay as they are, whatever the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// '*' takes any run of characters, '?' exactly one; everything else matches itself, ignoring
// case. Iterative, with one point to come back to, so no pattern makes it slow.
bool glob_match(const char* p, const char* n) {
    // star marks the latest '*' and resume the place in the name where its run ends for now. With
    // "*.TXT" on "a.b.txt" the run first takes nothing, then grows on each mismatch until resume
    // is 3, where ".txt" fits to the end.
    const char *star = nullptr, *resume = nullptr;
    while (*n) {
        if (*p == '*') {
            star = p++;
            resume = n;
        } else if (*p == '?' || (*p && lower(*p) == lower(*n))) {
            ++p;
            ++n;
        } else if (star) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    // The name is used up here, so it matches only if nothing but stars was left of the pattern.
    return *p == 0;
}

// The single search shared by find_first and find_next. A second find_first discards the names
// still waiting from the first, so searches cannot be nested.
struct search_state {
    std::string dir;  // with its closing '/', or empty for the current directory
    std::vector<std::string> names;
    size_t next = 0;
    bool active = false;
};
search_state search;

// The order of the tests decides: a directory whose name starts with a dot is '\\', not 'h', and a
// hidden file that is also read-only is 'h'.
char attr_letter(const std::string& name, const struct stat& st, const std::string& full) {
    if (S_ISDIR(st.st_mode)) return '\\';
    if (!S_ISREG(st.st_mode)) return 's';  // devices, pipes, sockets
    if (name[0] == '.') return 'h';
    if ((st.st_mode & 0222) == 0 || access(full.c_str(), W_OK) != 0) return 'r';
    return ' ';
}

int fill(find_result* r) {
    while (search.next < search.names.size()) {
        const std::string& name = search.names[search.next++];
        std::string full = search.dir + name;
        struct stat st;
        // A file removed since the listing fails both calls and is skipped. A dangling link fails
        // only stat; lstat then describes the link itself, which gets the letter 's'.
        if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) continue;
        copy_bounded(r->name, name.c_str(), sizeof r->name);
        r->attr = attr_letter(name, st, full);
        r->size = S_ISDIR(st.st_mode)      ? 0
                  : st.st_size > INT32_MAX ? INT32_MAX
                                           : int32_t(st.st_size);
        struct tm tm;
        localtime_r(&st.st_mtime, &tm);
        if (tm.tm_year < 80) {
            r->date = (1 << 5) | 1;
            r->time = 0;
        } else {
            // 15 March 2024, 13:45:30 packs to (44 << 9) + (3 << 5) + 15 = 22639 for the date and
            // (13 << 11) + (45 << 5) + 15 = 28079 for the time.
            r->date = uint16_t(((std::min(tm.tm_year, 207) - 80) << 9) | ((tm.tm_mon + 1) << 5) |
                               tm.tm_mday);
            r->time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
        }
        return 0;
    }
    // Clearing the state also clears active, so further find_next calls keep returning ENOENT.
    search = search_state();
    return ENOENT;
}
}  // namespace

void resolve_path(const char* name, char* out, int size) {
    std::string p(name ? name : "");
    for (char& c : p)
        if (c == '\\') c = '/';
    // An exact hit wins before any directory is scanned, so a file that differs only in case
    // cannot displace the one named.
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
            // "Docs\README.txt" becomes "docs/ReadMe.TXT" when those are the entries on disk. A
            // component without a match stays as typed, so a file yet to be created still lands in
            // the directory found for it.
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

int change_dir(const char* path) {
    if (!path || !*path) return 1;
    std::string p(path);
    char buf[4096];
    resolve_path(p.c_str(), buf, sizeof buf);
    // The path as written is tried first, so a directory really named "C:" is entered before the
    // prefix is treated as a drive.
    if (chdir(buf) == 0) return 1;
    // "C:\TEMP" from a DOS-era script: the drive names nothing here, the rest may.
    bool drive = p.size() >= 2 && p[1] == ':' &&
                 ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
    if (!drive) return 0;
    // "C:\TEMP" leaves "\TEMP", looked up from the root; "C:TEMP" leaves "TEMP", looked up from
    // the current directory.
    std::string rest = p.substr(2);
    if (rest.empty()) rest = "/";
    resolve_path(rest.c_str(), buf, sizeof buf);
    return chdir(buf) == 0 ? 1 : 0;  // a failed chdir leaves the directory as it was
}

fixed_text<PATH_MAX> program_dir;

void prog_path(const char* name, char* out, int size) {
    std::string p = program_dir.str();
    // With program_dir unset, names fall back to the current directory; without this, back() would
    // be called on an empty string.
    if (p.empty()) p = ".";
    if (p.back() != '/') p += '/';
    p += name ? name : "";
    copy_bounded(out, p.c_str(), size);
}

void user_program_dir(char* out, int size) {
    std::string d;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_CONFIG_HOME is ignored and HOME is used, so the result does not move with the
    // current directory.
    if (xdg && xdg[0] == '/')
        d = std::string(xdg) + "/vxcomm";
    else if (home && *home)
        d = std::string(home) + "/.config/vxcomm";
    copy_bounded(out, d.c_str(), size);
}

int make_dirs(const char* path) {
    std::string p(path ? path : "");
    if (p.empty()) return ENOENT;
    // Makes each prefix in turn: "a/b/c" gives "a", "a/b", "a/b/c". Starting at 1 keeps a leading
    // '/' from yielding an empty name.
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '/') continue;
        std::string part = p.substr(0, i);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    }
    // EEXIST above may also mean a plain file of that name, so the end result is checked.
    return dir_exists(p.c_str()) ? 0 : ENOTDIR;
}

int same_dir(const char* a, const char* b) {
    struct stat sa, sb;
    if (!a || !b || !*a || !*b || stat(a, &sa) != 0 || stat(b, &sb) != 0) return 0;
    // Device and inode together identify a directory, so different spellings and symbolic links to
    // it compare equal.
    return S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? 1 : 0;
}

int32_t disk_free_k(const char* path) {
    char buf[4096];
    resolve_path(path && *path ? path : ".", buf, sizeof buf);
    struct statvfs vf;
    if (statvfs(buf, &vf) != 0) return -1;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000000 blocks of
    // 4096 bytes give 4096000.
    unsigned long long k = (unsigned long long)vf.f_bavail * vf.f_frsize / 1000;
    return k > INT32_MAX ? INT32_MAX : int32_t(k);
}

int free_handles() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
    long limit = rl.rlim_cur == RLIM_INFINITY ? 65536 : long(rl.rlim_cur);
    long used = 0;
    // If /proc cannot be read, used stays 0 and the whole limit is reported.
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++used;
        closedir(d);
        --used;  // the descriptor of this listing itself
    }
    long left = limit - used;
    return left < 0 ? 0 : left > INT_MAX ? INT_MAX : int(left);
}

bool wildcard_match(const char* pattern, const char* name) {
    if (!pattern || !name || !*pattern || !*name) return false;
    if (glob_match(pattern, name)) return true;
    size_t n = std::strlen(pattern);
    // "NAME.*" takes names without an extension as well, so "*.*" takes every name.
    if (n >= 2 && pattern[n - 2] == '.' && pattern[n - 1] == '*') {
        // "REPORT.*" is tried again as "REPORT", which takes "report" but not "report2".
        std::string base(pattern, n - 2);
        if (std::strchr(name, '.') == nullptr && glob_match(base.c_str(), name)) return true;
    }
    // "*." takes only the names that have no extension.
    if (n >= 2 && pattern[n - 1] == '.' && std::strcmp(pattern, "..") != 0) {
        std::string base(pattern, n - 1);
        if (std::strchr(name, '.') == nullptr && glob_match(base.c_str(), name)) return true;
    }
    return false;
}

int find_first(const char* pattern, find_result* r) {
    search = search_state();
    std::string p(pattern ? pattern : "");
    for (char& c : p)
        if (c == '\\') c = '/';
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "" : p.substr(0, slash + 1);
    std::string pat = slash == std::string::npos ? p : p.substr(slash + 1);
    // A pattern ending in a separator names no files and finds nothing; it is not taken as
    // "everything in there".
    if (pat.empty()) return ENOENT;
    char buf[4096];
    if (!dir.empty()) {
        resolve_path(dir.c_str(), buf, sizeof buf);
        dir = buf;
        if (dir.empty() || dir.back() != '/') dir += '/';
    }
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return ENOENT;
    // All matching names are gathered before the first is returned, so files the caller creates or
    // deletes between calls do not disturb the walk.
    while (dirent* e = readdir(d))
        if (wildcard_match(pat.c_str(), e->d_name)) search.names.push_back(e->d_name);
    closedir(d);
    std::sort(search.names.begin(), search.names.end());
    search.dir = dir;
    search.active = true;
    // With no match the list is empty, and fill resets the search and returns ENOENT.
    return fill(r);
}

int find_next(find_result* r) {
    if (!search.active) return ENOENT;
    return fill(r);
}

void show_current_dir() {
    char buf[4096];
    // getcwd fails when the directory has been removed or its path outgrows the buffer; "." is
    // shown then.
    if (!getcwd(buf, sizeof buf)) std::strcpy(buf, ".");
    cprintf("   Current Directory: %s\n", buf);
}
