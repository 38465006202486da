// Writing, reading and removing the journal of a streaming reply.
#include "conversation/reply_journal.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sstream>
#include <unistd.h>

#include "app/base/atomic_file.h"
#include "app/base/utf8_scrub.h"
#include "conversation/chat_journal.h"

namespace reply_journal {
namespace {

// Keeps a crash copy of each streaming reply on disk and decides when that copy may go. A Writer
// buffers text between Begin and End and appends it to the file at intervals; End closes the file
// but leaves it in place. Finished then records the change count a save must reach, and
// ReleaseIfSaved deletes the file once a save does. Both go through one process-wide,
// mutex-guarded table, which Begin and Remove also clear, so a late save cannot delete a newer
// reply's journal.
constexpr std::string_view kJson = ".json";
constexpr std::string_view kReply = ".reply";

bool EndsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The finished replies whose journals wait for a save, by conversation file: the change count a
// save must have reached to hold the reply.
class Releases {
public:
    void Begun(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        due_.erase(path);
    }
    void Finished(const std::string& path, int64_t changeCounter)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        due_[path] = changeCounter;
    }
    bool Release(const std::string& path, int64_t changeCounter)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = due_.find(path);
        // With 12 recorded, a save taken at 11 leaves the journal alone and one at 12 removes it.
        // No entry means the reply is still streaming or was already released.
        if (found == due_.end() || changeCounter < found->second)
            return false;
        // The file is unlinked while the lock is held, so a new reply's Begun waits until the old
        // journal is gone.
        due_.erase(found);
        ::unlink(PathFor(path).c_str());
        return true;
    }

private:
    std::mutex mutex_;
    std::map<std::string, int64_t> due_;
};

Releases& PendingReleases()
{
    static Releases releases;
    return releases;
}

}  // namespace

std::string PathFor(const std::string& conversationPath)
{
    if (EndsWith(conversationPath, kJson))
        return conversationPath.substr(0, conversationPath.size() - kJson.size()) + std::string(kReply);
    return conversationPath + std::string(kReply);
}

std::string ConversationFor(const std::string& journalPath)
{
    // A string that is nothing but the suffix names no chat and also gives an empty result.
    if (!EndsWith(journalPath, kReply) || journalPath.size() == kReply.size())
        return {};
    return journalPath.substr(0, journalPath.size() - kReply.size()) + std::string(kJson);
}

std::vector<std::string> JournalsIn(const std::string& folder)
{
    return chat_journal::ChatFilesIn(folder, std::string(kReply));
}

Writer::~Writer()
{
    End();
}

bool Writer::Begin(const std::string& conversationPath, size_t base, const std::string& model,
                   Clock::time_point now)
{
    End();
    conversation_ = conversationPath;
    path_ = PathFor(conversationPath);
    waiting_.clear();
    writes_ = 0;
    bytes_ = 0;
    error_ = 0;
    // Must come before the open: once the old entry is dropped, a save finishing on another thread
    // can no longer unlink the file created here.
    PendingReleases().Begun(conversationPath);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    Poco::JSON::Object header;
    header.set("base", static_cast<Poco::UInt64>(base));
    header.set("model", model);
    std::ostringstream out;
    header.stringify(out);
    // The header goes out at once with its newline, which Read needs to find where the reply's
    // text starts.
    waiting_ = out.str() + "\n";
    Write(now);
    return error_ == 0;
}

void Writer::Append(std::string_view text, Clock::time_point now)
{
    if (fd_ < 0 || text.empty())
        return;
    waiting_.append(text);
    if (now - last_write_ >= kWriteEvery)
        Write(now);
}

std::chrono::milliseconds Writer::WriteIfDue(Clock::time_point now)
{
    if (fd_ < 0 || waiting_.empty())
        return std::chrono::milliseconds::zero();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_write_);
    if (waited >= kWriteEvery) {
        Write(now);
        return std::chrono::milliseconds::zero();
    }
    // Stays above zero while text waits, because the cast rounds down: 999.7 ms waited counts as
    // 999 and gives 1 ms.
    return kWriteEvery - waited;
}

void Writer::Write(Clock::time_point now)
{
    // Set even when the write fails, so a failing disk is tried at the same pace as a working one.
    last_write_ = now;
    if (waiting_.empty() || fd_ < 0)
        return;
    const int error = vt::WriteAll(fd_, waiting_);
    ++writes_;
    if (error == 0)
        bytes_ += waiting_.size();
    else if (error_ == 0)
        error_ = error;
    // Cleared after a failure too, so the buffer does not grow while writes fail; only the first
    // error is kept.
    waiting_.clear();
}

void Writer::End()
{
    // Makes repeated calls harmless: Begin, Discard and the destructor all call this.
    if (fd_ < 0)
        return;
    Write(Clock::now());
    ::close(fd_);
    fd_ = -1;
}

void Writer::Discard()
{
    End();
    // The conversation path outlives End, so a journal already closed can still be discarded.
    if (!conversation_.empty())
        Remove(conversation_);
}

void Finished(const std::string& conversationPath, int64_t changeCounter)
{
    PendingReleases().Finished(conversationPath, changeCounter);
}

bool ReleaseIfSaved(const std::string& conversationPath, int64_t changeCounter)
{
    return PendingReleases().Release(conversationPath, changeCounter);
}

bool Read(const std::string& journalPath, Kept& kept)
{
    std::string bytes;
    if (vt::ReadWholeFile(journalPath, bytes) != 0)
        return false;
    // Only the first newline separates; later ones belong to the reply.
    const size_t end = bytes.find('\n');
    if (end == std::string::npos)
        return false;
    try {
        Poco::JSON::Parser parser;
        const auto header = parser.parse(bytes.substr(0, end)).extract<Poco::JSON::Object::Ptr>();
        // A missing base throws and rejects the journal, while a missing model just reads as
        // empty.
        kept.base = header->getValue<size_t>("base");
        kept.model = header->optValue<std::string>("model", "");
    } catch (...) {
        return false;
    }
    std::string_view text = std::string_view(bytes).substr(end + 1);
    // A write cut short may end inside a character.
    kept.text = vt_utf8::Scrub(text.substr(0, vt_utf8::CompletePrefix(text)));
    return true;
}

void Remove(const std::string& conversationPath)
{
    PendingReleases().Begun(conversationPath);
    ::unlink(PathFor(conversationPath).c_str());
}

}  // namespace reply_journal
