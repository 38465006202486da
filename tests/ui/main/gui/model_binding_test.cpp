// A window's conversation bound to a connection's model: saved bindings restored or left
// unresolved, targets of deleted connections, activating a remote model, and the check that keeps
// a local conversation from sending to another window's remote target.
#include "conversation/chat_history.h"
#include "conversations/gui/conversation_controller.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/model_window_fixture.h"
#include "ui/transcript/gui/chat_display.h"

using vt_main_test::ModelWindowTest;

namespace {

class ModelBindingTest : public ModelWindowTest {
protected:
    // A window with the test's own switcher callbacks, counting autosaves.
    MyFrame* OpenWithCallbacks()
    {
        AddConnections();
        MyFrame* frame = OpenLater();
        ModelSwitcher::Callbacks callbacks;
        callbacks.autosaveConversation = [this] { ++autosaves; };
        callbacks.setToolProtocol = [this](ToolProtocol p) { protocol = p; };
        Internals(frame).modelSwitcher->SetCallbacks(callbacks);
        return frame;
    }

    int autosaves = 0;
    int protocol = -1;
};

}  // namespace

TEST_F(ModelBindingTest, SavedModelsResolveOnlyWhenUnambiguous)
{
    MyFrame* frame = OpenWithCallbacks();
    ModelSwitcher& sw = *Internals(frame).modelSwitcher;
    InferenceTarget remote;
    remote.is_local = false;
    state->SetActiveTarget(remote);

    // One id in two connections, no saved key: never guessed.
    EXPECT_FALSE(sw.SetConversationPreferredSavedModel("shared", ""));
    EXPECT_TRUE(sw.HandleUnresolvedSavedModel("shared"));
    EXPECT_TRUE(sw.IsUnresolved());
    EXPECT_FALSE(sw.IsServerReady());
    EXPECT_TRUE(sw.NeedsRemoteActivationForConversation());
    const InferenceTarget refused = sw.ResolveTargetForConversation();
    EXPECT_EQ(refused.model, "shared");
    EXPECT_EQ(refused.error, "This conversation was saved with \"shared\", which can't be matched to a single AI "
                             "connection. Choose a model from the model menu before sending. No request was sent.");
    EXPECT_EQ(sw.GetConversationSelectionKeyForSave(), "");
    EXPECT_FALSE(sw.ActivateConversationPreferredRemoteTarget());
    EXPECT_TRUE(Shows(frame, "can't be matched to a single AI connection"));

    // A saved key naming one of them wins; a unique id finds its connection.
    EXPECT_TRUE(sw.SetConversationPreferredSavedModel("shared", "remote:two/shared"));
    EXPECT_EQ(sw.GetPreferenceKey(), "remote:two/shared");
    EXPECT_FALSE(sw.IsUnresolved());
    EXPECT_EQ(sw.GetConversationSelectionKeyForSave(), "remote:two/shared");
    EXPECT_TRUE(sw.SetConversationPreferredSavedModel("own-one", ""));
    EXPECT_EQ(sw.GetPreferenceKey(), "remote:one/own-one");

    // A local active target adopts the service's selection instead of blocking.
    state->SetActiveTarget(InferenceTarget{});
    EXPECT_FALSE(sw.HandleUnresolvedSavedModel("shared"));
    EXPECT_FALSE(sw.IsUnresolved());

    // An existing file binds locally; its key is never saved.
    const std::string file = Model("local");
    EXPECT_TRUE(sw.SetConversationPreferredSavedModel(file, ""));
    EXPECT_EQ(sw.GetPendingModel(), file);
    EXPECT_EQ(sw.GetConversationSelectionKeyForSave(), "");
}

TEST_F(ModelBindingTest, DeletedConnectionGivesARefusedTargetAndAWarning)
{
    MyFrame* frame = OpenWithCallbacks();
    vt_test::LogCapture log;
    Internals(frame).modelSwitcher->SetConversationPreferredRemoteModel("remote:gone/shared", "shared");
    const InferenceTarget target = Internals(frame).modelSwitcher->ResolveTargetForConversation();
    EXPECT_EQ(target.model, "shared");
    EXPECT_FALSE(target.is_local);
    ASSERT_EQ(target.error.rfind("Selected AI connection is unavailable. ", 0), 0u) << target.error;
    EXPECT_NE(log.All().find("ResolveTargetForConversation: " + target.error), std::string::npos) << log.All();
}

TEST_F(ModelBindingTest, ActivatingARemoteModelInEmptyAndUsedChats)
{
    MyFrame* frame = OpenWithCallbacks();
    ModelSwitcher& sw = *Internals(frame).modelSwitcher;

    EXPECT_TRUE(sw.ActivateRemoteModel("remote:one/own-one"));
    EXPECT_EQ(autosaves, 0);
    EXPECT_TRUE(Shows(frame, "Own one ready (Conn one, on this computer)."));
    EXPECT_EQ(service->GetSelectionKey(), "remote:one/own-one");
    EXPECT_TRUE(sw.IsServerReady());
    EXPECT_TRUE(Internals(frame).topWidgets.statusDot->active);
    EXPECT_EQ(protocol, kToolProtocolNative);
    EXPECT_EQ(Label(frame), "Own one");
    // A reply of the model in use is headed with its display name; another model keeps its own.
    EXPECT_EQ(sw.SpeakerName("own-one"), "Own one");
    EXPECT_EQ(sw.SpeakerName("/models/Other.gguf"), "Other");

    Internals(frame).chatHistory->AddUserMessage("hello", "", {});
    EXPECT_TRUE(sw.ActivateRemoteModel("remote:two/shared"));
    EXPECT_EQ(autosaves, 1);
    EXPECT_TRUE(Shows(frame, "Shared Model ready (Conn two, on this computer). New messages in this chat will use it."));
    EXPECT_EQ(sw.GetSavedModel(), "shared");
    // An earlier reply of another connection's model keeps its display name.
    EXPECT_EQ(sw.SpeakerName("own-one"), "Own one");

    EXPECT_FALSE(sw.ActivateRemoteModel("remote:bad"));
    EXPECT_TRUE(Shows(frame, "Invalid remote model selection."));
    EXPECT_FALSE(sw.ActivateRemoteModel("remote:gone/x"));
    EXPECT_EQ(service->GetSelectionKey(), "remote:two/shared") << "a failure changes nothing";
}

TEST_F(ModelBindingTest, ALocalChatNeverSendsToAnotherWindowsRemoteTarget)
{
    const std::string model = Model("local");
    MyFrame* local = OpenWithCallbacks();
    LoadAndWait(model);
    Internals(local).modelSwitcher->SetConversationPreferredLocalModel(model);
    EXPECT_TRUE(Internals(local).modelSwitcher->MayStartRequest());
    EXPECT_TRUE(Internals(local).ConversationModelAllowsRequest(false));

    MyFrame* other = Open();
    ASSERT_TRUE(Internals(other).modelSwitcher->ActivateRemoteModel("remote:one/own-one"));
    vt_test::PumpEvents(30);

    // The local conversation would resolve to the other window's remote target...
    EXPECT_FALSE(Internals(local).modelSwitcher->ResolveTargetForConversation().is_local);
    // ...so nothing may go out, and the user is told why.
    EXPECT_FALSE(Internals(local).modelSwitcher->MayStartRequest());
    EXPECT_FALSE(Internals(local).ConversationModelAllowsRequest(true));
    EXPECT_FALSE(Shows(local, "local model is not loaded"));
    EXPECT_FALSE(Internals(local).ConversationModelAllowsRequest(false));
    EXPECT_TRUE(Shows(local, "This chat's local model is not loaded"));
    EXPECT_FALSE(Internals(local).topWidgets.statusDot->active);
    EXPECT_EQ(Internals(local).modelSwitcher->GetPendingModel(), model) << "the next send loads it again";
    // The window showing the remote model may send.
    EXPECT_TRUE(Internals(other).ConversationModelAllowsRequest(false));
}

// A saved chat read back heads each reply as the live window did: by the display name of its
// connection's model (of the chat's own model and of another one it used on the way), and a local
// model by its file's name.
TEST_F(ModelBindingTest, AReopenedChatNamesItsRepliesAsLiveOnesAre)
{
    MyFrame* frame = OpenWithCallbacks();
    ChatHistory saved;
    saved.AddUserMessage("first", "", {});
    saved.AddAssistantMessage("Answer of the first connection.", "own-one");
    saved.AddUserMessage("second", "", {});
    saved.AddAssistantMessage("Answer of the second connection.", "own-two");
    saved.AddUserMessage("third", "", {});
    saved.AddAssistantMessage("Answer of a local model.", "/models/Local-Model.gguf");
    const std::string path = ChatHistory::GetConversationsDir() + "/chat_names.json";
    ASSERT_TRUE(saved.SaveToFile(path, "own-two", true, true));
    ASSERT_TRUE(Internals(frame).conversationController->LoadConversationFromPath(path));
    ASSERT_TRUE(vt_test::PumpUntil([frame] { return !Internals(frame).chatDisplay->IsReplayPending(); }, 10000));
    wxRichTextCtrl* transcript = Internals(frame).chatDisplay->GetControl();
    const wxString text = transcript->GetRange(0, transcript->GetLastPosition());  // as it copies
    for (const char* shown : {"Own one", "Own two", "Local-Model"})
        EXPECT_TRUE(text.Contains(shown)) << shown << " in\n" << text;
    for (const char* raw : {"own-one", "own-two", ".gguf"})
        EXPECT_FALSE(text.Contains(raw)) << raw << " in\n" << text;
}
