// The application log: the one "Vantorell" logger writing vantorell.log in the logs folder
// through a rotating file channel, below a root channel that never lets an exception out.
#include "app/app_state.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>

namespace {

// Logging must never fail a caller: a full disk, a read-only folder or a failed rotation
// loses the message and nothing else.
class VtSwallowingChannel : public Poco::Channel {
public:
    explicit VtSwallowingChannel(Poco::Channel::Ptr inner) : inner_(std::move(inner)) {}

    void open() override
    {
        if (!inner_)
            return;
        try {
            inner_->open();
        } catch (...) {
        }
    }

    void close() override
    {
        if (!inner_)
            return;
        try {
            inner_->close();
        } catch (...) {
        }
    }

    void log(const Poco::Message& msg) override
    {
        if (!inner_)
            return;
        try {
            inner_->log(msg);
        } catch (...) {
        }
    }

private:
    Poco::Channel::Ptr inner_;
};

}  // namespace

void AppState::InitializeLogger()
{
    ServerManager::EnsureDataDirs();
    const std::string path = ServerManager::GetLogsDir() + "/vantorell.log";

    Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel);
    file->setProperty("path", path);
    file->setProperty("rotation", "5 M");
    file->setProperty("archive", "number");
    file->setProperty("purgeCount", "3");

    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter);
    formatter->setProperty("pattern", "%Y-%m-%d %H:%M:%S.%F %s: %t");

    Poco::AutoPtr<Poco::FormattingChannel> formatting(new Poco::FormattingChannel(formatter, file));
    Poco::AutoPtr<VtSwallowingChannel> root(new VtSwallowingChannel(formatting));

    Poco::Logger::root().setChannel(root);
    Poco::Logger::root().setLevel(Poco::Message::PRIO_INFORMATION);
    // Every logger that already exists gets the chain too: a thread that looked "Vantorell" up
    // before set-up would otherwise keep a logger without a channel for the whole run.
    Poco::Logger::setChannel("", root);
    Poco::Logger::setLevel("", Poco::Message::PRIO_INFORMATION);

    log_ = &Poco::Logger::get("Vantorell");
    LogInfo("Vantorell log opened: " + path);
}

void AppState::LogStartupMessage()
{
    // The local default names the port the local server really starts on.
    const std::string api = apiBaseUrl_ == defaultApiBaseUrl_
                                ? "http://127.0.0.1:" + std::to_string(MakeServerConfig().port)
                                : apiBaseUrl_;
    LogInfo("Application started - Model: " + model_ + ", API: " + api +
            ", Theme: " + themeManager_.GetActiveTheme().id);
}

void AppState::LogShutdownMessage()
{
    LogInfo("Application shutting down");
}

void AppState::LogInfo(const std::string& text) const
{
    if (log_)
        log_->information(text);
}

void AppState::LogWarning(const std::string& text) const
{
    if (log_)
        log_->warning(text);
}

void AppState::LogError(const std::string& text) const
{
    if (log_)
        log_->error(text);
}

void AppState::LogDebug(const std::string& text) const
{
    if (log_)
        log_->debug(text);
}
