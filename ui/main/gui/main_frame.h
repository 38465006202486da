// The main window: one complete chat window (top bar, sidebar, transcript with its rail, activity
// strip, composer) with its own conversation, transcript and controllers, sharing the
// application's settings, model service and conversation registry. One class over several source
// files, one concern each: construction (main_frame.cpp), layout, event wiring, composer sizing,
// new chat and closing, menus and keys, and the handlers the turn flow and model binding fill.
#pragma once

#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_controller.h"
#include "agent/agent_events.h"
#include "agent/tool_call_stream_detector.h"
#include "app/base/themes.h"
#include "conversation/chat_history.h"
#include "conversation/reply_journal.h"
#include "conversation/request_warmup.h"
#include "inference/inference_target.h"
#include "app/base/ui_event_post.h"
#include "inference/worker_event.h"
#include "app/base/worker_requests.h"
#include "stats/context_hud_model.h"
#include "stats/context_meter.h"
#include "conversation/records/turn_stats.h"
#include "tools/core/conversation_cwd.h"
#include "ui/main/gui/ui_builder.h"

#include <wx/image.h>

#include <map>

class ActivityStrip;
class AttachmentManager;
class DropImportController;
struct PendingAttachment;
struct BuiltRequest;
struct ProtocolDetectionResult;
class AsciiAnimation;
class AgentTraceLog;
class BenchController;
class AppServices;
class AppState;
class ChatClient;
class SkillDraftController;
struct SkillCommandContext;
struct SkillDesignPorts;
class ChatDisplay;
class ChatDisplayCtrl;
class ChatHistory;
class ChatInputCtrl;
class ContextHud;
class ProjectContextBuilder;
class ProjectController;
class ProjectSidebar;
class ProjectStatusStrip;
class ProjectTranscript;
struct ProjectMenuItem;
class wxSizer;
class ConversationController;
class ConversationSidebar;
class ModelService;
class ModelSwitcher;
class CmdExecutor;
class GrepExecutor;
class PythonSessionManager;
struct WindowToolExecutors;
class ToolResultController;
class ToolResultView;
class ToolWorkerExecutor;
class WaitExecutor;
class StatusDot;
class VtFollowClip;
class VtScrollRail;
class wxBoxSizer;
class wxButton;
class wxPanel;
class wxStaticText;
class wxMenu;
class wxMenuBar;
class wxSizeEvent;
class wxWrapSizer;

// Window-wide timer ids.
enum MyFrameTimerId {
    kAnimationTimerId = 7999,
    kFlushTimerId = 8000,
    kReminderTimerId = 8001,
    kPySessionReapTimerId = 8002,
    kProtocolWaitTimerId = 8003,
    kRetryTimerId = 8004,
};

class MyFrame : public wxFrame, public AgentEventSink {
public:
    MyFrame();
    ~MyFrame() override;

    // Shown where it was placed, also under a window manager that honours a program's position.
    bool Show(bool show = true) override;

    // The window's least size: every control of its bars and composer stays whole down to it.
    static constexpr int kLeastWidth = 640;
    static constexpr int kLeastHeight = 480;
    // The width the main column keeps before the sidebar gives way.
    static constexpr int kMainColumnRoom = 420;
    // How long a new window waits for the window manager to give it the size it asked for.
    static constexpr int kSizeWaitMs = 2000;
    // How far right of and below its opener a new window opens.
    static constexpr int kCascadeStep = 48;

    // ----- agent observer (filled by the turn flow) -----
    void OnAgentEvent(const AgentEvent& event) override;
    void OnAgentLoopBegin() override {}
    void OnAgentIterationBegin() override;
    void OnAgentToolBlock(const ToolBlock& block, bool startExpanded) override;
    void OnAgentApprovalRequired(const ToolBlock& block) override;
    void OnAgentTurnComplete(const std::string& text) override;
    void OnAgentLoopEnd(AgentEndReason reason, const std::string& text) override;

    // ----- the application's windows: Quit and a forced exit walk them -----
    // Closes the window with its chat saved before this returns (Quit closes the windows one
    // after another and stops at one that stays open); true when it closed.
    bool CloseNow();
    // True once the window has begun to close (its chat saved, its turn stopped).
    bool IsClosing() const { return closing; }
    // The recovery copy of this window's unsaved conversation, taken now and written by the
    // returned work; empty when the window is closing or nothing is unsaved.
    std::function<bool()> PrepareForcedExitCopy();

    // ----- replaceable hooks, set by tests -----
    // The clock of pasted-text file names; replaceable so tests fix it.
    static std::function<std::time_t()> pasteClockHook;
    // The current time of the session-context header; replaceable so tests fix the clock.
    static std::function<std::time_t()> clockHook;
    // Result of the connection-setup dialog: 0 cancelled, 1 saved without a model, 2 saved with
    // `model` chosen. Replaceable so tests script the dialog.
    static std::function<int(MyFrame&, const std::string& provider, const std::string& query, std::string& model)>
        connectionSetupHook;
    // Tests observe the window's handlers: each reports its own name here when set.
    static std::function<void(const std::string&)> handlerProbe;
    // Opens the documentation page; replaceable so tests never start a browser.
    static std::function<void(const std::string&)> browserHook;
    // Builds another window; replaceable so tests can make construction fail.
    static std::function<MyFrame*()> frameFactory;

private:
    // Tests reach the window's private members through this accessor (tests/support) only.
    friend struct MyFrameTestAccess;

    // ----- busy test -----
    // Busy while a turn streams or awaits approval, a benchmark runs, the conversation is being
    // saved before leaving, or the agent loop is active.
    bool IsBusy() const;
    // 0 not busy, 1 busy on the local server, 2 busy on a remote target.
    int BusyKind() const;

    // ----- composer sizing -----
    void OnUserInputChanged(wxCommandEvent& event);
    void ApplyInputHeightOverride(int height);
    void ApplyInputDragHeight(int requested);
    void LayoutInputAreaOnly();
    void BindInputResizeHandle();
    void RestoreComposerFocusDeferred();
    // Runs OnUserInputChanged with a synthetic text event of the composer.
    void NotifyComposerChanged();

    // ----- new chat, new window, closing -----
    void OnNewChat(wxCommandEvent& event);
    void OpenNewWindow();
    // The user's close of a window whose chat needs saving hides the window at once and closes it
    // once the background writer has saved the chat (every other window goes on meanwhile); a
    // chat that could not be saved brings the window back with the questions of a failed save.
    void OnClose(wxCloseEvent& event);
    // True while the window is hidden, its close waiting for the save of its chat.
    bool IsClosingInBackground() const { return closeState.inBackground; }

    // ----- menus, keys, toggles -----
    void BuildMacMenuBar();
    void ShowFocusOnFlatButtons(wxWindow* root);
    void ShowFocusOnModelPill();
    void AttachMenuBarWhenSized(wxSizeEvent& event);
    // Attaches the menu bar, settles the window's place and runs the start-up step once the
    // window has the size it asked for (with `anySize`, the size it has).
    void FinishPlacement(bool anySize);
    void KeepInWorkArea();
    // A window opened from another goes a step off it, wholly in the work area, at its real size.
    void CascadeFromOpener();
    void OnCharHook(wxKeyEvent& event);
    // Runs the window-wide menu command whose shortcut is `key` with `modifiers` (wxMOD_*),
    // whichever control has the focus (a control that takes every key would keep it from the
    // menu); the Edit menu's keys stay with the focused control.
    bool RunMenuShortcut(int key, int modifiers);
    void OnToggleAgentMode(wxCommandEvent& event);
    void OnToggleSidebar(wxCommandEvent& event);
    void OnFrameActivate(wxActivateEvent& event);
    // Tooltips taken away while a dialog, a menu or another window is in front (see OnFrameActivate).
    void HideTooltipsUnderPointer();
    void RestoreHiddenTooltips();
    void BindIconHover(wxButton* button, vt::Rgb ThemeData::* role, bool withColour);
    void UpdateStripEjectIcon();

    // ----- handlers the turn flow, model binding and later features fill -----
    void OnSendMessage(wxCommandEvent& event);
    void OnStopGeneration(wxCommandEvent& event);
    void OnAnimationTimer(wxTimerEvent& event);
    void OnPySessionReapTimer(wxTimerEvent& event);
    void OnAssistantDeltaFlushTimer(wxTimerEvent& event);
    void OnReminderTimer(wxTimerEvent& event);
    void OnPendingSendProtocolTimeout(wxTimerEvent& event);
    void OnAgentRetryTimer(wxTimerEvent& event);
    void OnAttachImage(wxCommandEvent& event);
    void OnOpenSettings(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnAssistantDelta(vt::WorkerEvent& event);
    void OnAssistantComplete(vt::WorkerEvent& event);
    void OnAssistantError(vt::WorkerEvent& event);
    void OnModelServiceStateChanged(vt::WorkerEvent& event);
    // True while the local server of this window's target is starting (not after it was ready).
    bool ModelMayStillBeLoading() const;
    void OnServerReady(vt::WorkerEvent& event);
    void OnServerError(vt::WorkerEvent& event);
    void OnIconizeFrame(wxIconizeEvent& event);
    // A live output line of a running command, shown in the activity strip.
    void OnCommandOutput(vt::WorkerEvent& event);
    // Pre-warms the stable start of the agent prompt for a new, empty chat; false when not started.
    bool TryPromptPrewarm(const std::string& reason);
    void ToggleContextHud();
    void RefreshContextMeter();
    void RefreshThinkingSelector(wxUpdateUIEvent& event);
    void ApplyThemeToUI();
    // Redraws the open chat from its history (a new theme, font size or width).
    void RedrawOpenChat();
    // Shows the streamed text not shown yet, at most `limit` bytes of it (the rest stays for the
    // next tick of the flush timer).
    void FlushPendingAssistantDelta(size_t limit = std::string::npos);
    // Drops buffered text that must not be shown (its request ended, the window closes, or a
    // Skill draft takes the reply).
    void DropUnshownReplyText();
    // Shows at most `limit` bytes of the buffered text from byte `from` on, ending on a character;
    // the bytes shown. The caller takes them off the buffer's front (once for many pieces: a long
    // backlog moved up after every piece cost a copy of all of it per piece).
    size_t ShowBufferedReplyPiece(size_t from, size_t limit);
    // After pieces were shown: the next slice (or the finished reply) follows as soon as the
    // events waiting meanwhile have run.
    void ContinueReplyFlush();
    // One turn's share of the buffered reply: the transcript's oldest text cut when due, or
    // pieces of the reply shown until the turn's budget is spent, laid out together.
    void FlushReplyTurn();
    // ----- the streamed reply's journal (main_frame_reply_journal.cpp) -----
    // Journals text shown into the reply of the current request (the first piece starts it).
    void JournalReplyPiece(std::string_view text);
    // The reply ended: `notice` (may be empty) says how it ended early and is kept with it; a
    // reply with text has its journal wait for the save that holds it, one without loses it.
    void EndReplyJournal(const std::string& notice);
    void SetPendingSendUi(bool pending);
    // ----- settings, about and update (main_frame_settings*.cpp) -----
    // Saves, closes the other windows and hands the downloaded installer to the launcher.
    void InstallUpdateAndQuit(const std::wstring& installerPath);
    // Why an update must not be installed now (this or another window is busy); empty when it may.
    std::string InstallBlockerText() const;

    // ----- model binding: readiness, queued sends, protocol, thinking (main_frame_model*.cpp) -----
    // The send path's model check for a message (empty or not): true when the conversation's
    // model is ready and the message may go now; otherwise the message was queued for a model
    // load or refused with a message, and stays in the composer.
    bool PrepareModelForSend(bool hasMessage);
    // Queues the composer's message for the local model `path` and starts loading it.
    void QueueSendForModel(const std::string& path);
    // Queues the composer's message for a load that already runs.
    void JoinRunningLoad(const std::string& path);
    void ClearPendingSend();
    void FlushPendingSend();
    // The one check before every request the window starts: a conversation on the local server
    // sends only while its own model is loaded and ready. Refused: false, and unless `quiet`
    // a system message says so.
    bool ConversationModelAllowsRequest(bool quiet);
    // The tool-protocol probe's answer for this window.
    void OnToolProtocolDetected(const ProtocolDetectionResult& result);
    // Starts the tool-protocol probe of the loaded local model (or answers it from what is known).
    void StartToolProtocolProbe(bool usesJinja, uint32_t generation);
    // The probe waits while the window works: it runs once the window is idle again.
    void RunDeferredToolProtocolProbe();
    void UpdateProtocolChip(ToolProtocol protocol);
    void ResetContextEstimate();
    void BuildThinkingMenu(wxMenu& menu);
    void SetConversationThinking(int32_t setting);
    void RefreshThinkingSelector();
    void ShowThinkingMenu();
    // The model picker's "Thinking (<mode>)" item with the thinking menu as its sub-menu.
    void AppendThinkingItem(wxMenu& menu);
    bool ModelRequiresReasoning() const;
    void SchedulePromptPrewarm(const std::string& reason);
    // A long chat's next request is built ahead on a worker (main_frame_request_warmup.cpp), so
    // that sending in it does not walk its whole history in the window.
    void StartRequestWarmup();
    // The steps of a warm-up (main_frame_request_warmup.cpp): the next slice of a long newest
    // message's copy, and the build on a worker.
    void CopyNewestSlice(std::shared_ptr<ChatHistory> copy, RequestShape shape, std::shared_ptr<void> state);
    void NextCopySlice(std::shared_ptr<ChatHistory> copy, RequestShape shape, std::shared_ptr<void> state);
    void RunRequestWarmup(std::shared_ptr<ChatHistory> copy, RequestShape shape);
    void OnRequestWarmed(std::shared_ptr<RequestWarmup> warmup);
    // True when a Send now should wait for the request being built ahead, which it then takes over.
    bool SendWaitsForRequestAhead();
    void RebuildAttachmentChips();
    // Tab and Shift+Tab through the chip row, which lies between the agent button and the
    // composer: true when the key moved the focus.
    bool MoveFocusThroughChips(const wxKeyEvent& event);
    bool TryPasteImageFromClipboard();
    bool TryPasteLargeTextFromClipboard();
    void ClosePythonSessionFor(const std::string& workspaceDir);
    void RefreshProjectStrip();
    void ShowSidebarChatContextMenu(const std::vector<std::string>& paths, wxWindow* anchor,
                                    const wxPoint& at = wxDefaultPosition);
    void ShowSidebarProjectHeaderContextMenu(const std::string& projectId, wxWindow* anchor);
    void OnStripEject();
    // Projects and skills menu commands (ids 8099 to 8116).
    void OnProjectNew(wxCommandEvent& event);
    void OnProjectAttach(wxCommandEvent& event);
    void OnProjectOpenFolder(wxCommandEvent& event);
    void OnProjectsOpenRootFolder(wxCommandEvent& event);
    void OnProjectOpenInstructions(wxCommandEvent& event);
    void OnProjectAddSources(wxCommandEvent& event);
    void OnProjectOpenSourcesFolder(wxCommandEvent& event);
    void OnProjectNewWorkflow(wxCommandEvent& event);
    void OnProjectNewWorkflowWithScript(wxCommandEvent& event);
    void OnProjectOpenWorkflow(wxCommandEvent& event);
    void OnProjectOpenWorkflowsFolder(wxCommandEvent& event);
    void OnSkillNew(wxCommandEvent& event);
    void OnSkillImport(wxCommandEvent& event);
    void OnSkillExport(wxCommandEvent& event);
    void OnSkillOpen(wxCommandEvent& event);
    void OnSkillOpenFolder(wxCommandEvent& event);
    void OnProjectClear(wxCommandEvent& event);
    void OnProjectDelete(wxCommandEvent& event);
    // The project strip's menus, opened under `anchor` (main_frame_projects.cpp).
    void ShowProjectPopupMenu(wxWindow* anchor);
    void ShowSkillPopupMenu(wxWindow* anchor);
    // The Skills, notes and project block of every system prompt.
    std::string ProjectContextBlock();

    // ----- Skills commands and the Skill design session (main_frame_skills.cpp) -----
    // The window's Skill design session, made on first use.
    SkillDraftController& SkillDesign();
    bool SkillDesignActive() const;
    bool SkillDraftInFlight() const;
    // "New Skill...": asks for a name, creates the Skill and starts designing it in this chat.
    void CreateSkillFromMenu();
    void RunSkillCommand(void (*command)(const SkillCommandContext&));
    // The Skills list of the system prompt must be rebuilt (connected to the project context).
    void InvalidateProjectContext();

    // ----- attachments: intake, chips, viewer, send (main_frame_attachments*.cpp) -----
    void InitializeAttachments();
    bool AttachImageFromFile(const std::string& path);
    bool AttachTextFile(const std::string& path);
    // Sorts one dropped or picked path to its handler: 1 taken, 0 failed, -1 unsupported.
    int DispatchAttachmentPath(const std::string& path, bool fromDrop);
    // Takes files dropped anywhere on the window to DispatchAttachmentPath (main_frame_attachments.cpp).
    class ImageDropTarget;
    // Gives the conversation a file path and a chat folder; false when the folder cannot be made.
    bool EnsureConversationChatFolder();
    bool HasPendingAttachments() const;
    // Send time: saves pending images, shows the bubble, bakes the blocks in front of `text`
    // and answers the records for the stored message.
    std::string PrepareAttachmentsForSend(const std::string& text, std::vector<AttachmentInfo>& infos);
    // The turn's request for `target` with the pending images in it; a notice names the images
    // that could not be saved and went from their pending data.
    BuiltRequest BuildTurnRequest(const RequestShape& shape, const InferenceTarget& target);
    void OpenPendingImageViewer(size_t index);
    wxImage GetChipThumbnail(const PendingAttachment& attachment);
    static std::string ChipThumbKey(const PendingAttachment& attachment);
    static wxImage DecodePendingImage(const PendingAttachment& attachment);
    // The decoded image scaled to fit the thumbnail size (no cache); empty when it does not decode.
    static wxImage MakeChipThumbnail(const PendingAttachment& attachment);

    // ----- chat turn: Send, typed commands and Stop (main_frame_send.cpp) -----
    bool TryHandlePendingApprovalInput(const std::string& text);
    bool TryHandleSpecialInputRouting(const std::string& text, bool hasAttachments);
    void HandleSlashCommand(const std::string& tool, const std::string& args);
    void HandleSlashCd(const std::string& args);
    void HandleBenchCommand(const std::string& args);
    // Empties the composer and lets its height and the context meter follow.
    void ClearComposer();
    static std::string WxToUtf8(const wxString& text);

    // ----- chat turn: the user turn and its request (main_frame_turn.cpp) -----
    void DispatchUserTurn(const std::string& text);
    void PrepareAndRecordUserTurn(std::string text, bool hasAttachments);
    void StartAssistantResponseForPreparedTurn();
    // ----- a request refused as longer than the context (main_frame_context_fit.cpp) -----
    // Learns from the refusal's count; true when the turn was sent again with more left out.
    // Rewords `message` when nothing older than the newest turn was sent.
    bool HandleContextRefusal(std::string& message, bool agentActive);
    // After a refusal that was shown: the meter shows the count the server named.
    void AnchorMeterAtRefusedCount(const std::string& message);
    // What the next request of this chat is built with, for `target`, and an agent turn's tool
    // protocol.
    RequestShape NextRequestShape(const InferenceTarget& target, ToolProtocol* protocol = nullptr);
    // Gives `history` the settings of a request to `target`: its reasoning dialect, its API and the
    // folder old tool results are spooled to.
    void SetRequestTarget(ChatHistory& history, const InferenceTarget& target);
    std::string BuildSessionContextHeader(bool attachmentsOnly);
    std::string BuildNormalSystemPrompt();

    // ----- chat turn: the reply (main_frame_reply.cpp) -----
    void DisplayNewAgentVisibleProse();
    void LogTurnStats();
    void HandleGeneratedImages(std::vector<std::string> images);

    // ----- chat turn: agent observer, approvals, wiring (main_frame_agent.cpp) -----
    void SetStreamingState(bool on);
    void SetApprovalState(bool pending);
    void HandleApprovalCommand(bool approve, bool always);
    void AppendAgentTraceEvent(const AgentEvent& event);
    // Makes the trace folder, advances the trace file counter and answers the next trace path.
    std::string NewAgentTracePath();
    void RunAnswerReceiptCheck();
    ToolContext BuildToolContext();
    std::string BuildAgentSystemPrompt(bool allowPlaceholder);
    std::string ResolveCurrentCwd();
    // The conversation controller's hooks: another conversation is open; a chat switch drops the
    // queued send (the text stays in the composer).
    void OnConversationChanged();
    void CancelQueuedSendForChatSwitch();

    // ----- context usage and statistics logs (main_frame_context.cpp) -----
    // Appends the last built request's row to the chat's ctx_calibration.tsv.
    void LogContextCalibration(int64_t reportedPromptTokens);
    // Runs `append` with the open chat's folder on the chat's background writer, when the chat
    // has a path and its folder exists by then.
    void AppendChatLogRow(std::function<void(const std::string& folder)> append);
    // The chat folder of the conversation file when it exists on disk; empty otherwise. Any thread.
    static std::string ExistingChatFolderOf(const std::string& conversationPath);
    // Reload the latest reply, the reply list and the last request from the open chat's logs.
    void RestoreTurnStatsFromLog();
    void RestoreRequestBreakdownFromLog();
    // The open chat's folder when it exists on disk; empty otherwise.
    std::string ExistingChatFolder() const;
    // The meter: usage of the next request, the estimate behind it, the label's last texts.
    int32_t ContextWindowTokens() const;
    context_meter::ContextUsage ComputeContextUsage() const;
    int64_t FallbackContextEstimate(const ChatHistory& history, int32_t windowTokens, bool* elided) const;
    void InvalidateContextAnchor(bool keepStatistics);
    wxString BuildContextMeterTooltip() const;
    // The HUD: its inputs from the window's state, the log action, and the open popup.
    HudInputs BuildHudInputs() const;
    void UpdateContextHud();
    std::function<void()> MakeOpenLogAction() const;
    void CloseContextHud();
    // The open HUD follows the window: moved, resized, activated, minimised and
    // restored (main_frame_context_hud.cpp).
    void BindContextHudFollow();
    // Code boxes are drawn again for the columns that fit once a resize settles.
    void BindCodeBoxRefit();
    void RefitCodeBoxes();
    void FollowContextHudLater();
    void OnContextHudFrameActivate(bool active);
    void OnContextHudIconize(bool iconized);
    // The connection-setup callback of every tool context.
    std::string RunConnectionSetup(const std::string& provider, const std::string& modelQuery);
    // The AI provider list (File menu) and the provider editor of the connection setup
    // (main_frame_providers.cpp); the latter answers as connectionSetupHook does.
    void OnOpenProviders(wxCommandEvent& event);
    void AddProviderFromPicker();
    void DownloadModelsFromPicker();
    // Both connection stores may be saved (the user was asked where they could not).
    bool ProviderStoresWritable();
    int ShowConnectionSetup(const std::string& provider, const std::string& query, std::string& model);

    // ----- construction and wiring -----
    void InitializeCoreServices();
    void BindMenuCommands();
    void BuildMainLayout();
    void InitializeChatDisplayAndDropImports();
    void CreateControllersAndCallbacks();
    void CreatePythonSessions();
    AgentExecutors CreateToolExecutors();
    // The Python runner, the Python sessions and the web fetch (main_frame_tool_executors.cpp).
    void AddPythonAndWebExecutors(AgentExecutors& executors);
    void RouteToolResults();
    // Puts `next` in place of the open chat and tells each part that works on the open chat;
    // hands back the chat it replaced.
    std::unique_ptr<ChatHistory> SwitchChat(std::unique_ptr<ChatHistory> next);
    void BindFrameEvents();
    void InstallInputIntegrations();
    void FinishStartup();
    void RunDeferredStartup();
    // Logs the window's first paint, the moment a user first sees it, once.
    void OnFirstPaint(wxPaintEvent& event);
    void CreateProjectContext();
    void BuildProjectStrip(wxSizer* root);
    void CreateProjectController();
    void ShowStripMenu(wxWindow* anchor, const std::vector<ProjectMenuItem>& items);

    // ----- layout, events and the Edit menu (main_frame_layout.cpp, _events.cpp, _menus.cpp) -----
    void AddAgentButton();
    void BindPillAndSelector();
    wxColour HoverColour() const;
    void Probe(const char* handler);
    void ComposerPlainPaste();
    void OnEditCommand(wxCommandEvent& event);

    // ----- chat turn: the agent's wiring and typed commands (main_frame_agent.cpp, _send.cpp) -----
    void WireAgentCallbacks();
    void RunTypedCommand(int kind, const std::string& args, const std::string& tool);
    void ShowFireworks();
    void ApplyAgentStepsCommand(const std::string& args);
    void ApplyThinkCommand(const std::string& args);

    // ----- the window's state: one part per concern, each kept by the source file that serves it -----

    // Where a new window goes and its menu bar, until the window has its real size
    // (main_frame_menus.cpp).
    struct PlacementState {
        // Built with the window, attached once the window has its real size (see the handler).
        wxMenuBar* pendingMenuBar = nullptr;
        // Where the window this one was opened from stands with its frame: the new window
        // cascades from it once it has its real size, since a manager places a window as it maps
        // it.
        wxRect opener;
        // The start-up step waits for the window's real size (see FinishStartup).
        bool startupWaitsForSize = false;
        // The size the window asked for when first shown, and how long it waits for it.
        wxSize askedSize = wxDefaultSize;
        wxTimer sizeWait;
        // Tooltips taken away while another window is in front (see OnFrameActivate).
        std::vector<std::pair<wxWeakRef<wxWindow>, wxString>> hiddenTooltips;
    };

    // The composer's height: a drag of its handle and the height it keeps (main_frame_composer.cpp).
    struct ComposerSizingState {
        bool inputDragging = false;
        int dragStartScreenY = 0;
        int dragStartHeight = 0;
        int dragStartNatural = 0;
        int inputHeightOverride = 0;
        // A height restored from the settings is kept until the composer first becomes multi-line.
        bool restoredHeightPending = false;
    };

    // The turn in flight: its request, its state and what its stream has shown
    // (main_frame_turn.cpp).
    class ChatTurn {
    public:
        // The request whose events the window takes; any other request's events are stale.
        uint64_t RequestId() const;
        bool IsCurrent(uint64_t requestId) const;
        // A new request id: from now on only that request's events are taken, so the events of
        // the request before it (a stopped one) are dropped.
        uint64_t NextRequestId();
        // A user's turn starts streaming under a new request id.
        void BeginTurn();

        // Streaming or awaiting approval: the window is busy with the turn.
        bool IsActive() const;
        bool AwaitsApproval() const;
        void Stream();
        // Streaming, unless the turn was already streaming or awaiting approval.
        void StreamIfIdle();
        void AwaitApproval();
        void End();

        // The reply's stream starts over: nothing of it is held or shown.
        void ResetStream();
        // An agent turn's streamed text goes through the tool-call detector, which releases the
        // prose that is surely no tool call.
        void Feed(const std::string& text);
        // The prose released since it was last shown, and its being shown.
        const std::string& NewProse() const;
        void MarkProseShown();
        bool AnyProseShown() const;
        // The detector saw the start of a tool call: what follows is no prose.
        bool ToolCallLatched() const;
        // Text the detector holds back (it may begin a tool call), and whether it is prose that
        // may be shown once the reply has ended.
        const std::string& HeldText() const;
        bool HoldsShowableProse() const;

        // The agent loop whose transient retry waits for the retry timer.
        void NoteRetry(uint64_t loopGeneration);
        uint64_t RetryGeneration() const;
        // True the first time the turn of `messageCount` messages (without the reply's
        // placeholder) is sent again after a context refusal: each turn is sent again once.
        bool ResendOnce(size_t messageCount);

    private:
        friend struct MyFrameTestAccess;
        uint64_t currentRequestId = 0;
        int32_t turnState = 0;  // 0 idle, 1 streaming, 2 awaiting approval
        ToolCallStreamDetector streamDetector;
        int64_t visibleProseCount = 0;
        int64_t retryGeneration = 0;
        size_t contextResendAt = 0;
    };

    // The streamed reply on its way into the transcript (main_frame_reply_flush.cpp).
    class ReplyFlush {
    public:
        // Takes a streamed piece of request `requestId` into the buffer, cut where the reply would
        // pass the worker's reply cap; false when nothing of it was taken.
        bool Take(uint64_t requestId, std::string text);
        // The buffered text is of request `requestId`.
        bool IsFor(uint64_t requestId) const;
        bool HasPending() const;
        size_t PendingSize() const;
        // The buffered text from byte `from` on (empty past its end).
        std::string_view PendingFrom(size_t from) const;
        // The first `count` bytes were shown.
        void DropShown(size_t count);
        // The buffered text goes unshown; a new request's also forgets whose it was.
        void DropPending();
        void Restart();

        // A reply that finished while its text was still being shown completes once the rest is.
        void DeferCompletion(std::unique_ptr<vt::WorkerEvent> event, std::unique_ptr<wxClientData> payload);
        bool CompletionDeferred() const;
        // The held completion, with its payload, once all text was shown; empty before.
        std::unique_ptr<vt::WorkerEvent> TakeDeferredCompletion();
        // Text or a held completion is left for the flush timer.
        bool HasWork() const;

        // A due cut of the reply's oldest text (`cutAwaitsLayout`) still waits for the layout.
        bool CutWaits(bool cutAwaitsLayout, std::chrono::steady_clock::time_point now);
        // Pieces have waited long enough behind the flush for it to let them in now.
        bool LetPiecesIn(std::chrono::steady_clock::time_point now);
        // How long one turn writes pieces of the reply.
        std::chrono::microseconds WriteBudget() const;

    private:
        friend struct MyFrameTestAccess;
        std::string pendingReplyText;
        uint64_t pendingReplyRequestId = 0;
        // Bytes of streamed text taken for the request `replyTakenRequestId`: no more than the
        // worker's reply cap is ever held for one reply.
        size_t replyTakenBytes = 0;
        uint64_t replyTakenRequestId = 0;
        std::unique_ptr<vt::WorkerEvent> deferredCompletion;
        std::unique_ptr<wxClientData> deferredCompletionPayload;
        // The layout of what the pieces wrote follows in the same turn, within the transcript's
        // own budget for the turn (of which this is half).
        std::chrono::microseconds writeBudget{3500};
        // Since when a due cut of the reply's oldest text has waited for the layout.
        std::optional<std::chrono::steady_clock::time_point> cutAwaitedSince;
        // When the last streamed piece was taken from the worker.
        std::chrono::steady_clock::time_point pieceTakenAt{};
    };

    // A send waiting for its model, and the model's tool protocol (main_frame_queued_send.cpp).
    class QueuedSend {
    public:
        // The composer's message waits for the local model at `path` to load.
        void Queue(const std::string& path);
        bool IsQueued() const;
        // Queued for the model at `loadedPath`.
        bool WaitsFor(const std::string& loadedPath) const;
        // Its model is loaded: the queued message waits for the model's tool protocol.
        void AwaitProtocol();
        bool WaitsForProtocol() const;
        // A Send pressed while the request is being built ahead: pressed again once it is.
        void AwaitRequestAhead();
        bool WaitsForRequestAhead() const;
        // Nothing waits any more; false when nothing waited.
        bool Clear();

        ToolProtocol Protocol() const;
        void SetProtocol(ToolProtocol protocol);

        // A model was loaded, with the chat template or not: its probe is not put off (yet).
        void ExpectProbe(bool usesJinja);
        // The probe is left for later: the server's one slot went to a user's message first.
        void DeferProbe();
        bool ProbeDeferred() const;
        // Takes the probe left for later; whether its model uses the chat template.
        bool TakeDeferredProbe();

    private:
        friend struct MyFrameTestAccess;
        bool sendQueued = false;
        bool sendWaitsForProtocol = false;
        bool sendWaitsForRequestAhead = false;
        std::string awaitedModelPath;
        ToolProtocol toolProtocol = kToolProtocolUnknown;
        bool probeDeferred = false;
        bool probeDeferredJinja = true;
    };

    // The pre-warm of a new chat's agent prompt (main_frame_prewarm.cpp).
    class PromptPrewarm {
    public:
        // The timer's events go to `owner` under a new id, which is answered.
        int SetTimerOwner(wxEvtHandler* owner);
        // Pre-warms for `reason` in a second; a later schedule moves it and gives its reason.
        void Schedule(const std::string& reason);
        const std::string& Reason() const;
        // The agent system prompt a pre-warm primes when one is fixed (tests give a fixed text);
        // otherwise the window builds it.
        bool HasFixedSystemPrompt() const;
        std::string FixedSystemPrompt(ToolProtocol protocol) const;

    private:
        friend struct MyFrameTestAccess;
        wxTimer prewarmTimer;
        std::string pendingPrewarmReason;
        std::function<std::string(ToolProtocol)> prewarmSystemPrompt;
    };

    // A long chat's next request built ahead on a worker (main_frame_request_warmup.cpp).
    struct RequestWarmupState {
        bool requestWarmupRunning = false;
        bool requestWarmupAgain = false;
        RequestShape requestWarmupShape;
        // Runs the next slice of the newest message's copy on a later turn.
        std::unique_ptr<wxTimer> requestWarmupCopyTimer;
        // Starts the build's thread; empty: a detached std::thread (tests make starting fail).
        vt::WorkerRequests::ThreadStarter threadStarter;
    };

    // The context meter: the estimate, the label's last texts and the anchor the server measured
    // (main_frame_context_meter.cpp).
    class ContextMeter {
    public:
        // The anchor: the prompt tokens the server counted for the chat at change counter
        // `changeCounter`, and the reply tokens carried into the next request.
        void SetAnchor(int64_t promptTokens, int64_t replyTokens, int64_t changeCounter);
        // The chat changed under the meter (another chat, model or server): no anchor.
        void DropAnchor();
        context_meter::ContextAnchor Anchor() const;
        // The anchor was measured for the chat that is open now, at `changeCounter`.
        bool AnchorHolds(int64_t changeCounter) const;

        // The last request's make-up and the prompt tokens the server reported for it; its bytes
        // per token are learned when it held no image.
        void RecordRequest(const RequestBreakdown& breakdown, int64_t promptTokens);
        // The same, read back from the chat's calibration log; a row without the history's size
        // takes it from `history`.
        void RestoreRequest(const RequestBreakdown& breakdown, int64_t promptTokens, double bytesPerToken,
                            const std::string& model, const ChatHistory& history);
        // Forgets what was learned of the last request (another chat).
        void ForgetRequest();
        const RequestBreakdown& LastRequest() const;
        int64_t ReportedPromptTokens() const;
        bool RequestFromLog() const;
        // The bytes per token measured for the last request's model; 0 when unknown.
        double LearnedBytesPerToken() const;

        // The size-based estimate, cached per chat revision, and whether it left content out.
        int64_t Estimate(const ChatHistory* history, const context_meter::EstimateCache::Compute& compute) const;
        void RecomputeEstimate(const ChatHistory* history, const context_meter::EstimateCache::Compute& compute);
        bool EstimateElided() const;

        // The label and tooltip last set: true (and kept) when `text` differs from it.
        bool TakeLabel(const wxString& text);
        bool TakeTooltip(const wxString& text);
        // The label is set again on the next refresh (a new theme).
        void ForgetLabel();
        void SetHovered(bool hovered);
        bool Hovered() const;

    private:
        friend struct MyFrameTestAccess;
        mutable context_meter::EstimateCache contextEstimate;
        wxString meterLabelText;
        wxString meterTooltipText;
        bool meterHovered = false;
        // Context anchor of the meter: the last measured prompt tokens (-1 none), the reply tokens
        // carried into the next request and the conversation's change counter when measured.
        int64_t lastPromptTokens = -1;
        int64_t carriedReplyTokens = 0;
        bool contextAnchorExact = false;
        int64_t contextAnchorChangeCounter = 0;
        RequestBreakdown lastBreakdown;
        int64_t reportedPromptTokens = -1;
        bool breakdownRestoredFromLog = false;
        double measuredBytesPerToken = 0.0;
        std::string measuredBytesPerTokenModel;
    };

    // The replies' statistics and their logs (main_frame_context.cpp).
    class StatsLog {
    public:
        // The open chat is now the one saved at `path`; true when it is another than the one
        // whose statistics are held.
        bool Follow(const std::string& path);
        const TurnStats& Latest() const;
        const std::vector<TurnStats>& Replies() const;
        // A reply finished: its statistics are the latest, and are kept with the chat's replies
        // when they are worth keeping.
        void SetLatest(const TurnStats& stats);
        void KeepReply(const TurnStats& stats);
        void Forget();
        // The newest replies read from the chat's log; the last of them is the latest.
        void Restore(std::vector<TurnStats> replies);
        // The calibration log whose last header is known to be current (touched only by the
        // appends on the chat's writer thread).
        std::shared_ptr<std::string> ConfirmedCalibrationPath() const;

    private:
        friend struct MyFrameTestAccess;
        // The conversation whose statistics the window holds.
        std::string statsPath;
        std::shared_ptr<std::string> confirmedCalibrationPath = std::make_shared<std::string>();
        TurnStats lastTurnStats;
        std::vector<TurnStats> turnStatsList;
    };

    // The context HUD popup (main_frame_context_hud.cpp).
    struct ContextHudState {
        ContextHud* contextHud = nullptr;
        bool contextHudOpen = false;
    };

    // The parts below are declared in the order they are built and torn down.
    PlacementState placement;
    // attachments (main_frame_attachments*.cpp)
    std::unique_ptr<AttachmentManager> attachmentManager;
    std::unique_ptr<DropImportController> dropImportController;
    std::map<std::string, wxImage> chipThumbnails;
    // The records of the message being sent (storage paths filled by the image save).
    std::vector<AttachmentInfo> sendAttachmentInfos;
    StatsLog statsLog;
    ContextMeter contextMeter;
    ContextHudState hudState;
    // transcript
    ChatDisplayCtrl* transcriptCtrl = nullptr;
    wxPanel* transcriptContainer = nullptr;
    VtScrollRail* transcriptRail = nullptr;
    // top bar
    TopBarWidgets topWidgets;
    // body and composer
    wxBoxSizer* bodySizer = nullptr;
    wxPanel* mainColumn = nullptr;
    InputAreaWidgets inputWidgets;
    wxButton* agentButton = nullptr;
    VtScrollRail* inputRail = nullptr;
    ComposerSizingState composerSizing;
    // code boxes refit once a resize settles (main_frame_code_boxes.cpp)
    wxTimer codeBoxTimer;
    // The transcript's link asked for its earlier messages; drawn when no reply is written.
    bool earlierMessagesWanted = false;
    PromptPrewarm promptPrewarm;
    RequestWarmupState requestWarmup;
    // lifecycle
    vantorell_ui_event_post::AliveFlag alive;
    bool closing = false;
    struct CloseState {
        // The close saves the chat before it goes on (CloseNow, or after a background save).
        bool atOnce = false;
        // Hidden, waiting for the background save of the chat.
        bool inBackground = false;
        // That save holds the chat as it stands, durably: the close needs no other.
        bool saved = false;
    } closeState;
    // Starts (or goes on with) a close that waits, hidden, for the chat's background save; false
    // when the close saves at once.
    bool CloseInBackground();
    void FinishClosingInBackground(bool saved);
    // services
    AppServices* app = nullptr;
    AppState* appState = nullptr;
    std::unique_ptr<ChatClient> chatClient;
    // the window's benchmark series (made by the first /bench that starts) and whether one runs
    std::unique_ptr<BenchController> benchController;
    bool benchRunning = false;
    std::unique_ptr<ChatDisplay> chatDisplay;
    std::unique_ptr<ChatHistory> chatHistory;
    std::shared_ptr<SkillDesignPorts> skillDesign;
    ModelService* modelService = nullptr;
    // tool executors of this window (the agent loop holds them, so they outlive it)
    std::unique_ptr<ToolWorkerExecutor> toolWorker;
    std::unique_ptr<GrepExecutor> grepExecutor;
    std::unique_ptr<CmdExecutor> cmdExecutor;
    std::unique_ptr<WaitExecutor> waitExecutor;
    // the Python runner and web fetch, and the handlers' views of them and of the kernels below
    std::unique_ptr<WindowToolExecutors> toolExecutors;
    // controllers
    AgentAppServices agentServices;
    std::unique_ptr<ModelSwitcher> modelSwitcher;
    std::unique_ptr<ConversationController> conversationController;
    std::unique_ptr<AgentController> agentController;
    // routes the executors' results back into the agent loop
    std::unique_ptr<ToolResultView> toolResultView;
    std::unique_ptr<ToolResultController> toolResults;
    // the py tool's kernels of this window (closed with it)
    std::unique_ptr<PythonSessionManager> pySessions;
    // chat turn
    std::unique_ptr<AsciiAnimation> animation;
    tool_path_safety::ConversationFolders conversationFolders;
    // strips and sidebar
    std::unique_ptr<ConversationSidebar> sidebar;
    std::unique_ptr<ActivityStrip> activityStrip;
    uint64_t toolActivityCounter = 0;
    // agent
    std::string deferredModelSwitch;
    bool agentMode = false;
    QueuedSend queuedSend;
    wxTimer protocolWaitTimer;
    wxTimer retryTimer;
    ChatTurn chatTurn;
    // timers
    wxTimer animationTimer;
    wxTimer pySessionReapTimer;
    wxTimer flushTimer;
    ReplyFlush replyFlush;
    // The journal of the reply streaming in, written about once a second (see reply_journal.h).
    struct ReplyJournalState {
        reply_journal::Writer writer;
        uint64_t requestId = 0;
        wxTimer timer;
    };
    ReplyJournalState replyJournal;
    wxTimer reminderTimer;
    // the agent trace of this window (made at the first loop)
    std::unique_ptr<AgentTraceLog> agentTrace;
    // projects (main_frame_projects.cpp): made first (context) and last (controller)
    std::unique_ptr<ProjectContextBuilder> projectContext;
    std::unique_ptr<ProjectStatusStrip> projectStrip;
    std::unique_ptr<ProjectTranscript> projectTranscript;
    std::unique_ptr<ProjectSidebar> projectSidebar;
    std::unique_ptr<ProjectController> projectController;
};

// Builds one main window, not shown; frees it and rethrows when construction throws.
MyFrame* CreateMainFrame();

// For an exit forced before the windows closed: the recovery copies of every window's unsaved
// conversation, taken now and written by the returned work (empty when nothing is unsaved), which
// answers false when any of them could be written nowhere.
std::function<bool()> PrepareForcedExitCopies();
