// TCP helpers shared by the TCP and telnet line devices and the built-in modem.
#pragma once
#include <memory>
#include <string>

#include "platform/line.h"

// "host:port", "[v6]:port" or "host" (default_port). False when it cannot be parsed.
bool split_host_port(const std::string& hp, int default_port, std::string& host, int& port);
// Connects within timeout_ms; abort_check (may be null) is asked every 50 ms. Returns the
// socket (non-blocking) or -1 with err set (not_found: the name did not resolve).
int tcp_connect(const std::string& host, int port, int timeout_ms, int& err, bool& not_found,
                bool (*abort_check)());

std::unique_ptr<line_device> open_telnet_device(const std::string& hostport, std::string& why);
