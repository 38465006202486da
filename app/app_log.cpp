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

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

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

// The session's log when no file can take it (a read-only home): its newest lines, up to a
// bound, for as long as the program runs.
class MemoryLogChannel : public Poco::Channel {
public:
    void log(const Poco::Message& msg) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_ += msg.getText().size();
        lines_.push_back(msg.getText());
        while (bytes_ > kKeptBytes && !lines_.empty()) {
            bytes_ -= lines_.front().size();
            lines_.pop_front();
        }
    }

private:
    static constexpr size_t kKeptBytes = 4u * 1024 * 1024;
    std::mutex mutex_;
    std::deque<std::string> lines_;
    size_t bytes_ = 0;
};

}  // namespace

void AppState::InitializeLogger()
{
    ServerManager::EnsureDataDirs();
    const std::string path = ServerManager::GetLogsDir() + "/vantorell.log";

    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter);
    formatter->setProperty("pattern", "%Y-%m-%d %H:%M:%S.%F %s: %t");

    Poco::Channel::Ptr sink;
    if (const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); fd >= 0) {
        ::close(fd);
        Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel);
        file->setProperty("path", path);
        file->setProperty("rotation", "5 M");
        file->setProperty("archive", "number");
        file->setProperty("purgeCount", "3");
        sink = file;
    } else {
        logFileProblem_ = "Vantorell cannot write its log file " + path + " (" + std::strerror(errno) +
                          "). This session's log is kept in memory only, and the local server runs without its "
                          "log file (" + ServerManager::GetLogsDir() + "/server.log).";
        sink = new MemoryLogChannel;
    }

    Poco::AutoPtr<Poco::FormattingChannel> formatting(new Poco::FormattingChannel(formatter, sink));
    Poco::AutoPtr<VtSwallowingChannel> root(new VtSwallowingChannel(formatting));

    Poco::Logger::root().setChannel(root);
    Poco::Logger::root().setLevel(Poco::Message::PRIO_INFORMATION);
    // Every logger that already exists gets the chain too: a thread that looked "Vantorell" up
    // before set-up would otherwise keep a logger without a channel for the whole run.
    Poco::Logger::setChannel("", root);
    Poco::Logger::setLevel("", Poco::Message::PRIO_INFORMATION);

    log_ = &Poco::Logger::get("Vantorell");
    LogInfo(logFileProblem_.empty() ? "Vantorell log opened: " + path : logFileProblem_);
}

std::string AppState::LoggedApiUrl(const std::string& url) const
{
    // The local default names the port the local server really starts on.
    return url == defaultApiBaseUrl_ ? "http://127.0.0.1:" + std::to_string(MakeServerConfig().port) : url;
}

void AppState::LogStartupMessage()
{
    LogInfo("Application started - Model: " + model_ + ", API: " + LoggedApiUrl(apiBaseUrl_) +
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
