// What a chat client and its worker share for one request: the cancelled flag and the
// worker's connection, through which a stop from the GUI thread unblocks the worker's socket.
#pragma once

#include <atomic>
#include <mutex>

class ChatRequestControl {
public:
    ChatRequestControl() = default;
    ~ChatRequestControl();
    ChatRequestControl(const ChatRequestControl&) = delete;
    ChatRequestControl& operator=(const ChatRequestControl&) = delete;

    // Marks the request cancelled and shuts the attached connection down, so that a blocked
    // connect, handshake, send or receive returns at once. The socket is never closed here:
    // its owner, the worker, closes it after detaching.
    void Cancel();

    bool IsCancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // The same test, ordered with Cancel through the mutex: a worker that finds false here has
    // either not been cancelled yet or will have its connection shut down afterwards.
    bool IsCancelledLocked() const;

    // Attaches the worker's connection socket (a descriptor that is already created); false,
    // and nothing attached, when the request is already cancelled.
    bool AttachSocket(int fd);

    // Forgets the connection; the worker calls it before it closes its socket.
    void DetachSocket();

private:
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    // A duplicate of the worker's descriptor: shutting it down acts on the worker's socket, and
    // because it stays open until DetachSocket its number can never be reused by another file.
    int fd_ = -1;
};
