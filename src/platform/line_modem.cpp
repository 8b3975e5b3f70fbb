// The built-in Hayes-compatible modem and the telnet line are not part of this build yet.
#include "platform/line.h"
#include "platform/line_tcp.h"

std::unique_ptr<line_device> open_modem_device(std::string& why) {
    why = "MODEM: the built-in modem is not available in this build";
    return nullptr;
}

std::unique_ptr<line_device> open_telnet_device(const std::string& hostport, std::string& why) {
    why = "TELNET:" + hostport + ": telnet is not available in this build";
    return nullptr;
}
