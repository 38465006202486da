// One GET request of the model library (downloads and the link probe) on an HTTPS connection
// of its own, which reads in bulk (many TLS records per system call), and the redirect rules
// they share.
#pragma once

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Timespan.h>

#include <memory>
#include <string>

#include "app/base/https_connect.h"

class ChatRequestControl;
namespace Poco {
class URI;
}

namespace vt_model_download {

// The connection's socket stays attached to `control` while the object lives, so a cancel
// shuts it down at any point of the exchange.
class ModelGet {
public:
    explicit ModelGet(ChatRequestControl& control) : control_(control) {}
    ~ModelGet();
    ModelGet(const ModelGet&) = delete;
    ModelGet& operator=(const ModelGet&) = delete;

    // Connects, sends the GET ("User-Agent" "Vantorell/1.0", "Accept" "*/*", and "Range" when
    // `range` is not empty) and reads the response head. False, with nothing sent, when the
    // control was cancelled first. Throws the network library's exceptions.
    bool Send(const Poco::URI& uri, Poco::Timespan timeout, const std::string& range = {});

    vt_https::Session& Session() { return *session_; }
    const Poco::Net::HTTPResponse& Response() const { return response_; }
    int Status() const { return static_cast<int>(response_.getStatus()); }

private:
    ChatRequestControl& control_;
    std::unique_ptr<vt_https::Session> session_;
    Poco::Net::HTTPResponse response_;
};

bool IsRedirectStatus(int status);

// The error of a download or a link check whose first bytes are not a GGUF header.
inline constexpr const char* kNotGgufMessage =
    "The server sent something that isn't a GGUF model file (often a web page or an error message). Check that "
    "the link points to a .gguf file.";

// Where a redirect from `current` leads: `location` itself when it begins with "http", else
// `location` resolved against `current`.
std::string RedirectTarget(const std::string& current, const std::string& location);

}  // namespace vt_model_download
