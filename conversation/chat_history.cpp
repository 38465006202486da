// ChatHistory state: message edits, the streaming buffer, change tracking, settings and queries.
#include "conversation/chat_history.h"
#include "conversation/kept_file_text.h"

#include <algorithm>

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/JSON/Parser.h>

#include <filesystem>
#include <system_error>

#include "app/base/ascii_case.h"
#include "conversation/chat_history_internal.h"
#include "conversation/request_warmup.h"
#include "app/base/utf8_scrub.h"

namespace {

// Streamed text is written into the message object once this many bytes have piled up.
constexpr uint64_t kStreamFlushBytes = 4096;

// Writes the streamed text into the reply where the reply still holds what the last write put
// there (its size, and its last bytes): only the bytes added since are appended. A whole copy at
// every write made a long reply's streaming grow with the square of its size. False when the
// reply changed otherwise; the caller then sets it whole.
bool AppendStreamInPlace(std::string* held, const std::string& buffer, uint64_t unflushed)
{
    // Comparing a short tail avoids reading the whole reply again at each write, which would bring
    // back the cost that appending in place removes.
    constexpr size_t kEdge = 64;
    // The size test also keeps the unsigned subtraction below from wrapping.
    if (held == nullptr || unflushed > buffer.size())
        return false;
    // With a buffer of 10000 bytes of which 4100 are unwritten, 5900 were written before: the
    // reply must be exactly 5900 bytes long and its last 64 must match the buffer at the same
    // place. On the first write this is 0, so the reply must be empty.
    const size_t flushed = buffer.size() - static_cast<size_t>(unflushed);
    const size_t edge = std::min(flushed, kEdge);
    if (held->size() != flushed || held->compare(flushed - edge, edge, buffer, flushed - edge, edge) != 0)
        return false;
    held->append(buffer, flushed, std::string::npos);
    return true;
}

const char* AttachmentKindName(AttachmentType type)
{
    switch (type) {
    case Image:
        return "image";
    case Pdf:
        return "pdf_file";
    case Spreadsheet:
        return "spreadsheet_file";
    case Zip:
        return "zip_file";
    default:
        return "text_file";
    }
}

// Entries without a path are left out, so the array may be empty even when the list is not;
// callers test its size before attaching it.
Poco::JSON::Array::Ptr BuildToolImagesArray(const ChatHistory::ImageList& images)
{
    Poco::JSON::Array::Ptr array = new Poco::JSON::Array();
    for (const auto& [path, mime] : images) {
        if (path.empty())
            continue;
        Poco::JSON::Object::Ptr item = new Poco::JSON::Object();
        item->set("path", path);
        item->set("mime_type", mime.empty() ? std::string("image/png") : mime);
        array->add(item);
    }
    return array;
}

// The parsed text when it is a non-empty JSON array, else null.
Poco::JSON::Array::Ptr ParseNonEmptyArray(const std::string& text)
{
    try {
        Poco::JSON::Parser parser;
        Poco::Dynamic::Var parsed = parser.parse(text);
        // extract throws when the Var holds another type, so an object or a plain value is turned
        // away first. Text that does not parse throws too and ends as null through the catch.
        if (parsed.type() != typeid(Poco::JSON::Array::Ptr))
            return nullptr;
        auto array = parsed.extract<Poco::JSON::Array::Ptr>();
        if (array && array->size() > 0)
            return array;
    } catch (...) {
    }
    return nullptr;
}

}  // namespace

namespace chat_detail {

// The result is for comparing only, not for opening files: "C:/Work/A.txt" and "c:\work\a.txt"
// share one key.
std::string PathCompareKey(std::string_view path)
{
    std::string key = vt_ascii::Lower(path);
    for (char& c : key) {
        if (c == '/')
            c = '\\';
    }
    return key;
}

bool IsRetiredGoalContinuationMessage(const std::string& role, std::string_view content)
{
    static constexpr std::string_view kPrefix = "Goal continuation instruction:";
    // substr cuts to the content's length when it is shorter than the prefix, so short or empty
    // content just compares unequal.
    return role == "system" && content.substr(0, kPrefix.size()) == kPrefix;
}

// The pointer leads into the object itself and is good only while that member is neither replaced
// nor removed.
const Poco::Dynamic::Var* FindMember(const Poco::JSON::Object& object, std::string_view name)
{
    // The objects read here (a tool call, an attachment) hold a handful of keys; a scan beats
    // building a lookup.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it->first == name)
            return &it->second;
    }
    return nullptr;
}

namespace {

// Gives access to the stored text without copying it. Null means absent or not a string; a number
// is not converted here, unlike in TextIn.
const std::string* StringIn(const Poco::Dynamic::Var* value)
{
    try {
        if (!value || value->type() != typeid(std::string))
            return nullptr;
        return &value->extract<std::string>();
    } catch (...) {
        return nullptr;
    }
}

// Returns a copy and converts other simple values to text, so a stored 5 reads as "5". An absent,
// empty or inconvertible value gives an empty string, which callers cannot tell from a stored
// empty text.
std::string TextIn(const Poco::Dynamic::Var* value)
{
    try {
        if (!value || value->isEmpty())
            return {};
        if (value->type() == typeid(std::string))
            return value->extract<std::string>();
        return value->convert<std::string>();
    } catch (...) {
        return {};
    }
}

}  // namespace

// Use this for long members such as a reply's content, where StringMember would copy the whole
// text.
const std::string* FindStringMember(const ChatMessage& message, std::string_view name)
{
    return StringIn(message.Find(name));
}

const std::string* FindStringMember(const Poco::JSON::Object& object, std::string_view name)
{
    return StringIn(FindMember(object, name));
}

// Accepts a null message and gives an empty string for it.
std::string StringMember(const ChatMessage::Ptr& message, std::string_view name)
{
    return message ? TextIn(message->Find(name)) : std::string();
}

std::string StringMember(const Poco::JSON::Object::Ptr& object, std::string_view name)
{
    return object ? TextIn(FindMember(*object, name)) : std::string();
}

}  // namespace chat_detail

using chat_detail::StringMember;

ChatHistory::ChatHistory() = default;

void ChatHistory::Clear()
{
    messages.clear();
    ResetStream();
    file_path.clear();
    newer_format_file.clear();
    // Assigning a fresh object through the base reference resets every setting in that part at
    // once, so a setting added there later is covered without a change here.
    static_cast<ChatFileSettings&>(*this) = ChatFileSettings();
    request_reasoning_dialect = 0;
    request_uses_responses_api = false;
    ResetPerChatState();
}

// Resets what must not pass from one chat to another, including granted write roots and tool
// trust. Messages, the file path and the stored settings are not touched here; Clear handles those
// itself.
void ChatHistory::ResetPerChatState()
{
    sticky_calls_shortened = 0;
    sticky_results_elided = 0;
    sticky_messages_dropped = 0;
    left_out_prefix = {};
    pending_warmup.reset();
    estimated_unchanged_below_ = 0;
    // The change count starts over below: nothing counted before may pass for this chat's.
    estimated_history_ = {};
    saved_messages_.clear();
    kept_by_message_.clear();
    // Zero means that no leading message may be taken as unchanged since the last save.
    saved_unchanged_below_ = 0;
    trust_all_tools = false;
    trusted_tools.clear();
    granted_write_roots.clear();
    tool_cwd_chosen.clear();
    // Neither a loop note nor the spool folder of the previous chat may reach the next one.
    pending_loop_note.clear();
    elision_spool_workspace.clear();
    elision_spool_cache.clear();
    elision_spool_by_message.clear();
    journal_records = 0;
    journal_mark = 0;
    changed = false;
    content_changed = false;
    change_counter = 0;
}

ChatHistory::MessagePtr ChatHistory::CreateMessage(const std::string& role, const std::string& content,
                                                   const std::string& model)
{
    MessagePtr message = new ChatMessage();
    message->set("role", role);
    message->set("content", content);
    // An absent member stands for "no model"; no empty text is stored.
    if (!model.empty())
        message->set("model", model);
    return message;
}

// To be called after each change to the message list or to a message near its end. The two marks
// count leading messages known to be unchanged, and this method only ever lowers them.
void ChatHistory::MarkContentChanged()
{
    // The last two messages count as changed, because an append may first write streamed text into
    // the message before the new one. With 10 messages both marks drop to 8 at most; with fewer
    // than two they drop to 0.
    const size_t unchanged = messages.size() >= 2 ? messages.size() - 2 : 0;
    estimated_unchanged_below_ = std::min(estimated_unchanged_below_, unchanged);
    saved_unchanged_below_ = std::min(saved_unchanged_below_, unchanged);
    // A left-out message that is the newest again may be changed where it is stored.
    if (messages.size() <= left_out_prefix.messages.size())
        left_out_prefix = {};
    changed = true;
    content_changed = true;
    ++change_counter;
}

// For changes outside the messages, such as title or project: content_changed and the
// unchanged-message marks stay as they are.
void ChatHistory::MarkChanged()
{
    changed = true;
    ++change_counter;
}

// Throws away streamed text that is not yet in the message; call FlushStreamBuffer first where
// that text must be kept.
void ChatHistory::ResetStream()
{
    stream_buffer.clear();
    stream_unflushed_bytes = 0;
}

bool ChatHistory::LastIsAssistant() const
{
    return !messages.empty() && StringMember(messages.back(), "role") == "assistant";
}

// A new message ends whatever was streaming into the old last one: its pending text is written
// where it belongs and the buffer starts over, so a later flush cannot land in the new message.
void ChatHistory::AppendMessage(MessagePtr message)
{
    FlushStreamBuffer();
    ResetStream();
    messages.push_back(std::move(message));
    // Comes after the push because the marks are worked out from the new message count.
    MarkContentChanged();
}

void ChatHistory::AddUserMessage(const std::string& content, const std::string& target,
                                 const std::vector<AttachmentInfo>& attachments)
{
    MessagePtr message = CreateMessage("user", content, "");
    if (!target.empty())
        message->set("target", target);
    if (!attachments.empty()) {
        Poco::JSON::Array::Ptr items = new Poco::JSON::Array();
        for (const AttachmentInfo& info : attachments) {
            Poco::JSON::Object::Ptr item = new Poco::JSON::Object();
            item->set("kind", std::string(AttachmentKindName(info.type)));
            item->set("filename", info.name);
            item->set("mime_type", info.mimeType);
            // The cast picks one fixed integer type for the JSON value, whatever type the size
            // field has.
            item->set("byte_size", static_cast<Poco::Int64>(info.size));
            if (!info.storagePath.empty())
                item->set("storage_path", info.storagePath);
            items->add(item);
        }
        message->set("attachments", items);
    }
    AppendMessage(std::move(message));
}

void ChatHistory::AddAssistantMessage(const std::string& content, const std::string& model)
{
    AppendMessage(CreateMessage("assistant", content, model));
}

void ChatHistory::AddAssistantPlaceholder(const std::string& model)
{
    // The append starts the buffer over (after writing any remainder into the previous reply).
    AddAssistantMessage("", model);
}

// The buffer holds the whole streamed reply, not just the latest pieces, and the message object
// lags behind it by less than kStreamFlushBytes once a call returns. Text is ignored when the
// newest message is not an assistant reply.
void ChatHistory::AppendToLastAssistantMessage(const std::string& text)
{
    if (text.empty() || !LastIsAssistant())
        return;
    stream_buffer += text;
    stream_unflushed_bytes += text.size();
    // Marked for each piece, even when the text only reaches the buffer, so FlushStreamBuffer has
    // no need to mark anything itself.
    MarkContentChanged();
    if (stream_unflushed_bytes >= kStreamFlushBytes) {
        // If the reply no longer matches what was written earlier, the buffer replaces its content
        // whole.
        if (!AppendStreamInPlace(LastContentString(), stream_buffer, stream_unflushed_bytes))
            messages.back()->set("content", stream_buffer);
        stream_unflushed_bytes = 0;
    }
}

// Moves the remainder into the reply but keeps the buffer, since the next in-place append compares
// the reply against it. Calling it again with nothing pending does nothing.
void ChatHistory::FlushStreamBuffer()
{
    if (stream_unflushed_bytes == 0)
        return;
    if (LastIsAssistant() && !AppendStreamInPlace(LastContentString(), stream_buffer, stream_unflushed_bytes))
        messages.back()->set("content", stream_buffer);
    stream_unflushed_bytes = 0;
}

// The message list must not be empty. Null means that the content is missing or is not a string,
// and callers then fall back or give up.
std::string* ChatHistory::LastContentString()
{
    // The message is this history's own, so its member may be changed where it is.
    return const_cast<std::string*>(chat_detail::FindStringMember(*messages.back(), "content"));
}

// Takes the text by value because the swap below hands its storage to the message; a caller that
// moves its string in avoids a copy altogether.
void ChatHistory::UpdateLastAssistantMessage(std::string content)
{
    if (LastIsAssistant()) {
        // A Var made from a string copies it, and Object::set copies the Var again: a reply of a
        // few megabytes would be copied twice into fresh memory. The member is set to an empty
        // text and its holder's string then takes the new text over.
        messages.back()->set("content", std::string());
        if (std::string* held = LastContentString())
            held->swap(content);
        MarkContentChanged();
    }
    // The old stream must go even when no reply was updated, or a later flush could write its text
    // over the new content.
    ResetStream();
}

// Offsets are bytes, with `end` exclusive: for "Hello world", 5 and 11 leave "Hello". `expected`
// is the text the caller worked the offsets out from; if the stored reply differs, nothing is
// erased and the result is false.
bool ChatHistory::EraseFromLastAssistantMessage(const std::string& expected, size_t begin, size_t end)
{
    if (!LastIsAssistant() || begin > end || end > expected.size())
        return false;
    // Only the text stored in the message is compared; streamed text still waiting in the buffer
    // is not part of it.
    std::string* held = LastContentString();
    if (!held || *held != expected)
        return false;
    held->erase(begin, end - begin);
    MarkContentChanged();
    // After the cut the buffer no longer matches the reply, and a later flush would bring the
    // erased part back.
    ResetStream();
    return true;
}

// Must run while the message is still the last one, because it finds the entries by that message's
// address and the new owner by its position.
void ChatHistory::KeepEntriesOfLastMessage()
{
    const auto found = kept_by_message_.find(messages.back().get());
    if (found == kept_by_message_.end())
        return;
    // A copy, because erasing the map entry may free the object that owns the list.
    const std::vector<std::string> entries = found->second.kept->entries;
    kept_by_message_.erase(found);
    if (entries.empty())
        return;
    // The message's own members go with it; the entries after it join those before it.
    std::shared_ptr<const kept_file_text::Kept>* before = &kept;
    // With no message before it, the entries go to the history's own `kept`.
    if (messages.size() >= 2) {
        const MessagePtr& previous = messages[messages.size() - 2];
        KeptBeside& beside = kept_by_message_[previous.get()];
        beside.message = previous;
        before = &beside.kept;
    }
    // Kept objects are shared as const, so a new one is built and put in place of the old; whoever
    // holds the old one sees no change. The earlier entries stay in front, which preserves the
    // order.
    auto joined = std::make_shared<kept_file_text::Kept>(*before ? **before : kept_file_text::Kept{});
    joined->entries.insert(joined->entries.end(), entries.begin(), entries.end());
    *before = std::move(joined);
}

void ChatHistory::RemoveLastAssistantMessage()
{
    if (LastIsAssistant()) {
        // Has to come before pop_back, which takes away the message that the entries are looked up
        // by.
        KeepEntriesOfLastMessage();
        messages.pop_back();
        MarkContentChanged();
    }
    ResetStream();
}

// Empty text, broken JSON, another JSON type or an empty array leaves the message as it was, so a
// bad value never removes an array set earlier.
void ChatHistory::SetLastAssistantJsonArray(const char* key, const std::string& json)
{
    if (json.empty() || !LastIsAssistant())
        return;
    Poco::JSON::Array::Ptr array = ParseNonEmptyArray(json);
    if (!array)
        return;
    messages.back()->set(key, array);
    MarkContentChanged();
}

void ChatHistory::SetLastAssistantToolCalls(const std::string& tool_calls_json)
{
    SetLastAssistantJsonArray("tool_calls", tool_calls_json);
}

void ChatHistory::SetLastAssistantResponsesOutput(const std::string& output_items_json)
{
    SetLastAssistantJsonArray("vt_responses_output", output_items_json);
}

void ChatHistory::SetLastAssistantImages(const std::vector<std::string>& paths)
{
    if (paths.empty() || !LastIsAssistant())
        return;
    Poco::JSON::Array::Ptr array = new Poco::JSON::Array();
    for (const std::string& path : paths) {
        if (!path.empty())
            array->add(path);
    }
    // The list may have held only empty paths; then no member is set and no change is recorded.
    if (array->size() == 0)
        return;
    messages.back()->set("images", array);
    MarkContentChanged();
}

void ChatHistory::SetLastAssistantNotice(const std::string& text)
{
    if (text.empty() || !LastIsAssistant())
        return;
    messages.back()->set("notice", text);
    MarkContentChanged();
}

// Applies when the newest message has the role "user", meaning no reply has followed it. Tool
// results are stored under that role as well, so they qualify too.
void ChatHistory::SetUnansweredNotice(const std::string& text)
{
    if (text.empty() || messages.empty() || StringMember(messages.back(), "role") != "user")
        return;
    messages.back()->set("notice", text);
    MarkContentChanged();
}

void ChatHistory::ClearLastAssistantNotice()
{
    // Checking for the member first avoids marking the chat changed when there is nothing to
    // remove.
    if (!LastIsAssistant() || !messages.back()->has("notice"))
        return;
    messages.back()->remove("notice");
    MarkContentChanged();
}

// A tool result is stored with the role "user"; its tool_call_id is what sets it apart from text
// the user typed.
void ChatHistory::AddToolResultMessage(const std::string& tool_call_id, const std::string& content,
                                       const ImageList& images)
{
    MessagePtr message = CreateMessage("user", vt_utf8::Scrub(content), "");
    if (!tool_call_id.empty())
        message->set("tool_call_id", tool_call_id);
    Poco::JSON::Array::Ptr tool_images = BuildToolImagesArray(images);
    if (tool_images->size() > 0)
        message->set("tool_images", tool_images);
    AppendMessage(std::move(message));
}

// Replaces any tool_images on the newest message, whatever its role; the caller must know that
// this is the tool result it means.
void ChatHistory::SetLastMessageToolImages(const ImageList& images)
{
    if (images.empty() || messages.empty())
        return;
    Poco::JSON::Array::Ptr tool_images = BuildToolImagesArray(images);
    if (tool_images->size() == 0)
        return;
    messages.back()->set("tool_images", tool_images);
    MarkContentChanged();
}

// Swaps the stored object for the given one and records no change, so a copy whose content differs
// would go unnoticed by change tracking.
void ChatHistory::DetachNewestMessage(MessagePtr copy)
{
    if (!messages.empty())
        messages.back() = std::move(copy);
}

void ChatHistory::SetTitle(const std::string& text)
{
    // Like the setters below, an equal value returns early, so setting the same thing again does
    // not mark the chat changed.
    if (text == title)
        return;
    title = text;
    MarkChanged();
}

void ChatHistory::SetProject(const std::string& id, const std::string& name, const std::string& root)
{
    if (id == project_id && name == project_name && root == project_root)
        return;
    project_id = id;
    project_name = name;
    project_root = root;
    MarkChanged();
}

void ChatHistory::SetPinned(bool on)
{
    if (on == pinned)
        return;
    pinned = on;
    MarkChanged();
}

void ChatHistory::SetArchived(bool on)
{
    if (on == archived)
        return;
    archived = on;
    MarkChanged();
}

namespace {

// Linux file names are case-sensitive and a link may stand for another folder: two folders are
// one only when they reach the same place, compared byte for byte.
std::string FolderKey(const std::string& path)
{
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists and accepts a missing
    // tail, so a folder yet to be created gets a key too. With the error_code it reports failure
    // without throwing, and the purely textual form is used instead.
    std::string k = std::filesystem::weakly_canonical(std::filesystem::path(path), ec).string();
    if (ec || k.empty())
        k = std::filesystem::path(path).lexically_normal().string();
    // "/a/b/" and "/a/b" must give one key; the size test leaves "/" itself intact.
    while (k.size() > 1 && k.back() == '/')
        k.pop_back();
    return k;
}

// The first argument is already a key from FolderKey, while the root is still a plain path. An
// empty root contains nothing.
bool IsSameOrInside(const std::string& folder_key, const std::string& root)
{
    if (root.empty())
        return false;
    const std::string r = FolderKey(root);
    // The character after the prefix must be a separator: for root "/home/u/proj",
    // "/home/u/proj/src" is inside but "/home/u/project" is not. The root "/" already ends in its
    // separator, so it needs its own case. The index is in range because a longer key is all that
    // remains here.
    return folder_key == r || (folder_key.starts_with(r) && (r == "/" || folder_key[r.size()] == '/'));
}

}  // namespace

// True means that the folder is granted, whether just now or before; only an empty path is
// refused. The chat is not marked changed, and ResetPerChatState drops the grants.
bool ChatHistory::GrantWriteRootForChat(const std::string& path)
{
    if (path.empty())
        return false;
    const std::string wanted = FolderKey(path);
    for (const std::string& existing : granted_write_roots) {
        // Keys are computed afresh for each comparison, so two spellings or a link to the same
        // folder do not add a second entry.
        if (FolderKey(existing) == wanted)
            return true;
    }
    granted_write_roots.push_back(path);
    return true;
}

void ChatHistory::SetThinking(ThinkOverride setting)
{
    if (setting == thinking)
        return;
    thinking = setting;
    MarkChanged();
}

void ChatHistory::ChooseToolCwd(const std::string& folder)
{
    // Recorded before the early return: UsableToolCwd accepts a folder without further checks when
    // it equals the chosen one, so choosing the current folder again must still count.
    tool_cwd_chosen = folder;
    if (tool_cwd == folder)
        return;
    tool_cwd = folder;
    MarkChanged();
}

// The generated path is kept, so later calls name the same file and the chat id derived from it
// stays the same.
const std::string& ChatHistory::EnsureFilePath()
{
    if (file_path.empty())
        file_path = GenerateFilePath();
    return file_path;
}

void ChatHistory::UseRequestForm(int32_t reasoning_dialect, bool responses_api)
{
    request_reasoning_dialect = reasoning_dialect;
    request_uses_responses_api = responses_api;
}

// Pairs the reported token count with the size and model of the last request, so it must be called
// before another request replaces those values. The last argument tells the calibration that parts
// of that request had been elided.
void ChatHistory::LearnFromAnswer(int64_t prompt_tokens)
{
    const RequestBreakdown& last = last_request_breakdown;
    calibration.Observe(last_request_model, last_request_bytes, prompt_tokens, last.elided > 0 || last.args_elided > 0);
}

bool ChatHistory::LearnFromRefusal(int64_t needed_tokens)
{
    return calibration.ObserveRefused(last_request_model, last_request_bytes, needed_tokens);
}

std::shared_ptr<RequestWarmup> ChatHistory::WarmUpRequest(const RequestShape& shape)
{
    return request_warmup::Warm(*this, Memory(), shape);
}

bool ChatHistory::AcceptWarmup(std::shared_ptr<RequestWarmup> warmup)
{
    return request_warmup::Offer(*this, Memory(), std::move(warmup));
}

bool ChatHistory::HoldsWarmupFor(const RequestShape& shape) const
{
    return pending_warmup && pending_warmup->shape == shape;
}

// A folder the user did not choose in this session is usable only inside the chat's own folder,
// the project root or a granted root. Otherwise the result is empty, while tool_cwd itself stays
// unchanged.
std::string ChatHistory::UsableToolCwd() const
{
    if (tool_cwd.empty() || tool_cwd == tool_cwd_chosen)
        return tool_cwd;
    const std::string cwd = FolderKey(tool_cwd);
    // GetChatFolder locks ChatFolderMutex(), so this method must not be called with that mutex
    // held. Without a file path the check is skipped, since every unsaved chat would map to the
    // same fallback stem.
    if (!file_path.empty() && IsSameOrInside(cwd, GetChatFolder(file_path)))
        return tool_cwd;
    if (IsSameOrInside(cwd, project_root))
        return tool_cwd;
    for (const std::string& root : granted_write_roots)
        if (IsSameOrInside(cwd, root))
            return tool_cwd;
    return {};
}

void ChatHistory::SetElisionSpoolWorkspace(const std::string& folder)
{
    if (folder == elision_spool_workspace)
        return;
    elision_spool_workspace = folder;
    // What was cached belongs to the previous folder; setting the same folder again keeps the
    // caches.
    elision_spool_cache.clear();
    elision_spool_by_message.clear();
}

std::string ChatHistory::CurrentTimestamp()
{
    // A default Poco::DateTime is the current time in UTC, so the zone is written as "Z".
    return Poco::DateTimeFormatter::format(Poco::DateTime(), "%Y-%m-%dT%H:%M:%S%z");
}

bool ChatHistory::IsLastMessageRole(const std::string& role) const
{
    return !messages.empty() && StringMember(messages.back(), "role") == role;
}

// True for a reply with no text and no tool calls. A non-empty stream buffer rules it out even
// while the message's own content is still empty.
bool ChatHistory::HasAssistantPlaceholder() const
{
    if (!LastIsAssistant() || !stream_buffer.empty())
        return false;
    const MessagePtr& last = messages.back();
    if (last->has("tool_calls"))
        return false;
    // The stored text is looked at in place: a reply of megabytes is not copied to see it is not empty.
    if (const std::string* content = chat_detail::FindStringMember(*last, "content"))
        return content->empty();
    // Reached only when the content is missing or is not a string.
    return StringMember(last, "content").empty();
}

// Wider than HasAssistantPlaceholder: text made up only of whitespace counts as blank too, in the
// buffer as well as in the message.
bool ChatHistory::IsLastAssistantMessageBlank() const
{
    if (HasAssistantPlaceholder())
        return true;
    if (!LastIsAssistant() || messages.back()->has("tool_calls"))
        return false;
    // Streamed text not yet moved into the message is the message's all the same.
    if (!chat_detail::IsAsciiBlank(stream_buffer))
        return false;
    if (const std::string* content = chat_detail::FindStringMember(*messages.back(), "content"))
        return chat_detail::IsAsciiBlank(*content);
    return chat_detail::IsAsciiBlank(StringMember(messages.back(), "content"));
}

std::string ChatHistory::GetLastAssistantMessage() const
{
    // Decrementing inside the test lets the unsigned index run down to 0 and stop without
    // wrapping.
    for (size_t i = messages.size(); i-- > 0;) {
        if (StringMember(messages[i], "role") != "assistant")
            continue;
        // The buffer belongs to the newest message only and may be ahead of its stored content, so
        // it is preferred there; older replies are read from the message.
        if (i + 1 == messages.size() && !stream_buffer.empty())
            return stream_buffer;
        return StringMember(messages[i], "content");
    }
    return {};
}

std::string ChatHistory::GetMessageModel(const MessagePtr& message)
{
    return StringMember(message, "model");
}

std::string ChatHistory::GetMessageTarget(const MessagePtr& message)
{
    return StringMember(message, "target");
}

std::string ChatHistory::GetMessageNotice(const MessagePtr& message)
{
    // Only a text is a notice: a value put there by hand is no notice of the program's.
    const std::string* notice = message ? chat_detail::FindStringMember(*message, "notice") : nullptr;
    return notice ? *notice : std::string();
}

// A chat without messages still counts when it has a setting worth keeping or already has a file.
// A project counts only with both its id and its root.
bool ChatHistory::HasPersistableContent() const
{
    return !messages.empty() || (!project_id.empty() && !project_root.empty()) || pinned || archived ||
           !tool_cwd.empty() || tool_timeout_ms != 0 || !file_path.empty();
}
