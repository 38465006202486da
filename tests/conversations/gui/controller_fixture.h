// A conversation controller on a plain hidden window with recording ports: the transcript, the
// list, the model binding, the cache slots and the attachments are fakes; every dialog answers
// through the hooks of os_services.h; the background writer can be held to observe queued saves.
#pragma once

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/frame.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/base/gui/os_services.h"
#include "conversation/chat_history.h"
#include "conversations/conversation_registry.h"
#include "conversations/conversation_replay.h"
#include "conversations/gui/conversation_controller.h"
#include "app/base/ui_event_post.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_env.h"

namespace vt_conv_test {

// SetUp wires one controller by pointer to fakes that count calls or keep arguments, and installs
// hooks that record each dialog request and return the answer the test has set. A test sets
// answers, calls the controller and then reads the records, which keep growing until the test
// clears them. The fixture owns the open chat in `history`; when a controller switches chats,
// SwitchChat swaps the object and tells the controllers about it. Background writes pass through
// `gate`, so a test can look at the state before a write and then let it run with WaitForSaves.
// TearDown opens the gate and frees the controllers before the window and the hooks go.
class RecordingTranscript : public ReplayDisplay {
public:
    void BeginReplayBatch() override { ++batches; }
    void EndReplayBatch() override { ++batchEnds; }
    void Clear() override { ++clears; }
    void DisplayUserMessage(const std::string& text, const std::string&, const std::vector<std::string>&) override
    {
        users.push_back(text);
    }
    void DisplayAssistantMessage(const std::string&, const std::string& text, const vt::Rgb&) override
    {
        replies.push_back(text);
    }
    void DisplayStoredReply(const std::string&, const std::string& text, const StoredReplyTailSplit& shown,
                            const vt::Rgb&) override
    {
        // The text joins `replies` like that of a reply drawn in the plain way, so a test can
        // compare replies without caring which call drew them; `splitFor` tells the two apart.
        replies.push_back(text);
        splitFor.push_back(shown.tail);
    }
    size_t ShownReplyTail() override { return tail; }
    void DisplayInlineImages(const std::vector<std::string>&) override {}
    void DisplaySystemMessage(const std::string& text) override { system.push_back(text); }
    void DisplayToolBlock(const ToolBlock&, bool) override {}

    int batches = 0, batchEnds = 0, clears = 0;
    std::vector<std::string> users, replies, system;
    // The tail the transcript says it shows, and the tail each reply drawn split ahead was split for.
    size_t tail = 0;
    std::vector<size_t> splitFor;
};

// Keeps the path of each refresh in call order, so `refreshed.back()` is the chat that the list
// was last told about.
class RecordingList : public ConversationListPort {
public:
    bool IsShown() const override { return shown; }
    void Refresh(const std::string& path) override { refreshed.push_back(path); }
    bool shown = true;
    std::vector<std::string> refreshed;
};

// Plays the window's model binding: the answers are plain fields that a test may change between
// calls, and the notifications are counted.
class ScriptedModel : public ConversationModelPort {
public:
    std::string ModelForSave() const override { return model; }
    std::string SelectionKeyForSave() const override { return key; }
    void AdoptActiveTarget() override { ++adopted; }
    bool IsServerReady() const override { return ready; }
    bool SetPreferredSavedModel(const std::string& m, const std::string&) override
    {
        // The name is recorded even when `matches` is false, so a test can see which saved model
        // was asked for.
        preferred = m;
        return matches;
    }
    bool IsConversationTargetActive() const override { return active; }
    void ClearPendingLocalModel() override { ++pendingCleared; }
    // True means that the window waits for the user to pick a model, false that it goes on with
    // the one it has.
    bool HandleUnresolvedSavedModel(const std::string&) override { return waitsForPick; }
    void UpdateModelLabel() override { ++labelUpdates; }
    void ShowReady(bool r) override { dot = r ? 1 : 0; }

    std::string model = "/models/m/Test-7B.gguf";
    std::string key = "local";
    bool ready = true, matches = true, active = true, waitsForPick = true;
    std::string preferred;
    // `dot` starts at -1, so a ready state that was never shown differs from "not ready" (0) and
    // "ready" (1).
    int adopted = 0, pendingCleared = 0, labelUpdates = 0, dot = -1;
};

class RecordingSlots : public ConversationSlotPort {
public:
    void SaveSlotFor(const std::string& path) override { saved.push_back(path); }
    void RestoreSlotFor(const std::string& path) override { restored.push_back(path); }
    std::vector<std::string> saved, restored;
};

class CountingAttachments : public ConversationAttachmentsPort {
public:
    void Clear() override { ++clears; }
    int clears = 0;
};

// Holds background writes while closed.
class WriteGate {
public:
    void Close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The flag changes under the mutex, so a waiting thread can't miss it between testing
            // the flag and going to sleep.
            open_ = true;
        }
        cv_.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition lets a write through at once when the gate is open, and sends a thread
        // that woke without cause back to waiting.
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    // Open at the start, so tests that don't use the gate aren't held up.
    bool open_ = true;
};

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "start");
        alive = vantorell_ui_event_post::MakeAliveFlag();
        // The chat must exist before MakeController, which passes `*history` to the controller by
        // reference.
        history = std::make_unique<ChatHistory>();
        controller = MakeController(frame);
        VtSetMessageBoxHook([this](const VtMessageBoxRequest& r) {
            boxes.push_back(r.message.utf8_string());
            captions.push_back(r.caption.utf8_string());
            boxParents.push_back(r.parent);
            return wxOK;
        });
        VtSetConfirmHook([this](const VtConfirmRequest& r) {
            confirms.push_back(r.message.utf8_string());
            return confirmAnswer;
        });
        VtSetFileDialogHook([this](const VtFileDialogRequest& r) {
            fileDialogs.push_back(r);
            // The request may carry no place for the filter index, so the pointer is tested before
            // it is written.
            if (r.chosenFilter)
                *r.chosenFilter = chosenFilter;
            // An empty `fileAnswer` gives an empty list, which is the answer of a dialog closed
            // without a choice.
            return fileAnswer.empty() ? std::vector<wxString>() : std::vector<wxString>{wxString::FromUTF8(fileAnswer)};
        });
        VtSetFolderDialogHook([this](const VtFolderDialogRequest&) { return wxString::FromUTF8(folderAnswer); });
        VtSetQuestionHook([this](const VtQuestionRequest& r) {
            questions.push_back(r);
            // Without a handler set by the test, a question is answered with cancel.
            return onQuestion ? onQuestion() : wxID_CANCEL;
        });
    }

    void TearDown() override
    {
        // The gate opens first, since a write held there would otherwise keep its thread waiting
        // while the controller is taken down.
        gate.Open();
        controller.reset();
        others.clear();
        frame->Destroy();
        // wxWidgets puts off deleting a top-level window after Destroy, so events run once more to
        // let it happen inside this test.
        vt_test::PumpEvents(10);
        // The hooks capture `this`, so they must be removed before the fixture is gone.
        VtSetMessageBoxHook(nullptr);
        VtSetConfirmHook(nullptr);
        VtSetFileDialogHook(nullptr);
        VtSetFolderDialogHook(nullptr);
        VtSetQuestionHook(nullptr);
    }

    // Each controller made here shares the same registry, fakes, gate and open chat, as several
    // windows of one program would share the registry.
    std::unique_ptr<ConversationController> MakeController(wxFrame* window)
    {
        ConversationController::Ports ports;
        ports.registry = &registry;
        ports.transcript = &transcript;
        ports.list = &list;
        ports.model = &model;
        ports.slots = &slots;
        ports.attachments = &attachments;
        ports.backgroundWrite = [this](const ChatHistory::SaveSnapshot& s, bool durable) {
            gate.Wait();
            // The real writer runs once the gate lets it pass, so the tests can check true file
            // contents and true failures.
            return ChatHistory::WriteSaveSnapshot(s, durable);
        };
        auto made = std::make_unique<ConversationController>(window, *history, std::move(ports), alive);
        ConversationController::Callbacks callbacks;
        // `busy` is read at each call, so a test can start a reply in the middle of an opening by
        // setting it.
        callbacks.is_busy = [this] { return busy; };
        callbacks.cancel_for_chat_switch = [this] { ++chatSwitches; };
        callbacks.switch_chat = [this](std::unique_ptr<ChatHistory> next) { return SwitchChat(std::move(next)); };
        made->SetCallbacks(std::move(callbacks));
        return made;
    }

    // The window's part of a switch: `next` becomes the open chat of every controller.
    std::unique_ptr<ChatHistory> SwitchChat(std::unique_ptr<ChatHistory> next)
    {
        // After the swap `next` holds the chat being left. It is returned to the caller and so
        // stays alive until the controllers have been pointed at the new one.
        std::swap(history, next);
        // `controller` is null until SetUp has stored the first one, and again once it has been
        // reset.
        if (controller)
            controller->OnChatSwitched(*history);
        for (const auto& other : others)
            other->OnChatSwitched(*history);
        return next;
    }

    // A conversation file path in the conversations folder, not yet written.
    static std::string NewPath() { return ChatHistory::GenerateFilePath(); }

    // A path whose folder is a regular file: every write there fails, also for root.
    std::string BlockedPath()
    {
        // Kept in a member because tests compare it with the folder part of the returned path, as
        // in "<blocker>/<generated name>".
        blocker = vt_test::MakeTempDir("blocked") + "/not-a-folder";
        vt_test::WriteFile(blocker, "x");
        return blocker + "/" + wxFileName(wxString::FromUTF8(NewPath())).GetFullName().utf8_string();
    }

    // A saved conversation file with one exchange, written without the controller.
    static std::string SavedChat(const std::string& text, const std::vector<std::string>& models = {})
    {
        ChatHistory chat;
        chat.AddUserMessage(text, "", {});
        chat.AddAssistantMessage("reply to " + text, "");
        const std::string path = NewPath();
        ChatHistory::EnsureChatFolder(path, chat.GetChatFolderTitle());
        // EXPECT is used since an ASSERT macro returns without a value and can't stand in a
        // function that returns a string.
        EXPECT_TRUE(chat.SaveToFile(path, models, true, true));
        return path;
    }

    void WaitForSaves()
    {
        // The gate must open before the wait, or a held write would never end and the wait would
        // block. Events run last, so that the outcome posted to the window is shown before the
        // test goes on.
        gate.Open();
        controller->WaitForPendingSaves();
        vt_test::PumpEvents(20);
    }

    std::string Title() const { return frame->GetTitle().utf8_string(); }

    // A plain pointer, because wxWidgets windows are deleted through Destroy and not by their
    // holder.
    wxFrame* frame = nullptr;
    vantorell_ui_event_post::AliveFlag alive;
    std::unique_ptr<ChatHistory> history;
    ConversationRegistry registry;
    RecordingTranscript transcript;
    RecordingList list;
    ScriptedModel model;
    RecordingSlots slots;
    CountingAttachments attachments;
    WriteGate gate;
    std::unique_ptr<ConversationController> controller;
    // Controllers for further windows. They hear of chat switches too, and a test that adds one
    // empties this list before it destroys that window.
    std::vector<std::unique_ptr<ConversationController>> others;
    bool busy = false;
    int chatSwitches = 0;

    std::string blocker;
    std::vector<std::string> boxes, captions;
    std::vector<wxWindow*> boxParents;
    std::vector<std::string> confirms;
    int confirmAnswer = wxYES;
    std::vector<VtFileDialogRequest> fileDialogs;
    std::string fileAnswer;
    int chosenFilter = 0;
    std::string folderAnswer;
    std::vector<VtQuestionRequest> questions;
    std::function<int()> onQuestion;
};

}  // namespace vt_conv_test
