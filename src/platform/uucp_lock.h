// UUCP lock files, the convention minicom, C-Kermit and cu share: a serial port in use has a
// file LCK..<device name> in the lock directory holding the owner's PID as ten ASCII digits.
#pragma once
#include <sys/types.h>

#include <string>

// The lock directory used when none is given: /var/lock, else /run/lock.
std::string uucp_lock_default_dir();

// Takes the lock of the device at path in dir ("" = the default). Returns 0 when it is taken
// (lock_path names the file) or when the directory cannot be written (no lock: lock_path
// empty, which is no error); 1 when a live process holds it (holder is its PID). A lock whose
// process no longer exists is stale and is removed.
int uucp_lock(const std::string& dir, const std::string& path, std::string& lock_path,
              pid_t& holder);

// Removes a lock uucp_lock took (only while it still names this process).
void uucp_unlock(const std::string& lock_path);

// Counts a lock this PID took before an exec among the ones this process holds.
void uucp_lock_adopt(const std::string& lock_path);

// Removes every lock file this process holds, for a program ended by a signal: a lock left
// behind names a PID the system gives out again, and its next owner would hold the port.
// Safe in a signal handler.
void uucp_unlock_all_now();
