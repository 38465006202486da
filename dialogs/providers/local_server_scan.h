// Finding OpenAI-compatible servers already running on this computer: every port of a table
// on 127.0.0.1 is asked for its model list at the same time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct LocalServerInfo {
    int32_t port = 0;  // 0: the port gave no usable answer
    std::string base_url;
    std::string name;
    std::vector<std::string> model_ids;
    std::map<std::string, int32_t> context_by_model;
};

// The usual ports, in probe and listing order.
const std::vector<int>& LocalServerPorts();
// "8080-8090, 1234, 1919, 8000 and 11434".
inline constexpr const char* kLocalServerPortsText = "8080-8090, 1234, 1919, 8000 and 11434";

// Asks every port of `ports` on 127.0.0.1 at once (3-second time-outs) and answers the servers
// that listed at least one model, in table order.
std::vector<LocalServerInfo> ScanLocalServers(const std::vector<int>& ports);

// The display name of a server from its port and the "owned_by" of its models.
std::string LocalServerName(int port, const std::string& ownedBy);

// Whether two base URLs name the same local server ("localhost" and 127.0.0.1 alike, letter
// case and trailing slashes ignored).
bool SameLocalBase(const std::string& a, const std::string& b);
