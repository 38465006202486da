// Loading a conversation file, all or nothing: every member is read into working values first
// and the history changes only once the whole file was understood. Also seeds the chat's learned
// bytes per token from its calibration log.
#include <atomic>
#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "conversation/calibration_seed.h"
#include "conversation/chat_folders.h"
#include "conversation/chat_history.h"
#include "conversation/chat_history_internal.h"
#include "conversation/chat_titles.h"
#include "conversation/conversation_file_json.h"
#include "app/base/path_text.h"

namespace {

constexpr int kCalibrationRows = 64;

// The whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        out.reserve(static_cast<size_t>(st.st_size));
    char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

// The file's modification time in the conversation file's timestamp form; empty when unknown.
std::string ModificationTimestamp(const std::string& path)
{
    struct stat st {};
    std::tm utc {};
    if (::stat(path.c_str(), &st) != 0 || ::gmtime_r(&st.st_mtime, &utc) == nullptr)
        return {};
    char text[32];
    return std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) ? std::string(text) : std::string();
}

ChatHistory::ThinkOverride ThinkFromWord(const std::string& word)
{
    if (word == "on")
        return ChatHistory::kThinkOn;
    if (word == "off")
        return ChatHistory::kThinkOff;
    if (word == "low")
        return ChatHistory::kThinkLow;
    if (word == "medium")
        return ChatHistory::kThinkMedium;
    if (word == "high")
        return ChatHistory::kThinkHigh;
    return ChatHistory::kThinkUnset;
}

// Reads a present member with the JSON library's conversion; a null or unconvertible value
// throws, which fails the load.
template <typename T>
void ReadMember(const Poco::JSON::Object& object, const std::string& key, T& out)
{
    if (object.has(key))
        out = object.get(key).convert<T>();
}

// Everything a load reads, held apart from the history until the whole file was understood.
struct LoadedConversation : ChatFileSettings {
    std::vector<std::string> models;
    ChatHistory::MessageList messages;
};

}  // namespace

// Builds the history's message from a file message, keeping only the keys the program knows.
ChatHistory::MessagePtr ChatHistory::MessageFromFile(const Poco::JSON::Object& file_message)
{
    if (!file_message.has("role"))
        throw std::runtime_error("message without role");
    std::string role = file_message.get("role").convert<std::string>();
    std::string content;
    std::string model;
    ReadMember(file_message, "content", content);
    ReadMember(file_message, "model", model);
    MessagePtr message = CreateMessage(role, content, model);
    if (file_message.has("target"))
        message->set("target", file_message.get("target").convert<std::string>());
    if (const Poco::Dynamic::Var notice = file_message.get("notice"); notice.isString())
        message->set("notice", notice.extract<std::string>());
    if (file_message.has("attachments"))
        message->set("attachments", file_message.get("attachments"));
    if (file_message.has("tool_call_id"))
        message->set("tool_call_id", file_message.get("tool_call_id").convert<std::string>());
    // Values that are not arrays are kept as they are: readers ask for arrays and find none, and
    // the next save leaves them out.
    try {
        if (file_message.has("tool_calls")) {
            message->set("tool_calls", file_message.get("tool_calls"));
            if (file_message.has("vt_responses_output"))
                message->set("vt_responses_output", file_message.get("vt_responses_output"));
        }
    } catch (...) {
    }
    for (const char* key : {"images", "tool_images"}) {
        try {
            if (file_message.has(key))
                message->set(key, file_message.get(key));
        } catch (...) {
        }
    }
    return message;
}

// Turns each element of the file's messages into the history's message as it is read, so that
// the file's own tree of them is never held whole.
class ChatHistory::FileMessageReader : public conversation_json::MessageReader {
public:
    FileMessageReader(MessageList& out, const std::atomic<bool>* cancel) : out_(out), cancel_(cancel) {}

    // An element of the last messages array could not be read (a later array replaces an
    // earlier one, as the last of duplicate keys holds).
    bool failed = false;

    void BeginMessages() override
    {
        out_.clear();
        failed = false;
    }
    bool Message(Poco::Dynamic::Var element) override
    {
        if (cancel_ && cancel_->load(std::memory_order_relaxed))
            return false;
        if (failed)
            return true;
        try {
            if (element.type() != typeid(Poco::JSON::Object::Ptr))
                throw std::runtime_error("message that is not an object");
            out_.push_back(MessageFromFile(*element.extract<Poco::JSON::Object::Ptr>()));
        } catch (...) {
            failed = true;
            out_.clear();
        }
        return true;
    }

private:
    MessageList& out_;
    const std::atomic<bool>* cancel_;
};

bool ChatHistory::LoadFromFile(const std::string& path, std::vector<std::string>& models)
{
    return LoadFromFile(path, models, nullptr);
}

bool ChatHistory::LoadFromFile(const std::string& path, std::vector<std::string>& models,
                               const std::atomic<bool>* cancel)
{
    models.clear();
    LoadedConversation loaded;
    try {
        Poco::Dynamic::Var root_value;
        {
            std::string text;
            if (!ReadWholeFile(path, text) || text.empty())
                return false;
            FileMessageReader reader(loaded.messages, cancel);
            if (conversation_json::ReadFileText(text, reader, root_value) != conversation_json::ReadOutcome::Read ||
                reader.failed)
                return false;
        }
        if (root_value.type() != typeid(Poco::JSON::Object::Ptr))
            return false;
        const Poco::JSON::Object& root = *root_value.extract<Poco::JSON::Object::Ptr>();

        loaded.title = title;
        loaded.created_at = created_at;
        ReadMember(root, "title", loaded.title);
        ReadMember(root, "created_at", loaded.created_at);
        ReadMember(root, "updated_at", loaded.updated_at);
        if (loaded.updated_at.empty()) {
            loaded.updated_at = ModificationTimestamp(path);
            if (loaded.updated_at.empty())
                loaded.updated_at = loaded.created_at;
        }
        ReadMember(root, "tool_cwd", loaded.tool_cwd);
        loaded.tool_cwd = RemapLegacyChatPath(loaded.tool_cwd);
        ReadMember(root, "tool_timeout_ms", loaded.tool_timeout_ms);
        std::string think;
        ReadMember(root, "think", think);
        loaded.thinking = ThinkFromWord(think);
        ReadMember(root, "project_id", loaded.project_id);
        ReadMember(root, "project_name", loaded.project_name);
        ReadMember(root, "project_root", loaded.project_root);
        ReadMember(root, "pinned", loaded.pinned);
        ReadMember(root, "archived", loaded.archived);
        try {
            ReadMember(root, "model_selection", loaded.model_selection);
        } catch (...) {
            loaded.model_selection.clear();
        }

        if (root.has("models")) {
            Poco::JSON::Array::Ptr list = root.getArray("models");
            if (list.isNull())
                return false;
            for (const auto& id : *list)
                loaded.models.push_back(id.convert<std::string>());
        } else if (root.has("model")) {
            loaded.models.push_back(root.get("model").convert<std::string>());
        }
        // The reader replaced an array of messages with an empty one; anything else is no chat.
        if (root.has("messages") && root.getArray("messages").isNull())
            return false;
    } catch (...) {
        return false;
    }

    loaded.stored_models = loaded.models;
    static_cast<ChatFileSettings&>(*this) = std::move(static_cast<ChatFileSettings&>(loaded));
    messages = std::move(loaded.messages);
    ResetPerChatState();
    try {
        if (IsProvisionalTitle(title)) {
            std::string generated = GenerateTitle();
            if (generated != chat_titles::kUntitledTitle)
                title = std::move(generated);
        }
    } catch (...) {
        // A title that cannot be derived stays as the file had it.
    }
    stream_buffer.clear();
    stream_unflushed_bytes = 0;
    models = std::move(loaded.models);
    file_path = path;
    // Messages sent after the last save that a killed program could not write.
    ReplayJournal(models);
    SeedElisionCalibrationFromChatFolder();
    return true;
}

bool ChatHistory::LoadFromFile(const std::string& path, std::string& model)
{
    std::vector<std::string> models;
    bool ok = LoadFromFile(path, models);
    model = models.empty() ? std::string() : models.front();
    return ok;
}

void ChatHistory::SeedElisionCalibrationFromChatFolder()
{
    if (file_path.empty())
        return;
    try {
        std::string folder = GetChatFolder(file_path);
        if (folder.empty())
            return;
        std::optional<std::string> log =
            vt_elision::ReadCalibrationLogWindow(vt_path::Join(folder, "ctx_calibration.tsv"));
        if (!log)
            return;
        vt_elision::AdaptiveBytesPerToken fresh;
        if (vt_elision::SeedFromCalibrationTsv(fresh, *log, kCalibrationRows) > 0)
            calibration = fresh;
    } catch (...) {
        // Seeding only improves the first estimate; the chat works with the default as well.
    }
}

std::string ChatHistory::RemapLegacyChatPath(const std::string& path)
{
    if (path.empty())
        return path;
    const std::string legacy_root = GetLegacyChatsRootDir();
    // The prefix must end at a separator: a sibling named "Workflows2" is no legacy folder.
    const std::string prefix = chat_detail::PathCompareKey(legacy_root) + "\\";
    if (!chat_detail::PathCompareKey(path).starts_with(prefix))
        return path;
    size_t separator = path.find_first_of("/\\", prefix.size());
    std::string component = path.substr(prefix.size(), separator == std::string::npos ? separator
                                                                                        : separator - prefix.size());
    std::string chat_id = chat_folders::ChatIdFromFolderName(component);
    if (component.empty() || chat_id.empty())
        return path;

    std::string folder;
    {
        std::lock_guard<std::mutex> lock(chat_folders::ChatFolderMutex());
        std::optional<chat_folders::ChatFolderEntry> entry = chat_folders::FindChatFolderLocked(component, chat_id);
        if (entry && !entry->provisional)
            folder = entry->path;
    }
    if (folder.empty() || chat_detail::PathCompareKey(folder) ==
                              chat_detail::PathCompareKey(vt_path::Join(legacy_root, component)))
        return path;
    return separator == std::string::npos ? folder : folder + path.substr(separator);
}
