// The journal of a reply while it streams: "chat_<id>.reply" beside "chat_<id>.json" holds one
// header line {"base": n, "model": "..."} (n counts the messages the file held before the reply)
// and then the reply's text as it arrived, appended about once a second. A program killed in the
// middle of a reply loses at most the last second of it: the next start adds what was kept to
// its chat, marked as cut off. The journal goes once a save holds the finished reply.
//
// The text is written without fsync: a kill of the program leaves what was written in the
// system's cache, which is what this guards against; a power cut is the sent-message journal's
// concern (chat_journal.h), not this one's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reply_journal {

using Clock = std::chrono::steady_clock;

// Buffered text is written once it has waited this long.
inline constexpr std::chrono::milliseconds kWriteEvery{1000};

// The notice kept with a reply that a previous run never finished.
inline constexpr std::string_view kCutNotice =
    "This reply was cut off: the program ended while it was still arriving. The text above is what had "
    "arrived by then.";

// "<folder>/chat_<id>.reply" for "<folder>/chat_<id>.json" (any other name: name + ".reply").
std::string PathFor(const std::string& conversationPath);
// The conversation file a reply journal belongs to; empty for a name that is no reply journal's.
std::string ConversationFor(const std::string& journalPath);
// The reply journals of a folder (not its subfolders).
std::vector<std::string> JournalsIn(const std::string& folder);

// One reply's journal, written by the thread that shows the reply. Failures to write are kept
// quiet after the first (error()): a journal that cannot be written only loses its guard.
class Writer {
public:
    Writer() = default;
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Starts the journal of a new reply of the chat at `conversationPath`, replacing an earlier
    // one. False (error() says why) when it cannot be created.
    bool Begin(const std::string& conversationPath, size_t base, const std::string& model, Clock::time_point now);
    // Takes streamed text; writes what waits once kWriteEvery has passed since the last write.
    void Append(std::string_view text, Clock::time_point now);
    // Writes what waits when it is due; the time until it is due (zero: nothing waits).
    std::chrono::milliseconds WriteIfDue(Clock::time_point now);
    // Writes what waits and closes the file, which stays until a save holds the reply (see
    // Finished).
    void End();
    // Ends and removes the journal: the reply is gone (withdrawn, retried).
    void Discard();

    bool active() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    int error() const { return error_; }
    // Writes made and bytes written since Begin.
    uint64_t writes() const { return writes_; }
    uint64_t bytes_written() const { return bytes_; }

private:
    void Write(Clock::time_point now);

    std::string path_;
    std::string conversation_;
    int fd_ = -1;
    int error_ = 0;
    std::string waiting_;
    Clock::time_point last_write_{};
    uint64_t writes_ = 0;
    uint64_t bytes_ = 0;
};

// The reply of the chat at `conversationPath` has finished, and the chat's change count is
// `changeCounter`: a save taken at that count or later holds it, and its journal may go.
void Finished(const std::string& conversationPath, int64_t changeCounter);
// Any thread, after a save of the chat taken at `changeCounter` is on disk: removes the reply
// journal when that save holds the finished reply; true when it did.
bool ReleaseIfSaved(const std::string& conversationPath, int64_t changeCounter);

// What a journal kept.
struct Kept {
    size_t base = 0;
    std::string model;
    std::string text;  // up to its last whole character
};
// False when there is no journal or its header does not read.
bool Read(const std::string& journalPath, Kept& kept);
// Removes the journal of the chat at `conversationPath`.
void Remove(const std::string& conversationPath);

}  // namespace reply_journal

namespace reply_journal {

// At start, before any window opens a chat: adds the text each reply journal of `folder` kept to
// its chat, as a reply with the cut notice, unless the chat holds it already or has moved on;
// then removes the journal. Journals whose chat cannot be read or written now stay, named in
// `failed`. Answers how many replies were added.
size_t FoldJournals(const std::string& folder, std::vector<std::string>& failed);

}  // namespace reply_journal
