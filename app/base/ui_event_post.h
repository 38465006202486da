// The one way a worker thread posts to a window or any other handler that may go away while
// the thread runs: the event is queued only while the receiver's alive flag is still true.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class wxEvent;
class wxEvtHandler;

namespace vantorell_ui_event_post {

using AliveFlag = std::shared_ptr<std::atomic<bool>>;
using WeakAlive = std::weak_ptr<std::atomic<bool>>;

// The process-wide posting mutex. Built on first use and never destroyed, so a detached
// worker still running at process exit never locks a destroyed mutex.
std::mutex& UiPostMutex();

// Queues `event` on `target` when `alive` still locks and reads true; otherwise deletes the
// event together with its client data. Always takes ownership; true when queued.
bool QueueIfAlive(wxEvtHandler* target, const WeakAlive& alive, wxEvent* event);
// The same, and the event is also dropped when `withdrawn` answers true; it is asked under the
// posting mutex, so a flag set under that mutex (see UnderPostingMutex) is never raced.
bool QueueIfAlive(wxEvtHandler* target, const WeakAlive& alive, wxEvent* event,
                  const std::function<bool()>& withdrawn);

// Runs `change` under the posting mutex: a worker that posts through QueueIfAlive either
// queued before it or sees its effect.
void UnderPostingMutex(const std::function<void()>& change);

// A new alive flag, true. Receivers create one when they are built.
AliveFlag MakeAliveFlag();

// Clears a receiver's flag under the posting mutex: no event reaches it afterwards.
void ClearAliveFlag(const AliveFlag& alive);

}  // namespace vantorell_ui_event_post
