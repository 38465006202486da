// An in-process stand-in for the provider's auth server on 127.0.0.1: scripted answers per path
// (token, revocation, signing keys) and a record of every request it received.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>

#include "inference/chatgpt_auth.h"
#include "inference/chatgpt_store.h"

namespace vt_test {

class AuthStandIn {
public:
    struct Answer {
        int status = 200;
        std::string body;
    };
    struct Request {
        std::string method;
        // Holds the request URI as sent, including a query if there is one. Answers are looked up
        // by this exact text, so a script for "/a" does not serve "/a?b=1".
        std::string path;
        std::string body;
        std::string user_agent;
        std::string accept;
        std::string content_type;
    };

    AuthStandIn() : state_(std::make_shared<State>())
    {
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        port_ = socket.address().port();
        Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
        params->setMaxThreads(4);
        // The server takes over the factory given as a raw pointer and deletes it.
        server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(state_), socket, params);
        server_->start();
    }
    // Passing true aborts open connections, so a client that keeps one alive does not hold up the
    // end of the test.
    ~AuthStandIn() { server_->stopAll(true); }

    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Answers queued for `path` are used in order; once used up, the default answer is given.
    void Queue(const std::string& path, Answer answer)
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->queued[path].push_back(std::move(answer));
    }
    void SetDefault(const std::string& path, Answer answer)
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->defaults[path] = std::move(answer);
    }
    // Returns copies made under the lock, since handlers may append to the list while the test
    // examines the result. An empty path selects all requests.
    std::vector<Request> Requests(const std::string& path = "") const
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        std::vector<Request> out;
        for (const auto& r : state_->requests)
            if (path.empty() || r.path == path)
                out.push_back(r);
        return out;
    }

private:
    struct State {
        std::mutex mutex;
        std::map<std::string, std::deque<Answer>> queued;
        std::map<std::string, Answer> defaults;
        std::vector<Request> requests;
    };

    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
        {
            Request seen;
            seen.method = request.getMethod();
            seen.path = request.getURI();
            seen.user_agent = request.get("User-Agent", "");
            seen.accept = request.get("Accept", "");
            seen.content_type = request.getContentType();
            std::ostringstream body;
            // The body is read to its end before the answer is chosen, so the record is complete.
            Poco::StreamCopier::copyStream(request.stream(), body);
            seen.body = body.str();
            // A path with neither a queued nor a default answer gets this 404.
            Answer answer{404, "{}"};
            {
                std::lock_guard<std::mutex> lock(state_->mutex);
                // Recorded before the answer is sent: a client that has its answer can rely on
                // Requests() already containing the request.
                state_->requests.push_back(seen);
                // For an unknown path this creates an empty queue, which then counts as no script.
                // With A and B queued and C as default, four requests get A, B, C, C.
                auto& queue = state_->queued[seen.path];
                if (!queue.empty()) {
                    answer = queue.front();
                    queue.pop_front();
                } else if (state_->defaults.count(seen.path)) {
                    answer = state_->defaults[seen.path];
                }
            }
            // From here on the lock is released, so a slow client blocks neither other handlers
            // nor the test thread.
            response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(answer.status));
            response.setContentType("application/json");
            // The length must be set before send(), which writes the headers.
            response.setContentLength(static_cast<std::streamsize>(answer.body.size()));
            response.send() << answer.body;
        }

    private:
        std::shared_ptr<State> state_;
    };

    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
        {
            // Poco deletes the handler after the request; the state outlives it through the shared
            // pointer.
            return new Handler(state_);
        }

    private:
        std::shared_ptr<State> state_;
    };

    std::shared_ptr<State> state_;
    int port_ = 0;
    std::unique_ptr<Poco::Net::HTTPServer> server_;
};

// Builds the account store over `dir`, pointed at `auth_base` with a clock the test moves.
inline std::shared_ptr<vt_chatgpt::AuthImpl> InitAuth(const std::string& dir, const std::string& auth_base,
                                                      std::shared_ptr<int64_t> clock)
{
    // Init runs first, and the address and clock are then set on the object Impl() returns.
    vt_chatgpt::Auth::Get().Init(dir);
    auto impl = vt_chatgpt::Auth::Get().Impl();
    impl->auth_base = auth_base;
    // The lambda shares ownership of the clock, so the test moves time by writing to *clock. A
    // null clock leaves the store's own time source in place.
    if (clock)
        impl->now = [clock] { return *clock; };
    return impl;
}

// Adds (or replaces) an account holding tokens, as a finished sign-in would leave it.
inline void SeedAccount(vt_chatgpt::AuthImpl& impl, vt_chatgpt::Record record)
{
    // Matches by client_id, so seeding the same account twice leaves one record, at its old
    // position. Only the list in memory is changed here.
    std::lock_guard<std::mutex> lock(impl.mutex);
    for (auto& existing : impl.records) {
        if (existing.client_id == record.client_id) {
            existing = std::move(record);
            return;
        }
    }
    impl.records.push_back(std::move(record));
}

inline vt_chatgpt::Record RecordOf(vt_chatgpt::AuthImpl& impl, const std::string& id)
{
    // The record is copied while the lock is held, because the pointer may not stay valid once
    // other threads can change the list. An unknown id gives a default Record, not an error.
    std::lock_guard<std::mutex> lock(impl.mutex);
    const auto* record = vt_chatgpt::FindRecord(impl, id);
    return record ? *record : vt_chatgpt::Record{};
}

}  // namespace vt_test
