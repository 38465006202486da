// Appending, reading and removing a conversation's journal.
#include "conversation/chat_journal.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base/atomic_file.h"
#include "app/base/path_text.h"

namespace chat_journal {
namespace {

constexpr const char kJson[] = ".json";
constexpr const char kJournal[] = ".journal";

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The folder whose entry names `path`: a bare name lives in the working folder.
std::string FolderToSync(const std::string& path)
{
    const std::string folder = vt_path::ParentDir(path);
    return folder.empty() ? std::string(".") : folder;
}

// Flushes the folder entry of a file just created.
int SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

std::string Line(const Record& record)
{
    Poco::JSON::Object line;
    line.set("base", static_cast<Poco::UInt64>(record.base));
    Poco::JSON::Array::Ptr models = new Poco::JSON::Array;
    for (const std::string& model : record.models)
        models->add(model);
    line.set("models", models);
    line.set("message", record.message);
    std::ostringstream out;
    line.stringify(out, 0);
    return out.str() + "\n";
}

// What the process knows of a journal, and the lock its appends, reads and removals take.
struct Ledger {
    std::mutex mutex;
    // Guarded by `mutex`: the records the journal holds, and a mark that every append and read
    // moves on (a removal does not).
    int64_t records = 0;
    uint64_t mark = 0;
};

// One entry per journal the process touched, kept for its life (entries never move).
Ledger& LedgerFor(const std::string& journalPath)
{
    static std::mutex mutex;
    static std::map<std::string, Ledger> table;
    std::lock_guard<std::mutex> lock(mutex);
    return table[journalPath];
}

}  // namespace

std::string PathFor(const std::string& conversationPath)
{
    if (EndsWith(conversationPath, kJson))
        return conversationPath.substr(0, conversationPath.size() - (sizeof kJson - 1)) + kJournal;
    return conversationPath + kJournal;
}

std::string ConversationFor(const std::string& journalPath)
{
    if (!EndsWith(journalPath, kJournal) || journalPath.size() == sizeof kJournal - 1)
        return {};
    return journalPath.substr(0, journalPath.size() - (sizeof kJournal - 1)) + kJson;
}

bool Append(const std::string& conversationPath, const Record& record, int& error)
{
    error = 0;
    if (record.message.isNull()) {
        error = EINVAL;
        return false;
    }
    std::string line;
    try {
        line = Line(record);
    } catch (...) {
        error = EINVAL;
        return false;
    }
    const std::string path = PathFor(conversationPath);
    Ledger& ledger = LedgerFor(path);
    std::lock_guard<std::mutex> lock(ledger.mutex);
    struct stat before {};
    const bool existed = ::lstat(path.c_str(), &before) == 0;
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno;
        return false;
    }
    // Counted whatever the outcome of the write: a record written in part may still read back.
    ++ledger.records;
    ++ledger.mark;
    // A record cut short by a crash ends without its newline: the next one starts a line of its own.
    struct stat st {};
    char last = '\n';
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        line.insert(line.begin(), '\n');
    error = vt::WriteAll(fd, line);
    if (error == 0 && ::fdatasync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && !existed)
        error = SyncFolder(FolderToSync(path));
    return error == 0;
}

std::vector<Record> Read(const std::string& conversationPath)
{
    const std::string path = PathFor(conversationPath);
    Ledger& ledger = LedgerFor(path);
    std::lock_guard<std::mutex> lock(ledger.mutex);
    std::vector<Record> records;
    std::string text;
    ledger.records = 0;
    ++ledger.mark;
    if (vt::ReadWholeFile(path, text) != 0)
        return records;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;  // torn: the write never finished
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        try {
            Poco::JSON::Parser parser;
            const auto object = parser.parse(line).extract<Poco::JSON::Object::Ptr>();
            Record record;
            record.base = object->getValue<size_t>("base");
            record.message = object->getObject("message");
            if (record.message.isNull() || !record.message->has("role"))
                continue;
            if (const Poco::JSON::Array::Ptr models = object->getArray("models"))
                for (const auto& model : *models)
                    record.models.push_back(model.convert<std::string>());
            records.push_back(std::move(record));
        } catch (...) {
            // A line that does not read is skipped.
        }
    }
    ledger.records = static_cast<int64_t>(records.size());
    return records;
}

void Remove(const std::string& conversationPath)
{
    const std::string path = PathFor(conversationPath);
    Ledger& ledger = LedgerFor(path);
    std::lock_guard<std::mutex> lock(ledger.mutex);
    ::unlink(path.c_str());
    ledger.records = 0;
}

bool Move(const std::string& fromConversation, const std::string& toConversation, int& error)
{
    error = 0;
    const std::string from = PathFor(fromConversation);
    const std::string to = PathFor(toConversation);
    if (from == to)
        return true;
    Ledger& source = LedgerFor(from);
    Ledger& target = LedgerFor(to);
    std::scoped_lock lock(source.mutex, target.mutex);
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0)
        return true;
    // Never over a journal the copy holds already: its records are not the ones moved.
    if (::lstat(to.c_str(), &st) == 0) {
        error = EEXIST;
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = errno;
        if (error != EXDEV)
            return false;
        // Another file system: written anew there, then removed here.
        std::string text;
        if ((error = vt::ReadWholeFile(from, text)) != 0)
            return false;
        const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = errno;
            return false;
        }
        error = vt::WriteAll(fd, text);
        if (error == 0 && ::fdatasync(fd) != 0)
            error = errno;
        ::close(fd);
        if (error != 0) {
            ::unlink(to.c_str());
            return false;
        }
        ::unlink(from.c_str());
    }
    error = SyncFolder(FolderToSync(to));
    if (error == 0 && FolderToSync(from) != FolderToSync(to))
        error = SyncFolder(FolderToSync(from));
    target.records = source.records;
    ++target.mark;
    source.records = 0;
    return error == 0;
}

bool RemoveIfUnchangedSince(const std::string& conversationPath, uint64_t mark)
{
    const std::string path = PathFor(conversationPath);
    Ledger& ledger = LedgerFor(path);
    std::lock_guard<std::mutex> lock(ledger.mutex);
    if (ledger.mark != mark)
        return false;
    ::unlink(path.c_str());
    ledger.records = 0;
    return true;
}

Held HeldBy(const std::string& conversationPath)
{
    Ledger& ledger = LedgerFor(PathFor(conversationPath));
    std::lock_guard<std::mutex> lock(ledger.mutex);
    return {ledger.records, ledger.mark};
}

std::vector<std::string> ChatFilesIn(const std::string& folder, const std::string& suffix)
{
    std::vector<std::string> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("chat_", 0) == 0 && EndsWith(name, suffix))
            found.push_back(vt_path::Join(folder, name));
    }
    ::closedir(dir);
    return found;
}

std::vector<std::string> JournalsIn(const std::string& folder)
{
    return ChatFilesIn(folder, kJournal);
}

}  // namespace chat_journal
