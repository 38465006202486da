// The Skill design session of one window and its Skill Draft Builder request.
#include "projects/skill_draft_controller.h"

#include <sstream>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Stringifier.h>

#include "app/base/utf8_scrub.h"
#include "conversation/chat_history.h"
#include "inference/chat_client.h"
#include "inference/completion_text.h"
#include "projects/skill_authoring.h"
#include "projects/skill_frontmatter.h"
#include "projects/skill_prompts.h"
#include "tools/core/tool_approval.h"
#include "app/base/ascii_trim.h"

namespace {

// Keeps one design session and turns it into a builder request. RouteTypedMessage recognizes the
// user's phrase, gathers the conversation into a brief and starts the request; the outcome returns
// through ConsumeAssistantComplete or ConsumeAssistantError, which act only while a build is in
// flight. A failed, rejected or stopped build leaves the session active for another try, while a
// saved SKILL.md, a cancel phrase or a chat switch ends it. The callbacks must be set before a
// build starts, because most of them are called without a test.
constexpr std::size_t kMaxErrorDetail = 240;

// The quoted phrase must stay one that VtSkillAuthoringInputRequestsDraft accepts. The text lacks
// "write the skill files", so a plain "ok" after it is not taken as a confirmation.
constexpr const char* kNotEnoughContext =
    "I am ready to help design this Skill, but I do not have enough design context yet. Tell me what you want it "
    "to do first. Once the design sounds right, say `draft this Skill`.";
constexpr const char* kWillDraft =
    "Great \xE2\x80\x94 I\xE2\x80\x99ll draft this Skill from our design conversation and choose the most practical "
    "implementation path.";
constexpr const char* kReadyToUse = "You can now ask me to use this Skill whenever you are ready, or open it from the "
                                    "Skills menu to review it. I will not run it until you ask.";

// String content is returned unchanged; other content becomes its JSON text. If it cannot be
// serialized the result is empty, so one odd message does not stop the brief.
std::string ContentText(const ChatMessage::Ptr& message)
{
    const Poco::Dynamic::Var content = message->get("content");
    if (content.isString())
        return content.extract<std::string>();
    std::ostringstream out;
    try {
        Poco::JSON::Stringifier::stringify(content, out);
    } catch (const Poco::Exception&) {
        return {};
    }
    return out.str();
}

// Adds a line feed only where one is missing; an empty text becomes a single line feed.
std::string WithFinalLineFeed(std::string text)
{
    if (text.empty() || text.back() != '\n')
        text += '\n';
    return text;
}

}  // namespace

std::string SkillDraftAbnormalEndText(bool stopped_by_repetition, const std::string& finish_reason)
{
    // Repetition is tested first, so it decides the text whatever the finish reason says.
    if (stopped_by_repetition)
        return "Stopped this reply: the model kept repeating the same text. The interrupted Skill draft was not "
               "saved.";
    switch (vt_completion::ClassifyFinishReason(finish_reason)) {
    case vt_completion::kStopNormal:
        return {};
    case vt_completion::kStopContentFilter:
        return "Stopped this reply: the provider's content filter ended it early. The interrupted Skill draft was "
               "not saved.";
    case vt_completion::kStopReplySize:
        return "Stopped this reply at " + std::string(vt_completion::kMaxReplyWords) +
               ", the most text this program keeps for one reply. The interrupted Skill draft was not saved.";
    // Any class not named above is treated as a cut-off reply, so a new class is reported as
    // unfinished and not as normal.
    default:
        return "Stopped this reply: the model reached its output limit before the Skill draft was finished. The "
               "interrupted Skill draft was not saved.";
    }
}

// The history is a function because the window's conversation can change; it is called anew in
// each method that needs it and may return null. The transcript, client and model are held by
// reference and must outlive the controller.
SkillDraftController::SkillDraftController(std::function<ChatHistory*()> history, Transcript& transcript,
                                           ChatClient& client, ModelAccess& model)
    : history_(std::move(history)), transcript_(transcript), client_(client), model_(model)
{
}

// Replaces the data of a session that is already running. The old helper path and brief are
// cleared so that they cannot be used with the new Skill.
void SkillDraftController::StartDesignSession(const std::string& skill_name, const std::string& skill_md_path)
{
    design_session_active_ = true;
    skill_name_ = skill_name;
    skill_md_path_ = skill_md_path;
    helper_path_.clear();
    design_brief_.clear();
    ChatHistory* history = history_();
    // The message count is the index the next message will get: with 6 messages present, the
    // design conversation starts at index 6.
    start_message_index_ = history != nullptr ? history->GetMessageCount() : 0;
}

bool SkillDraftController::IsDesignSessionForSkillPath(const std::string& path) const
{
    // The paths are compared as plain text, so another spelling of the same file does not match.
    return design_session_active_ && skill_md_path_ == path;
}

// The in-flight flag is left alone. A reply that arrives after this is still consumed, and
// HandleDraftBuilderComplete then drops it because no session is active.
void SkillDraftController::ClearDesignSession()
{
    design_session_active_ = false;
    skill_name_.clear();
    skill_md_path_.clear();
    helper_path_.clear();
    design_brief_.clear();
    start_message_index_ = 0;
}

bool SkillDraftController::CancelForChatSwitch()
{
    if (!design_session_active_)
        return false;
    ClearDesignSession();
    return true;
}

std::string SkillDraftController::BuildPendingSkillAuthoringContextBlock() const
{
    if (!design_session_active_)
        return {};
    return BuildSkillDesignSessionBlock(skill_name_, skill_md_path_);
}

std::string SkillDraftController::BuildPendingSkillDesignConversationBrief() const
{
    const ChatHistory* history = history_();
    if (!design_session_active_ || history == nullptr)
        return {};
    std::vector<SkillBriefMessage> messages;
    for (const auto& m : history->GetMessages()) {
        // Unusable messages become empty entries instead of being skipped, because
        // start_message_index_ counts positions in the full history. Skipping one before index 6
        // would make that index point one message too late.
        if (m.isNull() || !m->has("role") || !m->has("content"))
            messages.push_back({});
        else
            messages.push_back({m->getValue<std::string>("role"), ContentText(m)});
    }
    return BuildSkillDesignBrief(messages, start_message_index_);
}

// The helper path is derived here, before the request, because the builder input carries it and
// the completed helper is later written to it. It is empty when the SKILL.md path has no folder
// part.
void SkillDraftController::PrepareDraftFromDesignConversationBrief(const std::string& brief)
{
    if (!design_session_active_)
        return;
    design_brief_ = brief;
    helper_path_ = VtSkillPythonHelperPathFromContractPath(skill_md_path_);
}

bool SkillDraftController::RouteTypedMessage(const std::string& typed)
{
    if (!design_session_active_)
        return false;
    const std::string text = TrimAsciiWhitespace(typed);
    // Cancelling is tested before the history is fetched, so it works without a conversation. The
    // phrase is not added to the history.
    if (VtSkillAuthoringInputCancelsSetup(text)) {
        ClearDesignSession();
        transcript_.DisplaySystemMessage(
            "Skill design cancelled. The reserved starter SKILL.md file was left in place.");
        return true;
    }
    ChatHistory* history = history_();
    // The null test must come first, since the confirmation test reads the last assistant message.
    // An explicit request needs no earlier offer; a short yes does.
    if (history == nullptr || (!VtSkillAuthoringInputRequestsDraft(text) &&
                               !VtSkillAuthoringInputConfirmsDraftPrompt(text, history->GetLastAssistantMessage())))
        return false;
    // The brief is built before the typed message is added, which keeps the control phrase itself
    // out of it.
    const std::string brief = BuildPendingSkillDesignConversationBrief();
    transcript_.DisplayUserMessage(typed);
    history->AddUserMessage(typed, "", {});
    // The message still counts as handled, and the session stays active so the user can describe
    // the Skill and ask again.
    if (brief.empty()) {
        AnswerAsAssistant(kNotEnoughContext);
        return true;
    }
    PrepareDraftFromDesignConversationBrief(brief);
    AnswerAsAssistant(kWillDraft);
    BeginDraftBuildFromPendingDescription();
    return true;
}

// The text becomes part of the conversation history, unlike the system messages, which are only
// displayed.
void SkillDraftController::AnswerAsAssistant(const std::string& text)
{
    const std::string model = model_.GetConversationModelForSave();
    transcript_.DisplayAssistantMessage(text, model);
    ChatHistory* history = history_();
    if (history != nullptr) {
        history->AddAssistantMessage(text, model);
        if (!history->IsEmpty())
            transcript_.AutoSaveConversation();
    }
}

// Saves without adding the text to the history; a missing or empty conversation is not saved.
void SkillDraftController::SayAndSave(const std::string& text)
{
    transcript_.DisplaySystemMessage(text);
    const ChatHistory* history = history_();
    if (history != nullptr && !history->IsEmpty())
        transcript_.AutoSaveConversation();
}

void SkillDraftController::BeginDraftBuildFromPendingDescription()
{
    // These cases return without a message. The brief must have been set by
    // PrepareDraftFromDesignConversationBrief, and the in-flight test prevents a second request
    // beside a running one. The closing and busy callbacks are optional.
    if ((callbacks_.isClosing && callbacks_.isClosing()) || !design_session_active_ || skill_md_path_.empty() ||
        design_brief_.empty() || draft_build_in_flight_ || (callbacks_.isBusy && callbacks_.isBusy()))
        return;
    if (!model_.IsServerReady()) {
        transcript_.DisplaySystemMessage(
            "Skill drafting was skipped because the model server is not ready. The design session is still "
            "active; say `draft this Skill` again once the model is ready.");
        return;
    }
    const std::string model = model_.GetConversationModelForSave();
    if (model.empty()) {
        transcript_.DisplaySystemMessage("Skill drafting was skipped because no model is selected. Select a model, "
                                         "then say `draft this Skill` again.");
        return;
    }
    // The window's own check; when it refuses, it has said why and nothing is sent.
    if (!model_.RequestAllowed())
        return;
    const SkillPromptBuilderInput input {skill_name_, skill_md_path_, helper_path_, design_brief_};
    // A temporary history carries the builder prompt, so it does not enter the window's
    // conversation.
    ChatHistory request;
    request.AddUserMessage(BuildSkillDraftBuilderUserPrompt(input), "", {});
    const std::string body =
        request.BuildChatRequestJson(model, true, BuildSkillDraftBuilderSystemPrompt(input),
                                     model_.ConversationContextTokens(), "", false, true, false);

    callbacks_.dropBufferedReply();
    // Set before sending, so that a reply or error is claimed by the Consume methods as soon as it
    // can arrive.
    draft_build_in_flight_ = true;
    model_.InvalidateKvSlotOwner();
    const std::uint64_t id = callbacks_.nextRequestId();
    callbacks_.markStreaming();
    callbacks_.setStreamingState(true);
    transcript_.DisplaySystemMessage("Skill builder is drafting the initial Skill definition and deciding whether a "
                                     "reusable Python helper belongs with it.");
    // No completion can be expected after a failed start, so the flag and streaming state are
    // undone here. A flag left set would refuse later builds and claim the next ordinary reply as
    // a draft.
    if (!client_.SendMessage(model_.ResolveTargetForConversation(), body, id)) {
        draft_build_in_flight_ = false;
        callbacks_.setStreamingState(false);
        transcript_.DisplaySystemMessage("Failed to start Skill drafting. The design session is still active; say "
                                         "`draft this Skill` again and I will retry.");
    }
}

// False tells the caller that the reply belongs to an ordinary turn.
bool SkillDraftController::ConsumeAssistantComplete(const std::string& reply)
{
    if (!draft_build_in_flight_)
        return false;
    HandleDraftBuilderComplete(reply);
    return true;
}

bool SkillDraftController::ConsumeAssistantError(const std::string& message)
{
    if (!draft_build_in_flight_)
        return false;
    HandleDraftBuilderError(message);
    return true;
}

void SkillDraftController::EndBuild()
{
    draft_build_in_flight_ = false;
    client_.ResetStreamingState();
    callbacks_.dropBufferedReply();
    callbacks_.setStreamingState(false);
}

void SkillDraftController::HandleDraftBuilderComplete(const std::string& reply)
{
    // Runs before any early return, so the window leaves its streaming state even when the reply
    // is dropped.
    EndBuild();
    // The session may have been cleared while the request ran; then nothing is written.
    if (!design_session_active_ || skill_md_path_.empty())
        return;
    const VtSkillDraftBuilderPayload payload = VtParseSkillDraftBuilderPayload(reply);
    const bool declared = VtSkillMarkdownRequestsPythonHelper(payload.skill_md);
    const bool has_helper = !payload.python_helper.empty();
    // The contract and the reply must agree: a Python section without a helper body is refused,
    // and so is a helper without that section. Nothing has been written at this point.
    if (payload.malformed || !VtLooksLikeSkillMarkdown(payload.skill_md) || declared != has_helper ||
        (has_helper && helper_path_.empty())) {
        SayAndSave("The Skill builder did not return a complete, internally consistent Skill draft. The design "
                   "session is still active; refine it if needed, then say `draft this Skill` again.");
        return;
    }
    const std::string text = WithFinalLineFeed(
        VtEnsureSkillFrontmatter(payload.skill_md, VtSkillFolderNameFromContractPath(skill_md_path_)));
    // SKILL.md is written first. If that fails, the helper is not attempted and the session
    // remains active.
    if (!VtWriteUtf8TextFile(skill_md_path_, text)) {
        SayAndSave("The Skill draft was generated, but Vantorell could not save it to disk. The starter SKILL.md file "
                   "was left as-is.");
        return;
    }
    // Copies are needed because ClearDesignSession empties both members before the message is put
    // together.
    const std::string skill_md = skill_md_path_;
    const std::string helper = helper_path_;
    // A helper that cannot be saved does not undo the saved SKILL.md; the message below reports
    // the difference.
    const bool helper_written = has_helper && VtWriteUtf8TextFile(helper, WithFinalLineFeed(payload.python_helper));
    ClearDesignSession();
    // Called after both writes, so a refresh can find the new files.
    callbacks_.invalidateProjectContext();
    callbacks_.refreshProjectStrip();

    std::string message = "Skill definition drafted and saved:\n" + skill_md;
    if (helper_written)
        message += "\n\nThe Skill builder determined that reusable Python code would help here, so I created a "
                   "Python helper script in the Skill's scripts folder:\n" +
                   helper;
    else if (has_helper)
        message += "\n\nThe Skill builder drafted a Python helper for this Skill, but Vantorell could not save the "
                   "`.py` file. The SKILL.md draft was still saved, so review the Skill before trying to run it.";
    else
        message += "\n\nNo separate Python helper was created. This Skill draft relies on Vantorell's available tools "
                   "or approved command execution when it runs.";
    message += "\n\n";
    message += kReadyToUse;
    AnswerAsAssistant(message);
}

void SkillDraftController::HandleDraftBuilderError(const std::string& message)
{
    EndBuild();
    std::string text = "Skill drafting failed. The design session is still active; refine it if needed, then say "
                       "`draft this Skill` again.";
    const std::string detail = TrimAsciiWhitespace(message);
    // The cut length comes from CharBoundaryPrefix with a limit of 240, since a plain cut at byte
    // 240 could split a multi-byte UTF-8 character.
    if (!detail.empty())
        text += " " + detail.substr(0, vt_utf8::CharBoundaryPrefix(detail, kMaxErrorDetail));
    SayAndSave(text);
}

bool SkillDraftController::HandleStopGeneration()
{
    if (!draft_build_in_flight_)
        return false;
    callbacks_.dropBufferedReply();
    // The returned id is not needed; drawing it means the stopped request no longer has the latest
    // one.
    callbacks_.nextRequestId();
    client_.StopGeneration();
    // With the flag cleared, a late completion or error is no longer taken for a draft result.
    draft_build_in_flight_ = false;
    callbacks_.setStreamingState(false);
    transcript_.DisplaySystemMessage("Skill drafting stopped by user. The design session is still active. Say "
                                     "`draft this Skill` again when you are ready.");
    return true;
}
