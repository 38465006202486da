// The conversational design of a new Skill in one window: the session that keeps the model in
// design mode, the routing of the user's control phrases, and the separate Skill Draft Builder
// request whose reply becomes the Skill's SKILL.md and optional Python helper. GUI-free: the
// window reaches in through its request events and hands over a transcript, its model
// selection and eight callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "inference/inference_target.h"

class ChatClient;
class ChatHistory;

// The error text with which the window hands a draft reply that ended abnormally to
// `SkillDraftController::ConsumeAssistantError`; empty when the reply ended normally.
std::string SkillDraftAbnormalEndText(bool stopped_by_repetition, const std::string& finish_reason);

class SkillDraftController {
public:
    // The window's model selection, as the builder request needs it.
    class ModelAccess {
    public:
        virtual ~ModelAccess() = default;
        virtual bool IsServerReady() = 0;
        virtual std::string GetConversationModelForSave() = 0;
        virtual int32_t ConversationContextTokens() = 0;
        virtual void InvalidateKvSlotOwner() = 0;
        virtual InferenceTarget ResolveTargetForConversation() = 0;
        // The window's one check before any request; when it refuses it has told the user.
        virtual bool RequestAllowed() = 0;
    };

    // Where the controller's messages go (the window's transcript and its autosave).
    class Transcript {
    public:
        virtual ~Transcript() = default;
        virtual void DisplaySystemMessage(const std::string& text) = 0;
        virtual void DisplayUserMessage(const std::string& text) = 0;
        virtual void DisplayAssistantMessage(const std::string& text, const std::string& model) = 0;
        virtual void AutoSaveConversation() = 0;
    };

    struct Callbacks {
        std::function<bool()> isBusy;
        std::function<bool()> isClosing;
        std::function<std::uint64_t()> nextRequestId;
        std::function<void()> markStreaming;
        std::function<void(bool)> setStreamingState;
        std::function<void()> dropBufferedReply;
        std::function<void()> invalidateProjectContext;
        std::function<void()> refreshProjectStrip;
    };

    // `history` returns the window's current conversation.
    SkillDraftController(std::function<ChatHistory*()> history, Transcript& transcript, ChatClient& client,
                         ModelAccess& model);

    void SetCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }

    void StartDesignSession(const std::string& skill_name, const std::string& skill_md_path);
    bool HasActiveDesignSession() const { return design_session_active_; }
    bool IsDesignSessionForSkillPath(const std::string& path) const;
    void ClearDesignSession();
    // Ends a session silently; true when one was running.
    bool CancelForChatSwitch();

    std::string BuildPendingSkillAuthoringContextBlock() const;
    std::string BuildPendingSkillDesignConversationBrief() const;
    void PrepareDraftFromDesignConversationBrief(const std::string& brief);
    void BeginDraftBuildFromPendingDescription();

    // A typed message (without attachments) during a session: a cancel phrase, a draft request or
    // a short yes after the offer to draft is handled here and consumed (true); anything else
    // is an ordinary turn.
    bool RouteTypedMessage(const std::string& typed);

    bool ConsumeAssistantComplete(const std::string& reply);
    bool ConsumeAssistantError(const std::string& message);
    bool HandleStopGeneration();

    bool draft_build_in_flight() const { return draft_build_in_flight_; }
    const std::string& helper_path() const { return helper_path_; }

private:
    void HandleDraftBuilderComplete(const std::string& reply);
    void HandleDraftBuilderError(const std::string& message);
    void EndBuild();
    void SayAndSave(const std::string& text);
    void AnswerAsAssistant(const std::string& text);

    std::function<ChatHistory*()> history_;
    Transcript& transcript_;
    ChatClient& client_;
    ModelAccess& model_;
    Callbacks callbacks_;

    bool design_session_active_ = false;
    std::string skill_name_;
    std::string skill_md_path_;
    std::string helper_path_;
    std::string design_brief_;
    std::size_t start_message_index_ = 0;
    bool draft_build_in_flight_ = false;
};
