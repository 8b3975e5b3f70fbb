// File handles over POSIX descriptors, with the DOS conventions every caller relies on.
// fcntl.h has a struct of its own named file_handle (for name_to_handle_at, not used here).
#define file_handle linux_file_handle
#include <fcntl.h>
#undef file_handle

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "dos/files.h"
#include "platform/text.h"

namespace {
int fail() { return errno ? errno : EIO; }

mode_t current_umask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

std::string resolved(const char* path) {
    char buf[4096];
    resolve_path(path, buf, sizeof buf);
    return buf;
}

// DOS file times are local, two-second steps, 1980 to 2107.
uint32_t pack_dos_time(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) return (0u << 25) | (1u << 21) | (1u << 16);  // 1-01-1980 00:00
    if (tm.tm_year > 207) tm.tm_year = 207;
    uint32_t date = uint32_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    uint32_t tim = uint32_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return date << 16 | tim;
}

time_t unpack_dos_time(uint32_t v) {
    struct tm tm = {};
    uint32_t date = v >> 16, tim = v & 0xFFFF;
    tm.tm_year = int((date >> 9) & 0x7F) + 80;
    tm.tm_mon = int((date >> 5) & 0x0F) - 1;
    tm.tm_mday = int(date & 0x1F);
    tm.tm_hour = int((tim >> 11) & 0x1F);
    tm.tm_min = int((tim >> 5) & 0x3F);
    tm.tm_sec = int(tim & 0x1F) * 2;
    tm.tm_isdst = -1;
    return mktime(&tm);
}
}  // namespace

int file_open(const char* path, int mode, file_handle* h) {
    *h = NO_FILE;
    int flags = O_CLOEXEC;  // a shell or door started later must not inherit our files
    switch (mode & 3) {
        case 1:
            flags |= O_WRONLY;
            break;
        case 2:
            flags |= O_RDWR;
            break;
        default:
            flags |= O_RDONLY;
            break;
    }
    std::string p = resolved(path);
    if (p.empty()) return ENOENT;
    int fd = ::open(p.c_str(), flags);
    if (fd < 0) return fail();
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // DOS never opens a directory
        ::close(fd);
        return EISDIR;
    }
    *h = fd;
    return 0;
}

int file_create(const char* path, file_handle* h) {
    *h = NO_FILE;
    std::string p(path ? path : "");
    for (char& c : p)
        if (c == '\\') c = '/';
    // Only the file's own name is cleaned; the directories above it are taken as they are.
    size_t base = p.rfind('/');
    base = base == std::string::npos ? 0 : base + 1;
    if (base >= p.size()) return ENOENT;
    for (size_t i = base; i < p.size(); ++i) {
        unsigned char c = uint8_t(p[i]);
        if (c < '!' || c > 'z') p[i] = '_';
    }
    std::string r = resolved(p.c_str());
    int fd = ::open(r.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail();
    *h = fd;
    return 0;
}

void file_new_path(const char* path, char* out, int size) {
    std::string p(path ? path : "");
    for (char& c : p)
        if (c == '\\') c = '/';
    size_t base = p.rfind('/');
    base = base == std::string::npos ? 0 : base + 1;
    std::string dir = p.substr(0, base), name = p.substr(base);
    for (char& c : name)
        if (uint8_t(c) < '!' || uint8_t(c) > 'z') c = '_';
    if (!dir.empty()) dir = resolved(dir.c_str());
    if (!dir.empty() && dir.back() != '/') dir += '/';
    std::string r = dir + name;
    if (size > 0) {
        size_t n = r.size() < size_t(size - 1) ? r.size() : size_t(size - 1);
        std::memcpy(out, r.data(), n);
        out[n] = 0;
    }
}

int path_taken(const char* path) {
    struct stat st;
    return path && ::lstat(path, &st) == 0 ? 1 : 0;
}

int file_create_new(const char* path, bool replace, file_handle* h) {
    *h = NO_FILE;
    if (!path || !*path) return ENOENT;
    if (replace) {
        struct stat st;
        if (::lstat(path, &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(path) != 0) return fail();
    }
    int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail();
    *h = fd;
    return 0;
}

int file_read(file_handle h, void* buf, uint16_t* count) {
    size_t want = *count, got = 0;
    *count = 0;
    while (got < want) {
        ssize_t n = ::read(h, static_cast<char*>(buf) + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail();
        if (n == 0) break;
        got += size_t(n);
    }
    *count = uint16_t(got);
    return 0;
}

int file_write(file_handle h, const void* buf, uint16_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(h, static_cast<const char*>(buf) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail();
        if (n == 0) return ENOSPC;
        done += size_t(n);
    }
    return 0;
}

int file_close(file_handle h) {
    if (h < 0) return EBADF;
    return ::close(h) == 0 ? 0 : fail();
}

int file_seek(file_handle h, int32_t offset, int origin, int32_t* pos) {
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    off_t r = ::lseek(h, offset, whence);
    if (r < 0) return fail();
    if (pos) *pos = r > INT32_MAX ? INT32_MAX : int32_t(r);
    return 0;
}

int file_size(file_handle h, int32_t* size) {
    *size = 0;
    off_t end = ::lseek(h, 0, SEEK_END);
    if (end < 0) return fail();
    *size = end > INT32_MAX ? INT32_MAX : int32_t(end);
    return ::lseek(h, 0, SEEK_SET) < 0 ? fail() : 0;
}

int file_size64(file_handle h, int64_t* size) {
    *size = 0;
    off_t end = ::lseek(h, 0, SEEK_END);
    if (end < 0) return fail();
    *size = int64_t(end);
    return ::lseek(h, 0, SEEK_SET) < 0 ? fail() : 0;
}

int file_truncate(file_handle h, int64_t size) {
    return ::ftruncate(h, size < 0 ? 0 : size) == 0 ? 0 : fail();
}

int file_get_time(file_handle h, uint32_t* dos_date_time) {
    struct stat st;
    if (fstat(h, &st) != 0) return fail();
    *dos_date_time = pack_dos_time(st.st_mtime);
    return 0;
}

int64_t dos_time_to_unix(uint32_t dos_date_time) { return int64_t(unpack_dos_time(dos_date_time)); }

int file_set_time(file_handle h, uint32_t dos_date_time) {
    if (dos_date_time == 0) return 0;
    timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = unpack_dos_time(dos_date_time);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    return futimens(h, ts) == 0 ? 0 : fail();
}

int file_exists(const char* path) {
    file_handle h;
    if (file_open(path, FILE_READ, &h) != 0) return 0;
    file_close(h);
    return 1;
}

// Text files from DOS end their lines with CR LF and may end with Ctrl-Z. A line longer than
// the buffer is cut; its rest is skipped, never taken for a line of its own.
int read_line(char* buf, int size, FILE* stream) {
    if (size <= 0 || !stream) return -1;
    int limit = size - 3 < 0 ? 0 : size - 3;
    int n = 0, c;
    bool any = false;
    while ((c = std::fgetc(stream)) != EOF) {
        if (c == 0x1A) {  // the DOS end-of-file mark
            while (std::fgetc(stream) != EOF) {
            }
            break;
        }
        any = true;
        if (c == '\n') break;
        if (n < limit) buf[n++] = char(c);
    }
    buf[n] = 0;
    if (!any) return -1;
    while (n > 0 && buf[n - 1] == '\r') buf[--n] = 0;
    return n;
}

FILE* stream_open(const char* path, const char* mode) {
    std::string m = std::string(mode ? mode : "r") + "e";  // close-on-exec, as file_open
    std::string p = resolved(path);
    if (p.empty()) return nullptr;
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    return std::fopen(p.c_str(), m.c_str());
}

int file_delete(const char* path) {
    std::string p = resolved(path);
    return ::unlink(p.c_str()) == 0 ? 0 : fail();
}

int file_rename(const char* from, const char* to) {
    std::string a = resolved(from), b = resolved(to);
    return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : fail();
}

int make_dir(const char* path) {
    std::string p = resolved(path);
    return ::mkdir(p.c_str(), 0777) == 0 ? 0 : fail();
}

int dir_exists(const char* path) {
    std::string p = resolved(path);
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

file_replace::~file_replace() {
    if (h != NO_FILE) {
        ::close(h);
        ::unlink(temp);
    }
}

// The temporary file gets a fresh unique name and is created exclusively (mkostemp opens with
// O_CREAT | O_EXCL, which never follows a symbolic link): whatever another user has planted in
// the directory, at the old fixed name or any other, is never written through.
int file_replace_begin(file_replace& r, const char* path) {
    std::string p = resolved(path);
    // Through a symbolic link the file it names is replaced, not the link.
    char real[PATH_MAX];
    if (::realpath(p.c_str(), real)) p = real;
    std::string t = p + ".XXXXXX";
    if (p.size() + 1 > sizeof r.target || t.size() + 1 > sizeof r.temp) return ENAMETOOLONG;
    copy_bounded(r.target, p.c_str(), sizeof r.target);
    copy_bounded(r.temp, t.c_str(), sizeof r.temp);
    int fd = ::mkostemp(r.temp, O_CLOEXEC);
    if (fd < 0) return fail();
    // mkostemp makes the file private (0600); the new file keeps the old one's mode, or the
    // mode a plain create would give.
    struct stat st;
    mode_t mode = 0666 & ~current_umask();
    if (stat(r.target, &st) == 0) mode = st.st_mode & 07777;
    if (fchmod(fd, mode) != 0) {
    }
    r.h = fd;
    return 0;
}

int file_replace_commit(file_replace& r) {
    if (r.h == NO_FILE) return EBADF;
    int fd = r.h;
    r.h = NO_FILE;
    int rc = ::fsync(fd) == 0 ? 0 : fail();
    if (::close(fd) != 0 && rc == 0) rc = fail();
    if (rc == 0 && ::rename(r.temp, r.target) != 0) rc = fail();
    if (rc != 0) ::unlink(r.temp);
    return rc;
}
