// The per-window project commands: attach, switch, create, delete and clear the open chat's
// project, move saved chats between projects, and work inside the attached project (Sources
// files, workflows, its folders). GUI thread only; results go to the transcript, failures to
// message boxes, and every modal goes through the platform hooks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/themes.h"
#include "projects/project_manager.h"

class ChatHistory;
class ConversationController;
class ConversationRegistry;
class ProjectContextBuilder;
class wxColour;
class wxWindow;

// The transcript calls the project commands use (the window's ChatDisplay).
class ProjectTranscript {
public:
    virtual ~ProjectTranscript() = default;
    virtual void DisplaySystemMessage(const std::string& text) = 0;
    virtual void DisplaySystemNotice(const std::string& text) = 0;
    virtual void DisplayAssistantMessage(const std::string& speaker, const std::string& text,
                                         const wxColour& colour) = 0;
};

// The sidebar calls the project commands use (the window's ConversationSidebar).
class ProjectSidebar {
public:
    virtual ~ProjectSidebar() = default;
    virtual bool IsVisible() const = 0;
    virtual void Refresh(const std::string& currentPath) = 0;
    virtual void InvalidateMetadata(const std::vector<std::string>& paths) = 0;
};

class ProjectController {
public:
    struct Callbacks {
        std::function<bool()> isBusy;
        std::function<void()> refreshProjectStrip;
    };

    // Everything is borrowed from the window; `sidebar` and `registry` may be null.
    ProjectController(ChatHistory& history, ProjectTranscript& transcript,
                      std::function<ThemeData()> theme, ProjectContextBuilder& context,
                      ConversationController& conversations, ProjectSidebar* sidebar, ConversationRegistry* registry,
                      wxWindow* parent);
    ProjectController(const ProjectController&) = delete;
    ProjectController& operator=(const ProjectController&) = delete;

    void SetCallbacks(Callbacks callbacks);
    // The window opened another chat: projects are attached to that one from now on.
    void OnChatSwitched(ChatHistory& history) { history_ = &history; }

    // Attachment of the open chat.
    void AttachProjectToCurrentChat(const ProjectInfo& project, bool created);
    bool PromptCreateProject(ProjectInfo& project, wxWindow* parent);
    void NewProject();
    void AttachOrSwitchProject();
    void DeleteProjectViaPicker();
    void DeleteProjectByInfo(const ProjectInfo& project);
    void ClearProjectFromChat();
    void MoveChatsToProject(const std::vector<std::string>& paths, const std::string& projectId);

    // Work inside the attached project.
    void AddSourceFiles();
    void NewWorkflow(bool withScript);
    void OpenWorkflow();
    void OpenProjectFolder();
    void OpenProjectInstructions();
    void OpenSourcesFolder();
    void OpenWorkflowsFolder();
    void OpenProjectsRootFolder();

private:
    bool HasProject() const;
    bool Busy() const;
    void ClearChatProject();
    void RefreshStrip();
    void SaveOpenChatDurably();
    void RefreshSidebar(const std::vector<std::string>& invalidate, const std::string& current);
    // Reports a missing project; `toTranscript` also writes it as a system message.
    bool RequireProject(bool toTranscript);

    ChatHistory* history_;
    ProjectTranscript& transcript_;
    std::function<ThemeData()> theme_;
    ProjectContextBuilder& context_;
    ConversationController& conversations_;
    ProjectSidebar* sidebar_;
    ConversationRegistry* registry_;
    wxWindow* parent_;
    Callbacks cb_;
};
