// Shared pieces of the server tests: a logger whose lines are kept for inspection, a receiver
// of server events that tests can wait on, and the folder set-up of a fresh test home.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/event.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/base/settings_file.h"
#include "app/base/user_folders.h"
#include "app/base/ui_event_post.h"
#include "server/server_events.h"

namespace vt_server_test {

class CaptureChannel : public Poco::Channel {
public:
    void log(const Poco::Message& msg) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({msg.getPriority(), msg.getText()});
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (auto& l : lines_)
            out.push_back(l.second);
        return out;
    }
    std::vector<std::pair<int, std::string>> Entries()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return {lines_.begin(), lines_.end()};
    }
    bool Has(const std::string& text)
    {
        for (const std::string& l : Lines())
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::deque<std::pair<int, std::string>> lines_;
};

// A logger of its own (Poco keeps loggers by name for the process) writing into `channel`.
struct CapturedLog {
    CapturedLog() : channel(new CaptureChannel), logger(&Poco::Logger::get("server-test-" + std::to_string(Next())))
    {
        logger->setChannel(channel);
        logger->setLevel(Poco::Message::PRIO_TRACE);
    }
    ~CapturedLog() { logger->setChannel(nullptr); }
    static int Next()
    {
        static std::atomic<int> n{0};
        return ++n;
    }
    Poco::AutoPtr<CaptureChannel> channel;
    Poco::Logger* logger;
};

// Collects wxEVT_SERVER_READY / wxEVT_SERVER_ERROR as they are queued.
class ServerEventSink : public wxEvtHandler {
public:
    struct Event {
        wxEventType type;
        uint32_t generation;
        std::string text;
        int code = 0;  // the event's integer
    };

    ServerEventSink() : alive(vantorell_ui_event_post::MakeAliveFlag()) {}
    ~ServerEventSink() override { vantorell_ui_event_post::ClearAliveFlag(alive); }

    void QueueEvent(wxEvent* event) override
    {
        auto* cmd = static_cast<vt::WorkerEvent*>(event);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back({cmd->GetEventType(), static_cast<uint32_t>(cmd->GetExtraLong()),
                               cmd->GetString().utf8_string(), cmd->GetInt()});
        }
        delete event;
        cv_.notify_all();
    }

    // Waits until `count` events have arrived; false when `timeout` passed first.
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    }

    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

    vantorell_ui_event_post::AliveFlag alive;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// A GGUF file's bytes declaring `layers` next-token prediction layers (so launches add the
// multi-token-prediction arguments).
inline std::string MtpModelBytes(uint32_t layers)
{
    std::string b = "GGUF";
    auto le = [&](uint64_t v, int w) {
        for (int i = 0; i < w; ++i)
            b += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    const std::string key = "qwen35.nextn_predict_layers";
    le(3, 4), le(0, 8), le(1, 8), le(key.size(), 8);
    b += key;
    le(4, 4), le(layers, 4);
    return b;
}

// The XDG layout and application name every server folder depends on.
inline void UseTestFolders()
{
    VtUseXdgFileLayout();
    wxTheApp->SetAppName("Vantorell");
}

inline void WriteSetting(const char* key, const std::string& value)
{
    auto config = VtOpenSettingsFile();
    config->Write(key, wxString::FromUTF8(value));
    config->Flush();
}

}  // namespace vt_server_test
