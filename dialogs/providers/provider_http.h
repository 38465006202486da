// One HTTP or HTTPS exchange of the provider dialogs' workers (model lists, "/props", the model
// test), with a body limit. Each exchange is recorded with the model library's open transfers,
// so that the application's exit shuts its socket down instead of waiting out its time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ChatRequestControl;

namespace vt_provider_http {

struct Reply {
    int status = 0;
    std::string reason;
    std::string body;  // at most the limit; a longer body is cut there
    bool cut = false;  // the body went on past the limit
    std::string content_encoding;  // the answer's Content-Encoding; its body is as sent
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// GET (or, with a body, POST) of `url`. Headers are sent in the given order after Host; a later
// header replaces an earlier one of the same name (compared ignoring case). `plainOnly` speaks
// plain HTTP whatever the scheme. The whole exchange ends within `timeout`, however slowly the
// server trickles its answer: past it, a Poco::TimeoutException. A `control` of the caller's
// (shared by exchanges one after another) ends it early when cancelled. Throws the network library's exceptions; a
// refused start after exit began, or a cancelled one, throws too.
Reply Send(const std::string& url, const Headers& headers, const std::string* postBody,
           std::chrono::milliseconds timeout, size_t limit, bool plainOnly,
           std::shared_ptr<ChatRequestControl> control = nullptr);

inline Reply Get(const std::string& url, const Headers& headers, std::chrono::milliseconds timeout, size_t limit,
                 bool plainOnly, std::shared_ptr<ChatRequestControl> control = nullptr)
{
    return Send(url, headers, nullptr, timeout, limit, plainOnly, std::move(control));
}

// `base` followed by the key header `name: value` (when `name` is set) and the extra headers with a name.
Headers RequestHeaders(Headers base, const std::string& name, const std::string& value, const Headers& extra);

// "HTTP <status> <reason>" of an answer, the reason made valid UTF-8.
std::string StatusText(const Reply& reply);

}  // namespace vt_provider_http
