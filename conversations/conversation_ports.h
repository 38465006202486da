// What the conversation controller needs of the window's other parts, as narrow interfaces: the
// window's real sidebar, model binding, server slot service and attachments implement them
// (conversations/gui/window_ports.h); tests put recording fakes in their place.
#pragma once

#include <string>
#include <vector>

// The conversation list beside the transcript.
class ConversationListPort {
public:
    virtual ~ConversationListPort() = default;
    virtual bool IsShown() const = 0;
    // Brings the list up to date with the folder and marks `currentPath` as the open chat.
    virtual void Refresh(const std::string& currentPath) = 0;
    // Forgets what the list remembers of these files (they changed in place).
    virtual void InvalidateMetadata(const std::vector<std::string>&) {}
    virtual void ClearSelection() {}
};

// The window's model selection and its readiness dot.
class ConversationModelPort {
public:
    virtual ~ConversationModelPort() = default;
    // The model text and the selection key stored with the conversation.
    virtual std::string ModelForSave() const = 0;
    virtual std::string SelectionKeyForSave() const = 0;
    // A chat that names no model takes the window's current one.
    virtual void AdoptActiveTarget() = 0;
    virtual bool IsServerReady() const = 0;
    // Prefers the model a loaded chat was saved with; true when it matched a model on offer.
    virtual bool SetPreferredSavedModel(const std::string& model, const std::string& selectionKey) = 0;
    // The preferred model is the one the window currently runs.
    virtual bool IsConversationTargetActive() const = 0;
    virtual void ClearPendingLocalModel() = 0;
    // A saved model that matched nothing; true when the chat now waits for the user to pick a
    // model, false when it keeps running on the current local model.
    virtual bool HandleUnresolvedSavedModel(const std::string& model) = 0;
    virtual void UpdateModelLabel() = 0;
    // The name a reply of `model` is shown under, as the window names its live replies; empty
    // when the window knows none better than the one read with the chat.
    virtual std::string SpeakerName(const std::string& model) const
    {
        (void)model;
        return {};
    }
    // Sets and repaints the readiness dot (when the window has one).
    virtual void ShowReady(bool ready) = 0;
};

// The local server's per-conversation cache slots.
class ConversationSlotPort {
public:
    virtual ~ConversationSlotPort() = default;
    virtual void SaveSlotFor(const std::string& conversationPath) = 0;
    virtual void RestoreSlotFor(const std::string& conversationPath) = 0;
};

// The composer's pending attachments.
class ConversationAttachmentsPort {
public:
    virtual ~ConversationAttachmentsPort() = default;
    virtual void Clear() = 0;
};
