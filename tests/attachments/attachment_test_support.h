// Shared helpers of the attachment tests: files of exact sizes (sparse), a logger that keeps its
// lines, and a manager wired to count its change callbacks.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "attachments/attachment_manager.h"
#include "tests/support/test_env.h"

namespace vt_attach_test {

class LineChannel : public Poco::Channel {
public:
    void log(const Poco::Message& msg) override { lines.push_back(msg.getText()); }
    std::vector<std::string> lines;
};

struct CapturedLogger {
    CapturedLogger() : channel(new LineChannel)
    {
        static std::atomic<int> n{0};
        logger = &Poco::Logger::get("attach-test-" + std::to_string(++n));
        logger->setChannel(channel);
        logger->setLevel(Poco::Message::PRIO_TRACE);
    }
    ~CapturedLogger() { logger->setChannel(nullptr); }
    Poco::AutoPtr<LineChannel> channel;
    Poco::Logger* logger = nullptr;
};

// A file of `size` bytes without writing them (a sparse file).
inline std::string SparseFile(const std::string& dir, const std::string& name, off_t size)
{
    const std::string path = dir + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        if (::ftruncate(fd, size) != 0) {
        }
        ::close(fd);
    }
    return path;
}

inline std::string MakeFile(const std::string& dir, const std::string& name, const std::string& content)
{
    const std::string path = dir + "/" + name;
    vt_test::WriteFile(path, content);
    return path;
}

struct CountingManager {
    CountingManager()
    {
        manager.m_logger = log.logger;
        manager.m_onChanged = [this] { ++changes; };
    }
    CapturedLogger log;
    AttachmentManager manager;
    int changes = 0;
};

}  // namespace vt_attach_test
