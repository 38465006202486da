// Cancellation of one model request.
#include "inference/chat_request_control.h"

#include "app/base/ui_event_post.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

ChatRequestControl::~ChatRequestControl() { DetachSocket(); }

void ChatRequestControl::Cancel()
{
    // Marked under the posting mutex, where the worker reads the mark before it queues an event.
    vantorell_ui_event_post::UnderPostingMutex([this] { cancelled_.store(true, std::memory_order_release); });
    // shutdown() never blocks, so holding the mutex here cannot stall the GUI thread.
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

bool ChatRequestControl::IsCancelledLocked() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return IsCancelled();
}

bool ChatRequestControl::AttachSocket(int fd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (IsCancelled())
        return false;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    return true;
}

void ChatRequestControl::DetachSocket()
{
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fd = fd_;
        fd_ = -1;
    }
    if (fd >= 0)
        ::close(fd);
}
