// Small HTTP/1.0 GETs to the local server, for readiness and probes, and the probe that tells
// who answers on the local server's port.
#pragma once

#include <cstddef>
#include <string>

struct LocalHttpAnswer {
    bool connected = false;  // the connection was accepted
    bool answered = false;   // an HTTP status line arrived (any status)
    int status = 0;
    std::string body;        // at most the body limit; cut when the time ran out
};

// The most of a body a probe keeps.
inline constexpr size_t kLocalHttpBodyLimit = 1024 * 1024;

// GET `path` from `baseUrl` ("http://host:port"). `timeoutMs` bounds the whole exchange
// (connecting, sending and every receive together), so a peer that drips bytes cannot hold the
// caller longer. At most `maxBodyBytes` of the body are read; 0 reads only the status line.
// Never throws.
LocalHttpAnswer LocalHttpGet(const std::string& baseUrl, const std::string& path, int timeoutMs,
                             size_t maxBodyBytes = kLocalHttpBodyLimit);

// Who holds a local port.
enum class LocalPortOwner {
    kFree,          // nothing accepted a connection
    kLlamaServer,   // a llama-server answers there (its health and properties shapes)
    kOtherProgram,  // something else accepted the connection
};

// Probes 127.0.0.1:`port` within `timeoutMs` overall.
LocalPortOwner ProbeLocalPort(int port, int timeoutMs);
