// Collects what is written to the "Vantorell" logger while it lives, so tests can check that a
// failure is reported and that no secret reaches the log.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

namespace vt_test {

class LogCapture {
public:
    LogCapture() : channel_(new Collector), logger_(Poco::Logger::get("Vantorell"))
    {
        old_channel_ = logger_.getChannel();
        old_level_ = logger_.getLevel();
        logger_.setChannel(channel_);
        logger_.setLevel(Poco::Message::PRIO_INFORMATION);
    }
    ~LogCapture()
    {
        logger_.setChannel(old_channel_);
        logger_.setLevel(old_level_);
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        return channel_->lines;
    }
    std::string All() const
    {
        std::string all;
        for (const auto& line : Lines())
            all += line + "\n";
        return all;
    }

private:
    struct Collector : Poco::Channel {
        void log(const Poco::Message& message) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(message.getText());
        }
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };

    Poco::AutoPtr<Collector> channel_;
    Poco::Logger& logger_;
    Poco::Channel::Ptr old_channel_;
    int old_level_ = 0;
};

}  // namespace vt_test
