// ChatHistory: the open conversation of one main window. Messages are ChatMessages (JSON members
// in sorted order); the class also holds the conversation's settings, session-only grants, the
// streaming buffer and the per-request state shared by request building, elision and the meter.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "conversation/records/attachment_info.h"
#include "conversation/records/adaptive_bytes_per_token.h"
#include "conversation/records/presented_file.h"
#include "conversation/chat_message.h"
#include "conversation/request_memory.h"

struct RequestShape;
struct RequestWarmup;
struct TurnRequest;
struct BuiltRequest;
namespace kept_file_text {
struct Kept;
}

// The conversation's own settings as its file keeps them: held by the history, by a save
// snapshot and by a load until the whole file was understood.
struct ChatFileSettings {
    enum ThinkOverride : int32_t {
        kThinkUnset = 0,
        kThinkOn = 1,
        kThinkOff = 2,
        kThinkLow = 3,
        kThinkMedium = 4,
        kThinkHigh = 5,
    };

    std::string title;
    std::string created_at;
    std::string updated_at;
    std::string tool_cwd;
    uint64_t tool_timeout_ms = 0;
    ThinkOverride thinking = kThinkUnset;
    std::string project_id;
    std::string project_name;
    std::string project_root;
    bool pinned = false;
    bool archived = false;
    std::string model_selection;
    // The "models" list as the file last had it; a save with no model to name keeps it.
    std::vector<std::string> stored_models;
    // What the file holds that the program does not read (see kept_file_text.h): members it does
    // not know and entries of the message list before the first message it could read.
    std::shared_ptr<const kept_file_text::Kept> kept;
    // The file began with a UTF-8 byte-order mark, which a save writes again.
    bool byte_order_mark = false;
};

// What a load tells besides its result: why it failed, or what it left out of the message list.
struct ChatLoadReport {
    // The reason a load failed, in words; empty after a success or a cancelled load.
    std::string error;
    // Entries of the message list that could not be read: left out of the chat, kept in the file.
    size_t left_out = 0;
    // Why, in words ("2 are not objects, 1 has no role").
    std::string left_out_why;
    // Sequences of bytes that are not UTF-8, read as U+FFFD (a save writes them so).
    size_t not_utf8 = 0;
};

// Both records are private bases. The settings are read whole through Settings() (a save copies
// them, a load and Clear replace them) and changed only by the operations named for each. The
// per-request state is named by the request build (chat_request.cpp) as its own and handed whole
// to the steps that update it (elision, left-out messages, warm-up).
class ChatHistory : private ChatFileSettings, private RequestMemory {
public:
    using ChatFileSettings::ThinkOverride;
    using ChatFileSettings::kThinkUnset;
    using ChatFileSettings::kThinkOn;
    using ChatFileSettings::kThinkOff;
    using ChatFileSettings::kThinkLow;
    using ChatFileSettings::kThinkMedium;
    using ChatFileSettings::kThinkHigh;
    using MessagePtr = ChatMessage::Ptr;
    using MessageList = std::vector<MessagePtr>;
    // (path, MIME type) pairs of images handed back by a tool.
    using ImageList = std::vector<std::pair<std::string, std::string>>;

    ChatHistory();

    // Starts a new, empty conversation in this object. The learned bytes per token and the last
    // request's size, model and breakdown survive (they describe the model, not the chat).
    void Clear();

    // ----- Message edits (each marks the content changed when it changes something) -----
    void AddUserMessage(const std::string& content, const std::string& target,
                        const std::vector<AttachmentInfo>& attachments);
    void AddAssistantMessage(const std::string& content, const std::string& model);
    // The empty assistant message a streaming reply is written into.
    void AddAssistantPlaceholder(const std::string& model);
    void AppendToLastAssistantMessage(const std::string& text);
    // Writes streamed text that is still only in the buffer into the last assistant message.
    void FlushStreamBuffer();
    // Replaces the last assistant message's text; the text is moved in, never copied.
    void UpdateLastAssistantMessage(std::string content);
    // When the last assistant message's text is `expected`, removes its bytes [begin, end) where
    // it is stored and answers true; otherwise changes nothing and answers false.
    bool EraseFromLastAssistantMessage(const std::string& expected, size_t begin, size_t end);
    void RemoveLastAssistantMessage();
    void SetLastAssistantToolCalls(const std::string& tool_calls_json);
    void SetLastAssistantResponsesOutput(const std::string& output_items_json);
    void SetLastAssistantImages(const std::vector<std::string>& paths);
    // The notice that says how the last reply ended early (cut at a size, stopped, cut off by an
    // ended program), kept with the reply in "notice" so that reopening the chat shows it again.
    // Never sent to a model.
    void SetLastAssistantNotice(const std::string& text);
    // The failure that ended a turn before any reply came, kept in "notice" on the user's message
    // it answered (when that is the last one). Never sent to a model.
    void SetUnansweredNotice(const std::string& text);
    void ClearLastAssistantNotice();
    // Stored as a "user" message; the content is scrubbed to valid UTF-8 first.
    void AddToolResultMessage(const std::string& tool_call_id, const std::string& content, const ImageList& images);
    void SetLastMessageToolImages(const ImageList& images);
    // Puts `copy`, an equal object the caller made of the newest message, in its place. For a copy
    // of the chat that shares the window's messages: the one a reply may still change is then its
    // own. Not a change of the chat.
    void DetachNewestMessage(MessagePtr copy);

    // ----- Settings and grants -----
    // The conversation's own settings as its file keeps them.
    const ChatFileSettings& Settings() const { return *this; }
    // The chat is attached to a project (its id and folder are known).
    bool InProject() const { return !project_id.empty() && !project_root.empty(); }
    // Each of these is a change of the file when it changes the setting.
    void SetTitle(const std::string& text);
    void SetProject(const std::string& id, const std::string& name, const std::string& root);
    void SetPinned(bool on);
    void SetArchived(bool on);
    // Session-only write grant; false for an empty path. Paths that reach the same folder (links
    // followed, compared byte for byte) are one grant, kept in the form first given.
    bool GrantWriteRootForChat(const std::string& path);
    const std::vector<std::string>& GrantedWriteRoots() const { return granted_write_roots; }
    // The stored working folder when tools may work in it: it lies in this chat's own folder or
    // the project's, or the user chose it (/cd) or granted a folder holding it in this session.
    // Empty otherwise: a working folder read from a file grants nothing by itself.
    std::string UsableToolCwd() const;
    void SetElisionSpoolWorkspace(const std::string& folder);
    const std::string& ElisionSpoolWorkspace() const { return elision_spool_workspace; }
    // Marks a change of a persisted setting (not of the messages).
    void MarkChanged();
    // The chat's thinking setting; a change is a change of the file.
    void SetThinking(ThinkOverride setting);
    // The model selection key the next save names.
    void SetModelSelection(const std::string& key) { model_selection = key; }
    // The user chose `folder` with /cd: it is usable in this session and stored with the chat.
    void ChooseToolCwd(const std::string& folder);
    const std::string& ChosenToolCwd() const { return tool_cwd_chosen; }
    // "Approve always": the chat's tool calls run without asking for the rest of the session.
    void TrustAllTools() { trust_all_tools = true; }
    bool TrustsAllTools() const { return trust_all_tools; }

    // ----- The file -----
    const std::string& FilePath() const { return file_path; }
    // Something was changed since the chat was last saved or loaded.
    bool HasUnsavedChanges() const { return changed; }
    // Grows with every change of the chat: a figure taken at an equal count is still of what it
    // holds.
    int64_t ChangeCount() const { return change_counter; }
    // The file the chat was read from when a newer version of the program wrote it: no save
    // writes over it. Empty otherwise.
    const std::string& NewerFormatFile() const { return newer_format_file; }
    bool FileIsNewerFormat() const { return !newer_format_file.empty() && newer_format_file == file_path; }
    // The file the chat is saved to, named now when it has none yet.
    const std::string& EnsureFilePath();
    // From now on the chat is saved to `path`.
    void MoveToFile(const std::string& path) { file_path = path; }
    // From now on the chat is saved to `copy`, a file not written yet, and the journal of its sent
    // messages goes there with it: the file it leaves is left as it is. False (with a POSIX error
    // number) when the journal could not go along.
    bool MoveToCopy(const std::string& copy, int& error);

    // ----- Request inputs -----
    // The target's request form, copied in before each build.
    void UseRequestForm(int32_t reasoning_dialect, bool responses_api);
    int32_t RequestReasoningDialect() const { return request_reasoning_dialect; }
    bool RequestUsesResponsesApi() const { return request_uses_responses_api; }
    // A note the next build sends once as a final user-role entry; never stored as a message.
    void SetLoopNote(const std::string& note) { pending_loop_note = note; }
    void ClearLoopNote() { pending_loop_note.clear(); }
    const std::string& LoopNote() const { return pending_loop_note; }
    // The bytes per token learned from the chat's requests, and what teaches it: the tokens the
    // server counted for the last request, or the tokens a refusal says it needed (true when
    // that taught something).
    const vt_elision::AdaptiveBytesPerToken& Calibration() const { return calibration; }
    void LearnFromAnswer(int64_t prompt_tokens);
    bool LearnFromRefusal(int64_t needed_tokens);

    // ----- The last request, as it went -----
    uint64_t LastRequestBytes() const { return last_request_bytes; }
    const std::string& LastRequestModel() const { return last_request_model; }
    const RequestBreakdown& LastRequestBreakdown() const { return last_request_breakdown; }
    // It held nothing older than its newest turn: leaving more out cannot make it fit.
    bool LastRequestHeldNewestTurnOnly() const { return last_request_newest_turn_only; }
    // It carried the newest user message's image attachments as image parts.
    bool LastRequestHadImageParts() const { return last_request_had_image_parts; }

    // ----- A request built ahead (request_warmup.h) -----
    // The requests leave out oldest messages they measured once: the next one starts past them.
    bool LeavesOutOldestMessages() const { return !left_out_prefix.messages.empty(); }
    // Builds the request `shape` makes of this chat, a copy sharing the window's messages, and
    // answers what it leaves for the next request; null when it leaves nothing out.
    std::shared_ptr<RequestWarmup> WarmUpRequest(const RequestShape& shape);
    // Keeps `warmup` for the next request when this chat still starts with the messages it
    // leaves out and built no request since it was copied; true when kept.
    bool AcceptWarmup(std::shared_ptr<RequestWarmup> warmup);
    // A request built ahead for `shape` waits for the next request.
    bool HoldsWarmupFor(const RequestShape& shape) const;

    // ----- Queries -----
    // Current UTC time as "YYYY-MM-DDTHH:MM:SSZ"; safe on any thread.
    static std::string CurrentTimestamp();
    const MessageList& GetMessages() const { return messages; }
    size_t GetMessageCount() const { return messages.size(); }
    bool IsEmpty() const { return messages.empty(); }
    bool IsLastMessageRole(const std::string& role) const;
    bool HasAssistantPlaceholder() const;
    // The message a blank reply leaves behind: the empty placeholder, or an assistant message
    // without tool calls holding only the whitespace that streamed into it.
    bool IsLastAssistantMessageBlank() const;
    std::string GetLastAssistantMessage() const;
    static std::string GetMessageModel(const MessagePtr& message);
    static std::string GetMessageTarget(const MessagePtr& message);
    static std::string GetMessageNotice(const MessagePtr& message);
    bool HasPersistableContent() const;

    // ----- Size estimates -----
    static uint64_t EstimateTokensFromBytes(uint64_t bytes);
    static double ElisionBudgetFraction();
    uint64_t EstimateHistoryBytes(size_t max_messages) const;
    uint64_t EstimateHistoryBytesBeforeLastReply() const;
    uint64_t EstimateNextRequestTokens(const std::string& model, int32_t context_tokens, bool* will_elide,
                                       const RequestBreakdown& breakdown, int64_t last_prompt_tokens,
                                       double learned_bytes_per_token) const;

    // ----- Request body -----
    // The turn's request (see chat_request.h): the chat-completions body for this conversation as
    // compact JSON text with the pending images in it, and what the build found. Shortens old
    // tool traffic when the body would not fit the shape's `context_tokens` (no shortening below 1).
    BuiltRequest BuildRequest(const TurnRequest& turn);
    // The body alone, for a turn without pending images.
    std::string BuildChatRequestJson(const std::string& model, bool stream, const std::string& system_prompt,
                                     int32_t context_tokens, const std::string& tools_json, bool native_tools,
                                     bool agent_mode, bool image_output);
    std::string BuildChatRequestJson(const RequestShape& shape);

    // ----- Saved tool-block text -----
    static std::string FormatToolBlockAsUserMessage(const std::string& tool_name, const std::string& command_echo,
                                                    const std::string& output, const std::string& error,
                                                    const std::vector<std::string>& status_chips,
                                                    const std::string& output_language,
                                                    const std::vector<PresentedFile>& presented_files);

    // ----- Chat folders and data roots -----
    static std::string GetConversationsDir();
    static std::string GenerateFilePath();
    static std::string GetChatsRootDir();
    static std::string GetLegacyChatsRootDir();
    static std::string GetChatFolder(const std::string& conversation_path);
    static bool EnsureChatFolder(const std::string& conversation_path, const std::string& title);
    static void ForgetChatFolder(const std::string& conversation_path);
    static std::string GetConversationWorkspaceDir(const std::string& conversation_path);
    static std::string GetAttachmentDir(const std::string& conversation_path);
    static std::string GetAttachmentRelDir(const std::string& conversation_path);
    static std::string GetGeneratedFilesDir(const std::string& conversation_path);
    static std::string GetGeneratedFilesRelDir(const std::string& conversation_path);

private:
    friend class ChatHistoryTestAccess;
    // The request build's steps are handed this, and only by the chat's own members.
    RequestMemory& Memory() { return *this; }

    // ----- Data, in this order: the conversation, change tracking, session state, request inputs -----
    MessageList messages;
    // The file's change tracking (the saved settings are the ChatFileSettings base).
    // The file the chat was read from when a newer version of the program wrote it (its format
    // version is above this one's): no save ever writes over it. Empty otherwise.
    std::string newer_format_file;
    bool changed = false;
    // The messages changed since the last save (a save then stamps the update time).
    bool content_changed = false;
    int64_t change_counter = 0;
    // Records in the journal beside `file_path` (see chat_journal.h) that no full save holds yet,
    // and the journal's mark when they were last counted.
    int64_t journal_records = 0;
    uint64_t journal_mark = 0;
    // Session state, never saved: per-tool trust and the folders granted for writing.
    std::unordered_set<std::string> trusted_tools;
    std::vector<std::string> granted_write_roots;
    // The whole text streamed into the last assistant message since its placeholder was added,
    // and how much of its end is not yet written into the message.
    std::string stream_buffer;
    uint64_t stream_unflushed_bytes = 0;
    // The file the chat is saved to; empty until it is first named.
    std::string file_path;
    vt_elision::AdaptiveBytesPerToken calibration;
    int32_t request_reasoning_dialect = 0;
    bool request_uses_responses_api = false;
    std::string pending_loop_note;
    // Session state, never saved: "Approve always", and the working folder chosen with /cd.
    bool trust_all_tools = false;
    std::string tool_cwd_chosen;

    static MessagePtr CreateMessage(const std::string& role, const std::string& content, const std::string& model);
    void MarkContentChanged();
    void ResetStream();
    // What belongs to one chat's session (trust, shortening counts, loop note, spool folder,
    // change tracking), reset when another chat takes its place.
    void ResetPerChatState();
    bool LastIsAssistant() const;
    // The string the last message's "content" member holds, to be changed where it is; null when
    // the member is not a string.
    std::string* LastContentString();
    void AppendMessage(MessagePtr message);
    void SetLastAssistantJsonArray(const char* key, const std::string& json);
    // The tools text last found to be a JSON array, and the same text as it is sent (ill-formed
    // UTF-8 repaired).
    std::string last_checked_tools_json;
    std::string last_checked_tools_text;
    // What each message counted for in EstimateHistoryBytes, kept with what it was counted from
    // (the message, its content and tool calls): a long chat's estimate then reads only what
    // changed instead of scanning every reply for reasoning again.
    struct EstimatedMessage {
        const void* message = nullptr;
        const char* content = nullptr;
        size_t content_size = 0;
        const void* tool_calls = nullptr;
        uint64_t bytes = 0;
        uint64_t running = 0;  // this message's bytes and those of all before it
    };
    mutable std::vector<EstimatedMessage> estimated_messages_;
    // Messages below this position were counted and not changed since: their running total is
    // taken as it stands, without reading them again (the last of them must still be the message
    // it was counted from). Only the newest message is changed where it is stored (and the one
    // before it, by the flush that ends its stream).
    mutable size_t estimated_unchanged_below_ = 0;
    // The last answer, and what it was for: asked again with nothing changed, it is not walked.
    struct EstimatedHistory {
        int64_t change_counter = -1;
        size_t messages = 0;
        size_t max_messages = 0;
        const void* last = nullptr;
        size_t stream_bytes = 0;
        uint64_t total = 0;
    };
    mutable EstimatedHistory estimated_history_;

    // Saving, loading, titles and folder migration
public:
    // One captured message: plain texts, arrays as compact JSON (empty when absent).
    struct SaveMessageSnapshot {
        std::string role;
        std::string content;
        std::string model;
        std::string target;
        std::string notice;
        std::string tool_call_id;
        std::string attachments_json;
        std::string tool_calls_json;
        std::string images_json;
        std::string tool_images_json;
        std::string responses_output_json;
        // Members of the file's message that the program does not read, and the entries of the
        // message list after it that it could not read: written back as they were.
        std::shared_ptr<const kept_file_text::Kept> kept;
    };
    // Everything one save writes, copied out of the history so that any thread may write it.
    struct SaveSnapshot : ChatFileSettings {
        std::string path;
        std::vector<std::string> models;
        // Shared with the history's own record of the last save, so that a message unchanged
        // since then is not copied again.
        std::vector<std::shared_ptr<const SaveMessageSnapshot>> messages;
        // "_title.txt" of the chat folder; empty when the folder did not exist.
        std::string title_file_path;
        int64_t change_counter = 0;
        // The journal records the snapshot holds: a write of it is flushed to storage, and then
        // the journal goes unless a record was added since (ReleaseJournal, by the mark).
        int64_t journal_records = 0;
        uint64_t journal_mark = 0;
        // Order of creation across the process: a snapshot older than one already written for
        // the same path is never written.
        uint64_t sequence = 0;
    };
    struct ChatFolderMigrationResult {
        int32_t moved = 0;
        int32_t skipped = 0;
        int32_t failed = 0;
        std::vector<std::string> failed_paths;
    };

    // UI thread. An empty `path` means `file_path`; false when there is nothing worth saving.
    bool CreateSaveSnapshot(const std::string& path, const std::vector<std::string>& models, SaveSnapshot& out,
                            bool touch_updated_time);
    // Any thread: writes the conversation file crash-safely, then the chat folder's "_title.txt".
    // A snapshot older than the last one written for its path is skipped (true: the file already
    // holds newer content).
    static bool WriteSaveSnapshot(const SaveSnapshot& snapshot, bool durable);
    // Any thread, once the snapshot is written durably: removes the journal of its path when the
    // snapshot holds every record of it (none was appended since it was taken).
    static void ReleaseJournal(const SaveSnapshot& snapshot);
    // UI thread: takes back what ReleaseJournal did and clears `changed` only when the path and
    // change counter still match and no newer snapshot of the path was written.
    void CommitSaveSnapshot(const SaveSnapshot& snapshot);
    bool SaveToFile(const std::string& path, const std::vector<std::string>& models, bool durable,
                    bool touch_updated_time);
    bool SaveToFile(const std::string& path, const std::string& model, bool durable, bool touch_updated_time);
    // Forces a saved file and its folder entry to storage without writing it again; false when
    // the file is missing or the flush fails.
    static bool SyncSavedFile(const std::string& path);
    // All or nothing: on false the history is unchanged and `models` empty.
    bool LoadFromFile(const std::string& path, std::vector<std::string>& models);
    // Any thread, on a history no other thread uses: the load gives up (false) once `cancel`
    // (may be null) holds true.
    bool LoadFromFile(const std::string& path, std::vector<std::string>& models, const std::atomic<bool>* cancel,
                      ChatLoadReport* report = nullptr);
    bool LoadFromFile(const std::string& path, std::string& model);
    // Appends the last message (the user's, about to be sent) to the journal beside `file_path`
    // and flushes it to storage; `models` are the conversation's. False with a POSIX error
    // number when it may not be on disk.
    bool JournalLastMessage(const std::vector<std::string>& models, int& error);
    // Adds the journal's messages the loaded file lacks (LoadFromFile does this); their count.
    size_t ReplayJournal(std::vector<std::string>& models);
    // Folds every journal of `folder` into its conversation file (created when missing) with a
    // durable save; the paths of journals that could not be folded go to `failed`.
    static size_t FoldJournals(const std::string& folder, std::vector<std::string>& failed);
    // How many messages before the last one a save writes: the last message's place in the file.
    size_t WrittenBeforeLast() const;
    // A path below a chat's old folder in the legacy root, moved to the chat's current folder.
    static std::string RemapLegacyChatPath(const std::string& path);
    void SeedElisionCalibrationFromChatFolder();

    static std::string TitleFromUserText(const std::string& text);
    std::string GenerateTitle() const;
    std::string AttachmentFallbackTitle() const;
    bool IsProvisionalTitle(const std::string& candidate) const;
    std::string GetChatFolderTitle() const;

    // Moves "chat_" folders of the legacy root into the Chats root; run once at start-up.
    static ChatFolderMigrationResult MigrateLegacyChatFolders();

private:
    class FileMessageReader;
    // The entries of the message list kept after the last message stay where they stood when it
    // is removed: after the message before it, or before the first message.
    void KeepEntriesOfLastMessage();
    static MessagePtr MessageFromFile(const Poco::JSON::Object& file_message);
    // False for a message a save leaves out (an empty streaming placeholder, for instance).
    static bool IsWrittenToFile(const ChatMessage& message, const std::string& content);
    // What the last snapshot captured of each message, by the message's position: the message it
    // was captured from and the capture (null: the save left the message out). A message found
    // equal to its capture is shared, not copied (a long chat otherwise copies megabytes on every
    // autosave).
    struct SavedMessage {
        // Held, so that no message made later takes its place in memory unnoticed.
        MessagePtr message;
        std::shared_ptr<const SaveMessageSnapshot> captured;
    };
    std::vector<SavedMessage> saved_messages_;
    // What the file held beside each message that the program does not read, by the message it
    // was read with (held, so that no later message takes its address).
    struct KeptBeside {
        MessagePtr message;
        std::shared_ptr<const kept_file_text::Kept> kept;
    };
    std::unordered_map<const ChatMessage*, KeptBeside> kept_by_message_;
    // Messages below this position were captured and not changed since: their captures stand
    // without reading the messages again, so a snapshot of a long chat costs what changed, not
    // its length (as estimated_unchanged_below_ for the estimate).
    size_t saved_unchanged_below_ = 0;
};
