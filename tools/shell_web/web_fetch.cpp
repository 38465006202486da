// The guarded fetch of the web page tool and its cancel registry.
#include "tools/shell_web/web_fetch.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <map>
#include <optional>

#include <Poco/Exception.h>
#include <Poco/InflatingStream.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SecureStreamSocket.h>

#include "app/base/ascii_case.h"
#include "app/base/byte_format.h"
#include "app/base/text_convert.h"
#include "app/base/vt_ssl.h"
#include "app/base/ascii_trim.h"

namespace vt_web {
namespace {

using Clock = std::chrono::steady_clock;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

constexpr const char* kFetchCancelled = "Web fetch cancelled by user.";
constexpr const char* kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/137.0.0.0 Safari/537.36 Vantorell/0.1";
constexpr int kMaxRedirects = 5;
constexpr size_t kReadChunk = 65536;

// Built on first use and never destroyed: a detached worker may still cancel at exit.
std::mutex& ActiveRequestMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

std::map<const std::atomic<bool>*, std::shared_ptr<RequestAbortState>>& ActiveRequests()
{
    static auto* map = new std::map<const std::atomic<bool>*, std::shared_ptr<RequestAbortState>>;
    return *map;
}

// Kept for the program's life so the registry exists before any worker runs.
[[maybe_unused]] const bool g_registryReady = (ActiveRequestMutex(), ActiveRequests(), true);

bool IsCancelled(const CancelFlag& cancel) { return cancel && cancel->load(std::memory_order_acquire); }

// The registration of one hop's session under its cancel flag.
class ScopedActiveRequest {
public:
    ScopedActiveRequest(CancelFlag flag, Poco::Net::HTTPClientSession* session)
        : flag_(std::move(flag)), state_(std::make_shared<RequestAbortState>())
    {
        state_->session = session;
        if (!flag_)
            return;
        std::lock_guard lock(ActiveRequestMutex());
        ActiveRequests()[flag_.get()] = state_;
    }
    ~ScopedActiveRequest()
    {
        AbortOnce(state_);
        if (!flag_)
            return;
        std::lock_guard lock(ActiveRequestMutex());
        auto it = ActiveRequests().find(flag_.get());
        if (it != ActiveRequests().end() && it->second == state_)
            ActiveRequests().erase(it);
    }
    ScopedActiveRequest(const ScopedActiveRequest&) = delete;
    ScopedActiveRequest& operator=(const ScopedActiveRequest&) = delete;

    const std::shared_ptr<RequestAbortState>& State() const { return state_; }

private:
    CancelFlag flag_;
    std::shared_ptr<RequestAbortState> state_;
};

// The bytes of a connection as they arrive, below any transfer decoding.
class RawSource {
public:
    virtual ~RawSource() = default;
    // Up to `length` bytes; 0 when the peer closed the connection. Throws on socket errors.
    virtual int ReadRaw(char* buffer, std::streamsize length) = 0;
};

// A session whose connection is opened before the request, so that each checked address can
// be tried in turn under the connect limit.
template <class Base>
class PinnedSession : public Base, public RawSource {
public:
    using Base::Base;
    void Open() { this->reconnect(); }
    int ReadRaw(char* buffer, std::streamsize length) override { return this->read(buffer, length); }
};

// One hop's session and registration; the registration goes first on destruction.
struct Hop {
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    std::unique_ptr<ScopedActiveRequest> registration;

    void End()
    {
        if (registration)
            AbortOnce(registration->State());
    }
    ~Hop() { registration.reset(); }
};

std::string BudgetMessage(const FetchLimits& limits)
{
    return "Web fetch exceeded its overall time budget (" + std::to_string(limits.budget_seconds) +
           "s); the server was responding too slowly.";
}

// The Host header value: the URL's own name, with the port when it is not the default.
std::string HostHeader(const ParsedUrl& url)
{
    std::string host = HostForUrlText(vt_utf::WideToUtf8(url.host));
    if (url.port != (url.https ? 443 : 80))
        host += ":" + std::to_string(url.port);
    return host;
}

// Opens a connection to the first of `addresses` that answers. On failure `error` is set.
bool ConnectHop(Hop& hop, const ParsedUrl& url, const AddressList& addresses, const FetchLimits& limits,
                const CancelFlag& cancel, std::string& error)
{
    std::wstring bare = url.host;
    StripBracketsInPlace(bare);
    const std::string name = vt_utf::WideToUtf8(bare);
    const Poco::Timespan connect(static_cast<Poco::Timespan::TimeDiff>(limits.connect_ms) * 1000);
    const Poco::Timespan receive(static_cast<Poco::Timespan::TimeDiff>(limits.receive_ms) * 1000);
    for (const auto& address : addresses) {
        hop.registration.reset();
        hop.session.reset();
        try {
            const std::string numeric = address.toString();
            if (url.https) {
                auto session = std::make_unique<PinnedSession<Poco::Net::HTTPSClientSession>>(numeric, url.port);
                // The server name and the certificate check use the URL's name, not the address.
                Poco::Net::SecureStreamSocket(session->socket()).setPeerHostName(name);
                hop.session = std::move(session);
            } else {
                hop.session = std::make_unique<PinnedSession<Poco::Net::HTTPClientSession>>(numeric, url.port);
            }
        } catch (const Poco::Exception& e) {
            error = "Could not open a connection to " + name + ": " + e.displayText();
            return false;
        }
        hop.session->setTimeout(connect, connect, receive);
        // Kept "alive" so the opened connection is used as it is; the request itself says close.
        hop.session->setKeepAlive(true);
        hop.session->setKeepAliveTimeout(Poco::Timespan(std::numeric_limits<Poco::Timespan::TimeDiff>::max() / 2));
        hop.registration = std::make_unique<ScopedActiveRequest>(cancel, hop.session.get());
        if (IsCancelled(cancel)) {
            error = kFetchCancelled;
            return false;
        }
        try {
            if (url.https)
                static_cast<PinnedSession<Poco::Net::HTTPSClientSession>&>(*hop.session).Open();
            else
                static_cast<PinnedSession<Poco::Net::HTTPClientSession>&>(*hop.session).Open();
            return true;
        } catch (const Poco::Exception& e) {
            error = "HTTP request failed: " + e.displayText();
        } catch (const std::exception& e) {
            error = std::string("HTTP request failed: ") + e.what();
        }
        if (IsCancelled(cancel)) {
            error = kFetchCancelled;
            return false;
        }
    }
    if (addresses.empty())
        error = "HTTP request failed: no address to connect to";
    return false;
}

// Passes the bytes of the transfer stream through, one receive per refill, counting them, so a
// declared length can be compared with what actually arrived (the HTTP stream reports a
// connection closed early as a plain end of the body).
class CountingBuf : public std::streambuf {
public:
    explicit CountingBuf(std::istream& source) : source_(source) {}
    uint64_t Count() const { return count_; }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        if (source_.peek() == traits_type::eof())
            return traits_type::eof();
        const std::streamsize n = source_.readsome(buffer_, sizeof buffer_);
        if (n <= 0)
            return traits_type::eof();
        count_ += static_cast<uint64_t>(n);
        setg(buffer_, buffer_, buffer_ + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    std::istream& source_;
    uint64_t count_ = 0;
    char buffer_[kReadChunk];
};

// Decodes a chunked transfer from the connection's own bytes. The HTTP library's chunked stream
// reads a connection closed part-way as the end of the body; here only the last (zero-size)
// chunk completes it. Chunk data is handed out straight from the receive buffer.
class ChunkedBodyBuf : public std::streambuf {
public:
    explicit ChunkedBodyBuf(RawSource& source) : source_(source), buffer_(new char[kReadChunk]) {}
    bool Complete() const { return complete_; }
    bool Malformed() const { return malformed_; }
    uint64_t Count() const { return count_; }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        if (complete_ || malformed_ || closed_)
            return traits_type::eof();
        if (remaining_ == 0 && !StartChunk())
            return traits_type::eof();
        if (pos_ == end_ && !Fill())
            return traits_type::eof();
        const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, end_ - pos_));
        setg(buffer_.get() + pos_, buffer_.get() + pos_, buffer_.get() + pos_ + n);
        pos_ += n;
        remaining_ -= n;
        count_ += n;
        return traits_type::to_int_type(*gptr());
    }

private:
    bool Fill()
    {
        const int n = source_.ReadRaw(buffer_.get(), static_cast<std::streamsize>(kReadChunk));
        pos_ = 0;
        end_ = n > 0 ? static_cast<size_t>(n) : 0;
        closed_ = n <= 0;
        return !closed_;
    }

    int NextByte()
    {
        if (pos_ == end_ && !Fill())
            return -1;
        return static_cast<unsigned char>(buffer_[pos_++]);
    }

    // Reads the line that opens the next chunk; the line end that closes the previous chunk's
    // data (and any other white space before the size, as lenient servers send) is passed over.
    // False at the last chunk, at a bad size line and at a closed connection.
    bool StartChunk()
    {
        int ch = NextByte();
        while (ch == '\r' || ch == '\n' || ch == ' ' || ch == '\t')
            ch = NextByte();
        uint64_t size = 0;
        int digits = 0;
        for (; ch >= 0 && std::isxdigit(ch); ch = NextByte()) {
            if (++digits > 15)
                return Fail('x');
            size = size * 16 + static_cast<uint64_t>(std::isdigit(ch) ? ch - '0' : (std::tolower(ch) - 'a' + 10));
        }
        if (ch < 0)
            return false;
        if (digits == 0 || (ch != '\r' && ch != '\n' && ch != ';' && ch != ' ' && ch != '\t'))
            return Fail(ch);
        // Chunk extensions and padding up to the line end are ignored.
        while (ch >= 0 && ch != '\n')
            ch = NextByte();
        if (ch < 0)
            return false;
        if (size == 0) {
            complete_ = true;  // trailer fields, if any, are not needed
            return false;
        }
        remaining_ = size;
        return true;
    }

    bool Fail(int ch)
    {
        if (ch >= 0)
            malformed_ = true;
        return false;
    }

    RawSource& source_;
    std::unique_ptr<char[]> buffer_;
    size_t pos_ = 0, end_ = 0;
    uint64_t remaining_ = 0, count_ = 0;
    bool complete_ = false, malformed_ = false, closed_ = false;
};

// Reads and drops what remains of the transfer until `done` holds or the transfer ends: a
// compressed stream can end before the transfer does. The remainder read is at most the 10 MB
// cap. Returns an error only for a cancel or the time budget.
template <class Done>
std::string DrainTransfer(std::istream& transfer, Done done, Clock::time_point deadline, const FetchLimits& limits,
                          const CancelFlag& cancel)
{
    transfer.clear();
    uint64_t dropped = 0;
    while (!done() && dropped <= kWebBodyCap) {
        if (IsCancelled(cancel))
            return kFetchCancelled;
        if (Clock::now() >= deadline)
            return BudgetMessage(limits);
        try {
            if (transfer.peek() == std::char_traits<char>::eof())
                break;
            const std::streamsize n = transfer.rdbuf()->in_avail();
            transfer.ignore(n);
            dropped += static_cast<uint64_t>(n);
        } catch (const std::exception&) {
            break;
        }
    }
    return IsCancelled(cancel) ? kFetchCancelled : "";
}

// The error for a declared length that was not delivered, or "" when it was after all.
std::string ShortBodyError(std::istream& raw, std::istream& transfer, const CountingBuf& counting,
                           uint64_t declared, Clock::time_point deadline, const FetchLimits& limits,
                           const CancelFlag& cancel)
{
    std::string error =
        DrainTransfer(transfer, [&] { return counting.Count() >= declared; }, deadline, limits, cancel);
    if (!error.empty() || counting.Count() >= declared)
        return error;
    if (raw.bad())
        return "Reading the response failed (connection error or timeout).";
    return "The server closed the connection after " + std::to_string(counting.Count()) + " of the " +
           std::to_string(declared) + " bytes it declared; the page arrived incomplete.";
}

// The error for a chunked body that never reached its last chunk, or "" when it did after all.
std::string UnfinishedChunksError(std::istream& transfer, const ChunkedBodyBuf& chunks, Clock::time_point deadline,
                                  const FetchLimits& limits, const CancelFlag& cancel)
{
    std::string error = DrainTransfer(transfer, [&] { return chunks.Complete(); }, deadline, limits, cancel);
    if (!error.empty() || chunks.Complete())
        return error;
    if (transfer.bad())
        return "Reading the response failed (connection error or timeout).";
    if (chunks.Malformed())
        return "Reading the response failed: the server sent a malformed chunked body.";
    return "The server closed the connection after " + std::to_string(chunks.Count()) +
           " bytes, before the end of its chunked body; the page arrived incomplete.";
}

// Reads the body of `response` from `raw` under the caps; sets `error` on failure.
// A chunked body is decoded from `connection`'s own bytes instead.
std::string ReadBody(std::istream& raw, RawSource& connection, const Poco::Net::HTTPResponse& response,
                     Clock::time_point deadline, const FetchLimits& limits, const CancelFlag& cancel,
                     std::string& error)
{
    std::string body;
    const auto status = response.getStatus();
    const bool has_body = status >= 200 && status != Poco::Net::HTTPResponse::HTTP_NO_CONTENT &&
                          status != Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED;
    const bool chunked = has_body && response.getChunkedTransferEncoding();
    // The length the transfer must deliver; only a plain (not chunked) body that has one counts.
    std::optional<uint64_t> declared;
    const std::string length = TrimCSpace(response.get("Content-Length", ""));
    if (!length.empty() && length.size() <= 19 && std::all_of(length.begin(), length.end(), ::isdigit)) {
        const uint64_t v = std::stoull(length);
        if (v <= kWebBodyCap) {
            body.reserve(v);
            if (has_body && !chunked)
                declared = v;
        } else {
            error = "Response declares Content-Length " + VtHumanBytes(v, kPageByteStyle) +
                    ", which exceeds the 10 MB webpage inspector limit.";
        }
    }
    auto counting = std::make_unique<CountingBuf>(raw);
    std::unique_ptr<ChunkedBodyBuf> chunks;
    if (chunked)
        chunks = std::make_unique<ChunkedBodyBuf>(connection);
    std::istream transfer(chunks ? static_cast<std::streambuf*>(chunks.get()) : counting.get());
    const std::string coding = vt_ascii::Lower(TrimCSpace(response.get("Content-Encoding", "")));
    std::optional<Poco::InflatingInputStream> inflater;
    if (coding == "gzip" || coding == "x-gzip")
        inflater.emplace(transfer, Poco::InflatingStreamBuf::STREAM_GZIP);
    else if (coding == "deflate")
        inflater.emplace(transfer, Poco::InflatingStreamBuf::STREAM_ZLIB);
    else if (!coding.empty() && coding != "identity")
        error = "The server used an unsupported Content-Encoding (" + coding + ").";
    std::istream& in = inflater ? static_cast<std::istream&>(*inflater) : transfer;

    std::unique_ptr<char[]> chunk(new char[kReadChunk]);
    while (error.empty()) {
        if (IsCancelled(cancel)) {
            error = kFetchCancelled;
            break;
        }
        if (Clock::now() >= deadline) {
            error = BudgetMessage(limits);
            break;
        }
        std::streamsize got = 0;
        try {
            // One receive at most: peek fills the stream's buffer, readsome takes what arrived.
            if (in.peek() != std::char_traits<char>::eof())
                got = in.readsome(chunk.get(), static_cast<std::streamsize>(kReadChunk));
        } catch (const std::exception& e) {
            error = IsCancelled(cancel)            ? std::string(kFetchCancelled)
                    : Clock::now() >= deadline ? BudgetMessage(limits)
                                               : std::string("Reading the response failed: ") + e.what();
            break;
        }
        if (got > 0) {
            if (body.size() + static_cast<uint64_t>(got) > kWebBodyCap) {
                error = "Download exceeded the 10 MB webpage inspector limit.";
                break;
            }
            body.append(chunk.get(), static_cast<size_t>(got));
        }
        if (in.bad() || transfer.bad() || raw.bad()) {
            // A receive cut short by the end of the budget is the budget's doing, not the server's.
            error = IsCancelled(cancel)            ? std::string(kFetchCancelled)
                    : Clock::now() >= deadline ? BudgetMessage(limits)
                                               : std::string("Reading the response failed (connection error or timeout).");
            break;
        }
        if (in.eof()) {
            // An abort from Cancel can look like the end of the body.
            if (IsCancelled(cancel))
                error = kFetchCancelled;
            else if (declared && counting->Count() < *declared)
                error = ShortBodyError(raw, transfer, *counting, *declared, deadline, limits, cancel);
            else if (chunks && !chunks->Complete())
                error = UnfinishedChunksError(transfer, *chunks, deadline, limits, cancel);
            break;
        }
    }
    return body;
}

}  // namespace

void AbortOnce(const std::shared_ptr<RequestAbortState>& state)
{
    if (!state)
        return;
    Poco::Net::HTTPClientSession* session = nullptr;
    {
        std::unique_lock lock(state->mutex);
        if (state->aborted) {
            state->idle.wait(lock, [&] { return !state->aborting; });
            return;
        }
        state->aborted = true;
        session = state->session;
        state->session = nullptr;
        state->aborting = session != nullptr;
    }
    if (!session)
        return;
    try {
        session->abort();
    } catch (...) {
    }
    {
        std::lock_guard lock(state->mutex);
        state->aborting = false;
    }
    state->idle.notify_all();
}

void CancelActiveRequest(const std::shared_ptr<std::atomic<bool>>& cancel)
{
    if (!cancel)
        return;
    cancel->store(true, std::memory_order_release);
    std::shared_ptr<RequestAbortState> state;
    {
        std::lock_guard lock(ActiveRequestMutex());
        auto it = ActiveRequests().find(cancel.get());
        if (it != ActiveRequests().end())
            state = it->second;
    }
    AbortOnce(state);
}

FetchLimits LimitsForTimeout(uint64_t t)
{
    if (t == 0)
        return {10000, 15000, 60000, 60};
    const uint64_t m = std::min<uint64_t>(t, 120000);
    return {std::min<uint64_t>(m, 10000), std::min<uint64_t>(m, 15000), 4 * m, m / 250};
}

std::string FetchUrlWithPoco(const ParsedUrl& start_url, const AddressList& start_addresses, uint64_t timeout_ms,
                             uint32_t& status, std::string& content_type, std::string& final_url,
                             std::string& error, const std::shared_ptr<std::atomic<bool>>& cancel)
{
    status = 0;
    content_type.clear();
    final_url.clear();
    error.clear();
    if (IsCancelled(cancel)) {
        error = kFetchCancelled;
        return {};
    }
    vt::EnsureSSLInitialized();
    const FetchLimits limits = LimitsForTimeout(timeout_ms);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.budget_ms);
    ParsedUrl url = start_url;
    AddressList addresses = start_addresses;
    if (addresses.empty() && IsBlockedHost(url.host, error, &addresses))
        return {};

    for (int hop_index = 0;; ++hop_index) {
        if (IsCancelled(cancel)) {
            error = kFetchCancelled;
            return {};
        }
        if (Clock::now() >= deadline) {
            error = BudgetMessage(limits);
            return {};
        }
        Hop hop;
        if (!ConnectHop(hop, url, addresses, limits, cancel, error))
            return {};

        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET,
                                       vt_utf::WideToUtf8(url.path + url.query), Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("Host", HostHeader(url));
        request.set("User-Agent", kUserAgent);
        request.set("Accept", "text/html, text/plain, application/xhtml+xml, application/json, application/xml, */*;q=0.8");
        request.set("Accept-Language", "en-US,en;q=0.9");
        request.set("Accept-Encoding", "gzip, deflate");
        request.setKeepAlive(false);
        Poco::Net::HTTPResponse response;
        std::istream* raw = nullptr;
        try {
            hop.session->sendRequest(request);
            raw = &hop.session->receiveResponse(response);
        } catch (const Poco::Exception& e) {
            error = IsCancelled(cancel) ? kFetchCancelled : "HTTP request failed: " + e.displayText();
            return {};
        } catch (const std::exception& e) {
            error = IsCancelled(cancel) ? kFetchCancelled : std::string("HTTP request failed: ") + e.what();
            return {};
        }
        status = static_cast<uint32_t>(response.getStatus());
        content_type = response.get("Content-Type", "");

        if (status >= 300 && status <= 399) {
            const std::string location = response.get("Location", "");
            hop.End();
            if (location.empty()) {
                error = "HTTP redirect did not include a Location header.";
                return {};
            }
            if (hop_index == kMaxRedirects) {
                error = "Too many redirects while fetching webpage.";
                return {};
            }
            ParsedUrl next;
            AddressList next_addresses;
            std::string refusal;
            if (!ParseAndValidateUrl(ResolveRedirectUrl(url, location), next, refusal, &next_addresses)) {
                error = "Redirect blocked: " + refusal;
                return {};
            }
            url = std::move(next);
            addresses = std::move(next_addresses);
            continue;
        }

        std::string body = ReadBody(*raw, dynamic_cast<RawSource&>(*hop.session), response, deadline, limits,
                                    cancel, error);
        final_url = ParsedUrlToText(url);
        hop.End();
        return body;
    }
}

}  // namespace vt_web
