// One guarded GET of the web page tool: at most five redirects, each target checked by the
// address guard again, an overall time budget, a 10 MB body cap and gzip/deflate decoding.
// Every hop connects only to the addresses the guard accepted for it and sends the URL's own
// host name (Host header, TLS server name and certificate check), so no second DNS answer is
// ever used. A hop in flight is listed in a registry keyed by its cancel flag, so a canceller on
// another thread can abort the blocking network call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/base/byte_format.h"
#include "tools/shell_web/web_guard.h"
#include "tools/shell_web/web_url.h"

namespace Poco::Net {
class HTTPClientSession;
}

namespace vt_web {

// Page sizes: "512 B", "1.5 KB", "10.0 MB", no larger unit.
inline constexpr ByteStyle kPageByteStyle{.gb = false};

inline constexpr uint64_t kWebBodyCap = 10485760;

struct RequestAbortState {
    std::mutex mutex;
    std::condition_variable idle;
    Poco::Net::HTTPClientSession* session = nullptr;
    bool aborted = false;
    // True while a caller is inside the session's abort(): the owner must not destroy the
    // session until it is false again.
    bool aborting = false;
};

// Shuts the state's session down once. A later call returns only when an abort that another
// thread started has finished, so the owner can destroy the session right after it. Never throws.
void AbortOnce(const std::shared_ptr<RequestAbortState>& state);

// Sets the flag and aborts the hop registered under it, if any (for the executor's Cancel).
void CancelActiveRequest(const std::shared_ptr<std::atomic<bool>>& cancel);

// The limits derived from the tool time-out.
struct FetchLimits {
    uint64_t connect_ms;
    uint64_t receive_ms;
    uint64_t budget_ms;
    uint64_t budget_seconds;  // as named in the budget message
};
FetchLimits LimitsForTimeout(uint64_t timeout_ms);

// Downloads `url`. `addresses` are the guard's accepted addresses of its host; when empty the
// host is checked here first. Returns the decoded body; `error` is empty on success.
std::string FetchUrlWithPoco(const ParsedUrl& url, const AddressList& addresses, uint64_t timeout_ms,
                             uint32_t& status, std::string& content_type, std::string& final_url,
                             std::string& error, const std::shared_ptr<std::atomic<bool>>& cancel);


}  // namespace vt_web
