/*
 * Runs one blocking HTTP or HTTPS exchange on the calling thread while a second thread watches the
 * clock. Send registers a control, starts the deadline and calls Exchange, which attaches its
 * socket to that control, so a cancel from the watcher or from another holder of the control can
 * end the exchange. Send then decides whether the outcome counts as a time-out, whatever error the
 * interrupted socket raised.
 */
#include "dialogs/providers/provider_http.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>

#include "app/base/https_connect.h"
#include "app/base/utf8_scrub.h"
#include "app/base/vt_ssl.h"
#include "inference/chat_request_control.h"
#include "models/model_transfers.h"

namespace vt_provider_http {

namespace {

// Runs however Send is left, by return or by exception. Send declares it before the Deadline, so
// it is destroyed after it, when the watcher thread has already been joined.
struct Detach {
    ChatRequestControl& control;
    ~Detach() { control.DetachSocket(); }
};

// Shuts the exchange's connection down once its time is up, so that a server sending a byte now
// and then cannot hold it open past the deadline.
class Deadline {
public:
    Deadline(std::shared_ptr<ChatRequestControl> control, std::chrono::milliseconds timeout)
        : thread_([this, control = std::move(control), timeout] {
              // The predicate covers spurious wake-ups and a done_ set before the wait began.
              // passed_ is set before Cancel, so an exchange that fails because of the cancel
              // already finds Passed() true.
              std::unique_lock lock(mutex_);
              if (!changed_.wait_for(lock, timeout, [this] { return done_; })) {
                  passed_ = true;
                  control->Cancel();
              }
          })
    {
    }
    ~Deadline()
    {
        {
            // Setting done_ under the lock keeps the notification from falling between the
            // watcher's check and its sleep. An exchange that ends early thus joins at once
            // instead of waiting out the time-out.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool Passed()
    {
        std::lock_guard lock(mutex_);
        return passed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool passed_ = false;
    std::thread thread_;  // last: starts once the members it uses exist
};

Reply Exchange(const Poco::URI& uri, const Headers& headers, const std::string* postBody, const Poco::Timespan& timeout,
               size_t limit, bool plainOnly, ChatRequestControl& control)
{
    const bool tls = !plainOnly && uri.getScheme() == "https";
    uint16_t port = uri.getPort();
    // The URI reports 443 for an "https" address without a port, which would be wrong for plain
    // HTTP: with plainOnly such an address goes to 80, while an explicit 8443 is kept.
    if (port == 0 || (plainOnly && uri.getScheme() == "https" && uri.getSpecifiedPort() == 0))
        port = tls ? 443 : 80;

    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (tls) {
        vt::EnsureSSLInitialized();
        session = vt_https::OpenHttpsSession(uri.getHost(), port, timeout,
                                             [&](int fd) { return control.AttachSocket(fd); });
        if (!session)
            throw Poco::IOException("The application is closing");
    } else {
        const Poco::Net::SocketAddress address(uri.getHost(), port);
        // Creating the socket for the address's family gives it a descriptor before connecting, so
        // it can be attached first and a cancel can interrupt the connect as well.
        Poco::Net::StreamSocket socket(address.family());
        if (!control.AttachSocket(socket.impl()->sockfd()))
            throw Poco::IOException("The application is closing");
        socket.connect(address, timeout);
        session = std::make_unique<Poco::Net::HTTPClientSession>(socket);
    }
    // This bounds each wait on the socket, not their sum: at 60 s, a byte every 50 s would never
    // trip it. The Deadline bounds the sum.
    session->setTimeout(timeout);

    std::string target = uri.getPathAndQuery();
    if (target.empty())
        target = "/";
    Poco::Net::HTTPRequest request(postBody ? Poco::Net::HTTPRequest::HTTP_POST : Poco::Net::HTTPRequest::HTTP_GET,
                                   target, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost(uri.getHost(), port);
    for (const auto& [name, value] : headers)
        request.set(name, value);
    if (postBody) {
        // Set after the caller's headers, so a Content-Length among them cannot disagree with the
        // body.
        request.setContentLength(static_cast<std::streamsize>(postBody->size()));
        session->sendRequest(request) << *postBody;
    } else {
        session->sendRequest(request);
    }
    Poco::Net::HTTPResponse response;
    std::istream& in = session->receiveResponse(response);
    Reply reply;
    reply.status = static_cast<int>(response.getStatus());
    reply.reason = response.getReason();
    reply.content_encoding = response.get("Content-Encoding", "");
    reply.body.reserve(64 * 1024);
    char buffer[8192];
    while (in && reply.body.size() < limit) {
        // The last read shrinks to the room left: with a limit of 10000, the reads ask for 8192
        // and then 1808 bytes.
        in.read(buffer, static_cast<std::streamsize>(std::min(sizeof buffer, limit - reply.body.size())));
        // A read that meets the end of the body marks the stream failed but may still have
        // delivered bytes, so the count decides, not the stream's state.
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        reply.body.append(buffer, static_cast<size_t>(got));
    }
    // At the limit, one more byte tells a body that ends there from one that was cut.
    reply.cut = reply.body.size() >= limit && in && in.peek() != std::char_traits<char>::eof();
    return reply;
}

}  // namespace

Reply Send(const std::string& url, const Headers& headers, const std::string* postBody,
           std::chrono::milliseconds timeout, size_t limit, bool plainOnly, std::shared_ptr<ChatRequestControl> control)
{
    // Parsed first, so a malformed URL throws before anything is registered or a thread started.
    const Poco::URI uri(url);
    if (!control)
        control = std::make_shared<ChatRequestControl>();
    if (!RegisterModelTransfer(control))
        throw Poco::IOException("The application is closing");
    Detach detach{*control};
    // The time runs from here, so connecting and the TLS handshake count towards it.
    Deadline deadline(control, timeout);
    const Poco::Timespan socketTimeout(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
    auto timedOut = [&] {
        // Whole seconds, rounded down but at least 1: 2500 ms reads "2 s" and 500 ms reads "1 s".
        return Poco::TimeoutException("no complete answer within " +
                                      std::to_string(std::max<int64_t>(1, timeout.count() / 1000)) + " s");
    };
    try {
        Reply reply = Exchange(uri, headers, postBody, socketTimeout, limit, plainOnly, *control);
        // A shut-down connection can look like the normal end of a body, so a reply that comes
        // back after the deadline is dropped as possibly incomplete.
        if (deadline.Passed())
            throw timedOut();
        return reply;
    } catch (const Poco::TimeoutException&) {
        throw;
    } catch (const Poco::Exception&) {
        // The watcher's cancel surfaces as some network error and is renamed here; a cancel by
        // anyone else before the deadline keeps its own exception.
        if (deadline.Passed())
            throw timedOut();
        throw;
    }
}

Headers RequestHeaders(Headers base, const std::string& name, const std::string& value, const Headers& extra)
{
    if (!name.empty())
        base.emplace_back(name, value);
    // The extra headers come last, so under Send's replacement rule one of them can override the
    // key header or a base header.
    for (const auto& h : extra)
        if (!h.first.empty())
            base.push_back(h);
    return base;
}

std::string StatusText(const Reply& reply)
{
    return "HTTP " + std::to_string(reply.status) + " " + vt_utf8::Scrub(reply.reason);
}

}  // namespace vt_provider_http
