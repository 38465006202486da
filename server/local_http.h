// One small HTTP/1.0 GET to the local server, for readiness and probes.
#pragma once

#include <string>

struct LocalHttpAnswer {
    bool answered = false;  // an HTTP response arrived (any status)
    int status = 0;
    std::string body;
};

// GET `path` from `baseUrl` ("http://host:port") with `timeoutMs` for connecting, sending and
// each receive. Never throws.
LocalHttpAnswer LocalHttpGet(const std::string& baseUrl, const std::string& path, int timeoutMs);
