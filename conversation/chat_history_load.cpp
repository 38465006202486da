// Loading a conversation file, all or nothing: every member is read into working values first
// and the history changes only once the whole file was understood. Also seeds the chat's learned
// bytes per token from its calibration log.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <sys/stat.h>

#include "conversation/calibration_seed.h"
#include "conversation/chat_folders.h"
#include "conversation/chat_history.h"
#include "conversation/chat_history_internal.h"
#include "conversation/chat_titles.h"
#include "conversation/conversation_file_json.h"
#include "app/base/atomic_file.h"
#include "app/base/local_time.h"
#include "app/base/path_text.h"
#include "conversation/kept_file_text.h"

namespace {

constexpr int kCalibrationRows = 64;

// The file's modification time in the conversation file's timestamp form; empty when unknown.
std::string ModificationTimestamp(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? VtUtcIsoText(st.st_mtime) : std::string();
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
// throws, naming the member, which fails the load.
template <typename T>
void ReadMember(const Poco::JSON::Object& object, const std::string& key, T& out)
{
    if (!object.has(key))
        return;
    try {
        out = object.get(key).convert<T>();
    } catch (...) {
        throw std::runtime_error("its \"" + key + "\" member cannot be read");
    }
}

// Everything a load reads, held apart from the history until the whole file was understood.
struct LoadedConversation : ChatFileSettings {
    std::vector<std::string> models;
    ChatHistory::MessageList messages;
};

// A message-list entry that is left out, and why.
struct LeftOut : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The members a loaded message holds; "vt_responses_output" only beside "tool_calls".
bool IsReadMessageMember(std::string_view key, bool has_tool_calls)
{
    static constexpr std::string_view kRead[] = {"role", "content", "model", "target", "attachments",
                                                 "tool_call_id", "tool_calls", "images", "tool_images", "notice"};
    return std::find(std::begin(kRead), std::end(kRead), key) != std::end(kRead) ||
           (key == "vt_responses_output" && has_tool_calls);
}

// "1 is not an object, 2 have no role": each reason with its count, in the order first met.
std::string CountedReasons(const std::vector<std::pair<std::string, size_t>>& reasons)
{
    std::string text;
    for (const auto& [why, count] : reasons) {
        if (!text.empty())
            text += ", ";
        const size_t split = why.find('|');
        text += std::to_string(count) + " " + (count == 1 ? why.substr(0, split) : why.substr(split + 1));
    }
    return text;
}

}  // namespace

// Builds the history's message from a file message, keeping only the keys the program knows. A
// message it cannot hold throws LeftOut with the reason as "singular|plural" words.
ChatHistory::MessagePtr ChatHistory::MessageFromFile(const Poco::JSON::Object& file_message)
{
    std::string role;
    if (!file_message.has("role") || file_message.get("role").isEmpty())
        throw LeftOut("has no role|have no role");
    const auto text = [&file_message](const std::string& key, std::string& out) {
        try {
            ReadMember(file_message, key, out);
        } catch (...) {
            throw LeftOut("has a \"" + key + "\" that is not text|have a \"" + key + "\" that is not text");
        }
    };
    std::string content;
    std::string model;
    text("role", role);
    text("content", content);
    text("model", model);
    MessagePtr message = CreateMessage(role, content, model);
    for (const char* key : {"target", "tool_call_id"}) {
        std::string value;
        text(key, value);
        if (file_message.has(key))
            message->set(key, value);
    }
    if (const Poco::Dynamic::Var notice = file_message.get("notice"); notice.isString())
        message->set("notice", notice.extract<std::string>());
    if (file_message.has("attachments"))
        message->set("attachments", file_message.get("attachments"));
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
// the file's own tree of them is never held whole. An element it cannot read is left out of the
// chat and kept as written, after the message before it, for the next save to write back.
class ChatHistory::FileMessageReader : public conversation_json::MessageReader {
public:
    FileMessageReader(MessageList& out, const std::atomic<bool>* cancel) : out_(out), cancel_(cancel) {}

    // Of the last messages array (a later array replaces an earlier one, as the last of duplicate
    // keys holds): what each message came with, and the entries before the first message.
    std::vector<std::pair<MessagePtr, kept_file_text::Kept>> kept;
    kept_file_text::Kept before_first;
    size_t left_out = 0;
    std::vector<std::pair<std::string, size_t>> reasons;
    // The file's own members, unknown ones among them.
    std::vector<kept_file_text::Member> root_unknown;

    void BeginMessages() override
    {
        out_.clear();
        kept.clear();
        before_first = {};
        left_out = 0;
        reasons.clear();
    }
    bool Message(Poco::Dynamic::Var element, std::string_view text,
                 const std::vector<conversation_json::MemberText>& members) override
    {
        if (cancel_ && cancel_->load(std::memory_order_relaxed))
            return false;
        try {
            if (element.type() != typeid(Poco::JSON::Object::Ptr))
                throw LeftOut("is not an object|are not objects");
            const Poco::JSON::Object& object = *element.extract<Poco::JSON::Object::Ptr>();
            MessagePtr message = MessageFromFile(object);
            out_.push_back(message);
            const bool calls = object.has("tool_calls");
            std::vector<kept_file_text::Member> unknown;
            std::string after;
            for (const conversation_json::MemberText& member : members) {
                if (IsReadMessageMember(member.key, calls))
                    after = member.key;
                else
                    unknown.push_back(kept_file_text::Member{after, std::string(member.text)});
            }
            if (!unknown.empty())
                kept.emplace_back(message, kept_file_text::Kept{std::move(unknown), {}});
        } catch (const LeftOut& left) {
            ++left_out;
            const std::string why = left.what();
            auto reason = std::find_if(reasons.begin(), reasons.end(), [&why](const auto& r) { return r.first == why; });
            if (reason == reasons.end())
                reasons.emplace_back(why, 1);
            else
                ++reason->second;
            if (out_.empty()) {
                before_first.entries.emplace_back(text);
            } else {
                if (kept.empty() || kept.back().first != out_.back())
                    kept.emplace_back(out_.back(), kept_file_text::Kept{});
                kept.back().second.entries.emplace_back(text);
            }
        }
        return true;
    }
    void RootMembers(const std::vector<conversation_json::MemberText>& members) override
    {
        root_unknown = kept_file_text::UnknownMembers(members, chat_detail::kFileMembers);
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
                               const std::atomic<bool>* cancel, ChatLoadReport* report)
{
    models.clear();
    ChatLoadReport said;
    LoadedConversation loaded;
    FileMessageReader reader(loaded.messages, cancel);
    bool newer = false;
    try {
        Poco::Dynamic::Var root_value;
        {
            std::string text;
            if (const int error = vt::ReadWholeFile(path, text); error != 0)
                throw std::runtime_error(std::strerror(error));
            // A byte-order mark is no part of the JSON text; the file keeps it.
            static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
            if (text.starts_with(kByteOrderMark)) {
                text.erase(0, kByteOrderMark.size());
                loaded.byte_order_mark = true;
            }
            if (text.find_first_not_of(" \t\r\n") == std::string::npos)
                throw std::runtime_error("the file is empty");
            std::string problem;
            const conversation_json::ReadOutcome outcome =
                conversation_json::ReadFileText(text, reader, root_value, &problem, &said.not_utf8);
            if (outcome == conversation_json::ReadOutcome::Stopped)
                return false;
            if (outcome != conversation_json::ReadOutcome::Read)
                throw std::runtime_error("it is not valid JSON: " + problem);
        }
        if (root_value.type() != typeid(Poco::JSON::Object::Ptr))
            throw std::runtime_error("it holds a list, not a conversation");
        const Poco::JSON::Object& root = *root_value.extract<Poco::JSON::Object::Ptr>();

        // A version this program does not know yet: read what can be read, but never write over it.
        try {
            if (root.has("version") && root.get("version").isNumeric())
                newer = root.get("version").convert<double>() > static_cast<double>(chat_detail::kFileVersion);
        } catch (...) {
        }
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
                throw std::runtime_error("its \"models\" member is not a list");
            for (const auto& id : *list) {
                if (id.isEmpty())
                    throw std::runtime_error("its \"models\" list holds a null");
                loaded.models.push_back(id.convert<std::string>());
            }
        } else {
            std::string model;
            ReadMember(root, "model", model);
            if (root.has("model"))
                loaded.models.push_back(model);
        }
        // The reader replaced an array of messages with an empty one; anything else is no chat.
        if (root.has("messages") && root.getArray("messages").isNull())
            throw std::runtime_error("its \"messages\" member is not a list");
    } catch (const std::exception& e) {
        said.error = e.what();
    } catch (...) {
        said.error = "it cannot be read as a conversation";
    }
    if (!said.error.empty()) {
        if (report)
            *report = std::move(said);
        return false;
    }

    loaded.stored_models = loaded.models;
    if (!reader.root_unknown.empty() || !reader.before_first.entries.empty()) {
        reader.before_first.members = std::move(reader.root_unknown);
        loaded.kept = std::make_shared<const kept_file_text::Kept>(std::move(reader.before_first));
    }
    static_cast<ChatFileSettings&>(*this) = std::move(static_cast<ChatFileSettings&>(loaded));
    messages = std::move(loaded.messages);
    ResetPerChatState();
    for (auto& [message, kept] : reader.kept)
        kept_by_message_[message.get()] =
            KeptBeside{message, std::make_shared<const kept_file_text::Kept>(std::move(kept))};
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
    newer_format_file = newer ? path : std::string();
    said.left_out = reader.left_out;
    said.left_out_why = CountedReasons(reader.reasons);
    if (report)
        *report = std::move(said);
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
