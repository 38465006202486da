// Saving a conversation: a snapshot of plain texts taken on the UI thread, written as the
// conversation file (fixed header order, "messages" last) by a crash-safe replace on any thread,
// and committed back only when nothing changed meanwhile.
#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base/atomic_file.h"
#include "app/base/json_write.h"
#include "conversation/chat_history.h"
#include "conversation/chat_journal.h"
#include "conversation/reply_journal.h"
#include "conversation/chat_folders.h"
#include "conversation/chat_history_internal.h"
#include "conversation/chat_titles.h"
#include "conversation/conversation_file_json.h"
#include "conversation/kept_file_text.h"
#include "conversation/tool_staged_write.h"
#include "app/base/path_text.h"

namespace {

constexpr int kTopIndent = 2;
constexpr int kElementIndent = 4;
constexpr int kMemberIndent = 6;

// The member's text (strings without a conversion, anything else through the JSON library's);
// empty when absent.
std::string TextOf(const ChatMessage& message, const std::string& key)
{
    if (const std::string* text = chat_detail::FindStringMember(message, key))
        return *text;
    if (!message.has(key))
        return {};
    return message.get(key).convert<std::string>();
}

// Compact text of the member when it is an array; empty when it is not or cannot be written.
std::string ArrayJson(const ChatMessage& message, const std::string& key)
{
    try {
        Poco::JSON::Array::Ptr array = message.getArray(key);
        if (array.isNull())
            return {};
        return vt_json::Compact(array);
    } catch (...) {
        return {};
    }
}

const char* ThinkWord(ChatHistory::ThinkOverride thinking)
{
    switch (thinking) {
    case ChatHistory::kThinkOn: return "on";
    case ChatHistory::kThinkOff: return "off";
    case ChatHistory::kThinkLow: return "low";
    case ChatHistory::kThinkMedium: return "medium";
    case ChatHistory::kThinkHigh: return "high";
    default: return nullptr;
    }
}

bool FolderExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ChatHistory::SaveMessageSnapshot CaptureMessage(const ChatMessage::Ptr& message, std::string content)
{
    ChatHistory::SaveMessageSnapshot saved;
    if (!message->has("role"))
        throw std::runtime_error("message without role");
    saved.role = TextOf(*message, "role");
    saved.content = std::move(content);
    saved.model = ChatHistory::GetMessageModel(message);
    saved.target = ChatHistory::GetMessageTarget(message);
    saved.notice = ChatHistory::GetMessageNotice(message);
    if (message->has("tool_call_id"))
        saved.tool_call_id = TextOf(*message, "tool_call_id");
    if (message->has("attachments"))
        saved.attachments_json = ArrayJson(*message, "attachments");
    if (message->has("tool_calls")) {
        saved.tool_calls_json = ArrayJson(*message, "tool_calls");
        if (message->has("vt_responses_output"))
            saved.responses_output_json = ArrayJson(*message, "vt_responses_output");
    }
    if (message->has("images"))
        saved.images_json = ArrayJson(*message, "images");
    if (message->has("tool_images"))
        saved.tool_images_json = ArrayJson(*message, "tool_images");
    return saved;
}

// The earlier capture of a message when the message still holds exactly what it captured; only
// messages of plain texts qualify (arrays are captured afresh).
std::shared_ptr<const ChatHistory::SaveMessageSnapshot> Reusable(
    const std::shared_ptr<const ChatHistory::SaveMessageSnapshot>& earlier, const ChatMessage::Ptr& message,
    const std::string& content)
{
    if (!earlier || earlier->content.size() != content.size() || !earlier->attachments_json.empty() ||
        !earlier->tool_calls_json.empty() || !earlier->images_json.empty() || !earlier->tool_images_json.empty())
        return nullptr;
    for (const char* key : {"attachments", "tool_calls", "images", "tool_images"})
        if (message->has(key))
            return nullptr;
    const std::string* role = chat_detail::FindStringMember(*message, "role");
    if (!role || *role != earlier->role || earlier->content != content)
        return nullptr;
    const std::string* callId = chat_detail::FindStringMember(*message, "tool_call_id");
    if ((callId ? *callId : std::string()) != earlier->tool_call_id || message->has("tool_call_id") != (callId != nullptr))
        return nullptr;
    if (ChatHistory::GetMessageModel(message) != earlier->model ||
        ChatHistory::GetMessageTarget(message) != earlier->target ||
        ChatHistory::GetMessageNotice(message) != earlier->notice)
        return nullptr;
    return earlier;
}

using kept_file_text::MemberWriter;

constexpr std::string_view kMessageMembers[] = {"attachments", "content", "images", "model", "role", "target",
                                                "tool_call_id", "tool_calls", "tool_images", "vt_responses_output"};

// One array member from its saved compact text; a text that is not a JSON array is left out.
void WriteArrayMember(MemberWriter& members, std::string_view key, const std::string& json)
{
    if (json.empty())
        return;
    Poco::Dynamic::Var parsed;
    try {
        parsed = conversation_json::ParseFileText(json);
    } catch (...) {
        return;
    }
    if (parsed.type() != typeid(Poco::JSON::Array::Ptr))
        return;
    conversation_json::AppendPretty(members.Key(key), parsed, kMemberIndent);
}

// The message's members in ascending byte order of their keys.
void WriteMessage(std::string& out, const ChatHistory::SaveMessageSnapshot& m)
{
    out.append(kElementIndent, ' ');
    out += '{';
    MemberWriter members(out, kMemberIndent, m.kept.get(), kMessageMembers);
    WriteArrayMember(members, "attachments", m.attachments_json);
    members.Text("content", m.content);
    WriteArrayMember(members, "images", m.images_json);
    if (!m.model.empty())
        members.Text("model", m.model);
    if (!m.notice.empty())
        members.Text("notice", m.notice);
    members.Text("role", m.role);
    if (!m.target.empty())
        members.Text("target", m.target);
    if (!m.tool_call_id.empty())
        members.Text("tool_call_id", m.tool_call_id);
    WriteArrayMember(members, "tool_calls", m.tool_calls_json);
    WriteArrayMember(members, "tool_images", m.tool_images_json);
    WriteArrayMember(members, "vt_responses_output", m.responses_output_json);
    members.Finish();
    out += '\n';
    out.append(kElementIndent, ' ');
    out += '}';
}

// The file's text is written in parts of about this size, so that a save never holds a second copy
// of a large chat in memory.
constexpr size_t kWriteBlock = 1u << 20;

// Writes the text of `out` to `fd` and empties it (keeping its room) once it has grown to a block,
// or whatever it holds with `all`.
bool WriteOut(int fd, std::string& out, bool all = false)
{
    if (!all && out.size() < kWriteBlock)
        return true;
    const bool ok = vt::WriteAll(fd, out) == 0;
    out.clear();
    return ok;
}

// Writes the conversation file's text for `s` to `fd`.
bool WriteSnapshotText(const ChatHistory::SaveSnapshot& s, int fd)
{
    std::string out;
    out.reserve(kWriteBlock + kWriteBlock / 4);
    if (s.byte_order_mark)
        out += "\xEF\xBB\xBF";
    out += '{';
    MemberWriter top(out, kTopIndent, s.kept.get(), chat_detail::kFileMembers);
    top.Literal("version", std::to_string(chat_detail::kFileVersion));
    top.Text("title", s.title);
    top.Text("created_at", s.created_at);
    top.Text("updated_at", s.updated_at);
    if (!s.tool_cwd.empty())
        top.Text("tool_cwd", s.tool_cwd);
    if (s.tool_timeout_ms != 0)
        top.Literal("tool_timeout_ms", std::to_string(s.tool_timeout_ms));
    if (const char* think = ThinkWord(s.thinking))
        top.Text("think", think);
    if (!s.project_id.empty() && !s.project_root.empty()) {
        top.Text("project_id", s.project_id);
        top.Text("project_name", s.project_name);
        top.Text("project_root", s.project_root);
    }
    if (s.pinned)
        top.Literal("pinned", "true");
    if (s.archived)
        top.Literal("archived", "true");
    Poco::JSON::Array::Ptr models = new Poco::JSON::Array;
    for (const std::string& model : s.models)
        models->add(model);
    conversation_json::AppendPretty(top.Key("models"), models, kTopIndent);
    if (!s.models.empty())
        top.Text("model", s.models.front());
    if (!s.model_selection.empty())
        top.Text("model_selection", s.model_selection);
    top.Key("messages") += '[';
    bool first = true;
    kept_file_text::AppendEntries(out, s.kept.get(), kElementIndent, first);
    for (const auto& message : s.messages) {
        out += first ? "\n" : ",\n";
        first = false;
        WriteMessage(out, *message);
        kept_file_text::AppendEntries(out, message->kept.get(), kElementIndent, first);
        if (!WriteOut(fd, out))
            return false;
    }
    out += first ? "\n\n" : "\n";
    out.append(kTopIndent, ' ');
    out += ']';
    top.Finish();
    out += "\n}";
    return WriteOut(fd, out, true);
}

// A plain overwrite (the file only helps people browsing the folders), but never through a
// symbolic link planted in the chat folder, which would overwrite whatever it points at.
void WriteTitleFile(const ChatHistory::SaveSnapshot& s)
{
    int fd = ::open(s.title_file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    vt::WriteAll(fd, s.title + "\n\nCreated: " + s.created_at + "\nUpdated: " + s.updated_at + "\n");
    ::close(fd);
}

// The newest snapshot written per conversation path, kept for the life of the process (one
// small entry per saved conversation). Each path's writes are serialised so that the check and
// the rename cannot interleave with another writer of the same path.
struct PathWrites {
    std::mutex write;
    uint64_t newest = 0;  // guarded by `write`
};

PathWrites& WritesFor(const std::string& path)
{
    static std::mutex mutex;
    static std::map<std::string, PathWrites> table;  // nodes never move
    std::lock_guard<std::mutex> lock(mutex);
    return table[path];
}

}  // namespace

bool ChatHistory::CreateSaveSnapshot(const std::string& path, const std::vector<std::string>& models,
                                     SaveSnapshot& out, bool touch_updated_time)
{
    const std::string target = path.empty() ? file_path : path;
    if (target.empty() || !HasPersistableContent() || target == newer_format_file)
        return false;
    try {
        FlushStreamBuffer();
        if (created_at.empty())
            created_at = CurrentTimestamp();
        if (touch_updated_time && content_changed) {
            updated_at = CurrentTimestamp();
            content_changed = false;
        } else if (updated_at.empty()) {
            updated_at = created_at;
        }
        if (IsProvisionalTitle(title)) {
            std::string generated = GenerateTitle();
            if (generated != chat_titles::kUntitledTitle)
                title = std::move(generated);
        }

        SaveSnapshot s;
        static_cast<ChatFileSettings&>(s) = *this;
        s.path = target;
        // A chat whose model has nothing to name it here (no connection, no model loaded) keeps
        // the model its file names.
        s.models = models.empty() ? stored_models : models;
        stored_models = s.models;
        s.change_counter = change_counter;
        s.journal_records = journal_records;
        s.journal_mark = journal_mark;
        static std::atomic<uint64_t> sequence{0};
        s.sequence = ++sequence;
        s.messages.reserve(messages.size());
        // The newest message changes where it is stored: it is always read again.
        const size_t trusted = std::min(saved_unchanged_below_, messages.size() > 0 ? messages.size() - 1 : 0);
        saved_messages_.resize(messages.size());
        for (size_t i = 0; i < messages.size(); ++i) {
            const MessagePtr& message = messages[i];
            SavedMessage& known = saved_messages_[i];
            if (message.isNull()) {
                known = {};
                continue;
            }
            const bool same = known.message.get() == message.get();
            if (same && i < trusted) {
                if (known.captured)
                    s.messages.push_back(known.captured);
                continue;
            }
            // Compared in place where the content is a string; copied only when it changed.
            const std::string* inPlace = chat_detail::FindStringMember(*message, "content");
            std::string converted = inPlace ? std::string() : TextOf(*message, "content");
            const std::string& content = inPlace ? *inPlace : converted;
            std::shared_ptr<const SaveMessageSnapshot> captured;
            // A message that came with members or entries the program does not read is written
            // whatever else it holds, so that they stay in the file.
            const auto beside = kept_by_message_.find(message.get());
            const bool kept = beside != kept_by_message_.end();
            if (kept || IsWrittenToFile(*message, content)) {
                captured = same ? Reusable(known.captured, message, content) : nullptr;
                // Entries kept after it may have moved to it from a message removed since.
                if (captured && captured->kept != (kept ? beside->second.kept : nullptr))
                    captured = nullptr;
                if (!captured) {
                    SaveMessageSnapshot fresh = CaptureMessage(message, inPlace ? *inPlace : std::move(converted));
                    if (kept)
                        fresh.kept = beside->second.kept;
                    captured = std::make_shared<const SaveMessageSnapshot>(std::move(fresh));
                }
                s.messages.push_back(captured);
            }
            known = {message, std::move(captured)};
        }
        saved_unchanged_below_ = messages.size();
        try {
            std::string folder = GetChatFolder(target);
            if (!folder.empty() && FolderExists(folder))
                s.title_file_path = vt_path::Join(folder, "_title.txt");
        } catch (...) {
            s.title_file_path.clear();
        }
        out = std::move(s);
        return true;
    } catch (...) {
        return false;
    }
}

bool ChatHistory::WriteSaveSnapshot(const SaveSnapshot& snapshot, bool durable)
{
    if (snapshot.path.empty())
        return false;
    PathWrites& writes = WritesFor(snapshot.path);
    {
        std::lock_guard<std::mutex> lock(writes.write);
        if (snapshot.sequence < writes.newest)
            return true;
        // A conversation is private: a new file is readable by its owner only. A text that cannot
        // be made or written whole leaves the file as it was.
        if (!tool_staged_write::AtomicReplaceFile(
                snapshot.path, [&snapshot](int fd) { return WriteSnapshotText(snapshot, fd); }, durable, 0600))
            return false;
        writes.newest = snapshot.sequence;
    }
    if (!snapshot.title_file_path.empty()) {
        try {
            WriteTitleFile(snapshot);
        } catch (...) {
            // The title file only helps people browsing the folders; the save itself succeeded.
        }
    }
    return true;
}

bool ChatHistory::IsWrittenToFile(const ChatMessage& message, const std::string& content)
{
    // An empty streaming placeholder, for instance, is never written.
    return !content.empty() || message.has("tool_calls") || message.has("tool_call_id") || message.has("images") ||
           message.has("attachments");
}

void ChatHistory::ReleaseJournal(const SaveSnapshot& snapshot)
{
    // The file holds every journaled message: the journal has done its work, unless a message
    // was journaled after the snapshot was taken.
    if (snapshot.journal_records > 0)
        chat_journal::RemoveIfUnchangedSince(snapshot.path, snapshot.journal_mark);
}

void ChatHistory::CommitSaveSnapshot(const SaveSnapshot& snapshot)
{
    if (file_path != snapshot.path)
        return;
    // What the writer removed of the journal after the write.
    if (snapshot.journal_records > 0)
        journal_records = chat_journal::HeldBy(file_path).records;
    if (change_counter != snapshot.change_counter)
        return;
    PathWrites& writes = WritesFor(snapshot.path);
    std::lock_guard<std::mutex> lock(writes.write);
    if (snapshot.sequence >= writes.newest)
        changed = false;
}

bool ChatHistory::SaveToFile(const std::string& path, const std::vector<std::string>& models, bool durable,
                             bool touch_updated_time)
{
    SaveSnapshot snapshot;
    if (!CreateSaveSnapshot(path, models, snapshot, touch_updated_time))
        return false;
    // Journaled messages reach the file durably before their journal goes.
    const bool journaled = snapshot.journal_records > 0;
    if (!WriteSaveSnapshot(snapshot, durable || journaled))
        return false;
    if (journaled)
        ReleaseJournal(snapshot);
    reply_journal::ReleaseIfSaved(snapshot.path, snapshot.change_counter);
    file_path = snapshot.path;
    CommitSaveSnapshot(snapshot);
    return true;
}

bool ChatHistory::SyncSavedFile(const std::string& path)
{
    const int fd = vt::OpenRegularFile(path);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced)
        return false;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool folder_synced = ::fsync(dir) == 0;
    ::close(dir);
    return folder_synced;
}

bool ChatHistory::SaveToFile(const std::string& path, const std::string& model, bool durable,
                             bool touch_updated_time)
{
    return SaveToFile(path, std::vector<std::string> {model}, durable, touch_updated_time);
}
