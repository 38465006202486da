// The model pill: its label, the picker built apart from showing it, switching against the
// stand-in server, ejecting through the manager, and repairing a binding whose file was deleted.
#include <wx/menu.h>

#include <cstdio>

#include "app/base/gui/themed_dialogs.h"
#include "dialogs/providers/gui/endpoints_dialog.h"
#include "dialogs/providers/gui/endpoint_edit_dialog.h"
#include "server/model_selection.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/model_window_fixture.h"

using vt_main_test::ModelWindowTest;

namespace {

using ModelPillTest = ModelWindowTest;

// Flattens a menu into label and checked pairs in menu order, so a test can compare a whole picker
// at once. Separators are dropped, so indices into the result count real items only. Labels come
// without mnemonics or accelerators. A false flag means either unchecked or not checkable, since
// the state is read only from checkable items.
std::vector<std::pair<std::string, bool>> Items(const wxMenu& menu)
{
    std::vector<std::pair<std::string, bool>> items;
    for (const wxMenuItem* item : menu.GetMenuItems()) {
        if (!item->IsSeparator())
            items.emplace_back(item->GetItemLabelText().utf8_string(), item->IsCheckable() && item->IsChecked());
    }
    return items;
}

}  // namespace

TEST_F(ModelPillTest, LabelsFollowTheBinding)
{
    AddConnections();
    // The second connection's scheme is changed before the window opens; the plan suffix expected
    // for "Own two" below depends on it.
    state->GetEndpointStore().endpoints[1].auth_scheme = EndpointStore::AuthScheme::kChatGpt;
    MyFrame* frame = OpenLater();
    ModelSwitcher& sw = *Internals(frame).modelSwitcher;

    sw.SetConversationPreferredLocalModel(Model("Alpha Beta 30B Q4_K_M"));
    sw.UpdateModelLabel();
    EXPECT_EQ(Label(frame), "Alpha-Beta-30B \u00b7 Q4_K_M");
    EXPECT_EQ(Internals(frame).topWidgets.modelLabel->GetToolTipText().utf8_string(), "Alpha-Beta-30B \u00b7 Q4_K_M");
    EXPECT_GE(Internals(frame).topWidgets.modelLabel->GetMinSize().GetWidth(), 24);
    EXPECT_LE(Internals(frame).topWidgets.modelLabel->GetMinSize().GetWidth(), 360);

    sw.SetConversationPreferredRemoteModel("remote:two/own-two", "own-two");
    sw.UpdateModelLabel();
    const std::string planned = "Own two \u00b7 Using ChatGPT plan";
    // WholeLabel is the text before any shortening, so this holds at every font size, while the
    // displayed label checked further down depends on the room there is.
    EXPECT_EQ(Internals(frame).topWidgets.modelLabel->WholeLabel().utf8_string(), planned);
    // Shown whole within the most the pill takes, else the plan gives way as a quantisation does.
    const int planWidth = Internals(frame).topWidgets.modelLabel->GetTextExtent(wxString::FromUTF8(planned)).x;
    // Text widths differ between machines, so the expected label is worked out here instead of
    // being fixed. The text needs two pixels beyond its extent: a plan text 200 wide counts as
    // fitting only if PillLabelWidth(200) gives at least 202. Otherwise the plan is dropped and
    // the model's name stands alone.
    const bool fitsTheMost = planWidth + 2 <= model_selection::PillLabelWidth(planWidth);
    EXPECT_EQ(Label(frame), fitsTheMost ? planned : "Own two");

    // No connection has this key, so there is no display name to look up and the label falls back
    // to the model id passed as the second argument.
    sw.SetConversationPreferredRemoteModel("remote:deleted/gpt-x", "gpt-x");
    sw.UpdateModelLabel();
    EXPECT_EQ(Label(frame), "gpt-x");
}

TEST_F(ModelPillTest, WithoutAnyModelThePillSaysSo)
{
    MyFrame* frame = OpenLater();
    // The rest of the test means something only when no model is configured, so it stops here
    // otherwise.
    ASSERT_TRUE(state->GetModel().empty());
    Internals(frame).modelSwitcher->UpdateModelLabel();
    EXPECT_EQ(Label(frame), "No model");
    EXPECT_EQ(Internals(frame).topWidgets.modelLabel->GetToolTipText().utf8_string(), "No model");
    // The pill must reserve at least the width of its own text, or "No model" would be cut off.
    EXPECT_GE(Internals(frame).topWidgets.modelLabel->GetMinSize().GetWidth(),
              Internals(frame).topWidgets.modelLabel->GetTextExtent("No model").GetWidth());
}

TEST_F(ModelPillTest, PickerItemsChecksAndChoices)
{
    AddConnections();
    const std::string a = Model("Alpha 8B Q4_K_M");
    const std::string b = Model("Beta 3B");
    MyFrame* frame = OpenLater();
    ModelSwitcher& sw = *Internals(frame).modelSwitcher;
    sw.SetConversationPreferredRemoteModel("remote:one/shared", "shared");

    ModelSwitcher::Picker picker = sw.BuildModelPicker(ServerManager::ScanModelPaths());
    const std::vector<std::pair<std::string, bool>> expected = {
        {"Alpha 8B Q4_K_M", false}, {"Beta 3B", false},
        {"Conn one - Shared Model", true}, {"Conn one - Own one", false},
        {"Conn two - Shared Model", true}, {"Conn two - Own two", false},
        {"Thinking (Auto)", false},
    };
    // Comparing the whole list fixes the order too: local files first, then the models grouped by
    // connection, then the thinking entry.
    EXPECT_EQ(Items(*picker.menu), expected);
    // The picker maps menu ids to file paths and to connection keys in two separate maps. Two
    // files and four connection models fill them; the thinking entry is in neither, which is why
    // the menu has seven items and the maps hold six.
    EXPECT_EQ(picker.localPaths.size(), 2u);
    EXPECT_EQ(picker.remoteKeys.size(), 4u);

    // A local file bound: its item is checked.
    sw.SetConversationPreferredLocalModel(b);
    // The picker is built again after the binding changed, so the checks read next belong to the
    // new binding. With the paths given as a then b, index 1 is Beta and index 2 is the first
    // connection's first model.
    picker = sw.BuildModelPicker({a, b});
    EXPECT_TRUE(Items(*picker.menu)[1].second);
    EXPECT_FALSE(Items(*picker.menu)[2].second);

    // Choosing a connection's model switches to it; an unknown id does nothing.
    int chosen = 0;
    // Menu ids are not known in advance, so the id is looked up by its key; it stays 0 if the key
    // is not listed.
    for (const auto& [id, key] : picker.remoteKeys) {
        if (key == "remote:two/own-two")
            chosen = id;
    }
    EXPECT_FALSE(sw.HandlePickerChoice(picker, -12345));
    EXPECT_TRUE(sw.HandlePickerChoice(picker, chosen));
    EXPECT_EQ(sw.GetPreferenceKey(), "remote:two/own-two");
    // The choice has to reach both sides: the conversation's own preference, checked above, and
    // the selection held by the service.
    EXPECT_EQ(service->GetSelectionKey(), "remote:two/own-two");
}

TEST_F(ModelPillTest, TheRealPillOpensThePickerAndItsChoiceSwitches)
{
    AddConnections();
    Model("Alpha 8B");
    MyFrame* frame = OpenLater();
    std::vector<std::string> shown;
    // The hook takes the place of the popup: it receives the finished menu and returns the id of
    // the item to choose, as a user's click would.
    VtSetPopupMenuHook([&](wxWindow*, wxMenu& menu, const wxPoint&) {
        for (const auto& item : Items(menu))
            shown.push_back(item.first);
        return menu.FindItem("Conn one - Own one");
    });
    wxMouseEvent click(wxEVT_LEFT_UP);
    click.SetEventObject(Internals(frame).topWidgets.modelLabel);
    // The click goes through the label's event handler, so the pill's own event binding is tested
    // along with the switcher. ProcessEvent runs the handlers before it returns, so the hook can
    // be removed right after.
    Internals(frame).topWidgets.modelLabel->GetEventHandler()->ProcessEvent(click);
    VtSetPopupMenuHook(nullptr);
    // Calling front() on an empty vector is undefined, so the test stops here if the menu never
    // opened.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "Alpha 8B");
    EXPECT_EQ(Internals(frame).modelSwitcher->GetPreferenceKey(), "remote:one/own-one");
    EXPECT_EQ(Label(frame), "Own one");
}

// Without a model file the pill still lists the connections' models, says which need a key that
// was never saved, and offers "Download a model..." (which opens the downloader) and "Add AI
// provider..." (which opens the editor); without either the pill says where to put a model, and
// choosing a model takes that help away.
TEST_F(ModelPillTest, WithoutModelFilesThePickerOffersTheConnections)
{
    AddConnections();
    // Only the second connection names a key that was never saved, so just its two models are
    // expected with "(needs a key)".
    state->GetEndpointStore().endpoints[1].secret_provider = "unsaved";
    MyFrame* frame = OpenLater();
    std::vector<std::pair<std::string, bool>> shown;
    std::string firstEnabled;
    const char* choose = "Add AI provider...";
    VtSetPopupMenuHook([&](wxWindow*, wxMenu& menu, const wxPoint&) {
        shown = Items(menu);
        // Items does not carry the enabled state, so it is noted separately: the first entry, "No
        // local models found", is a notice and must not be choosable.
        firstEnabled = menu.GetMenuItems()[0]->IsEnabled() ? "enabled" : "disabled";
        // The lambda captures choose by reference, so assigning another label to it later changes
        // what the next click picks without setting a new hook.
        return menu.FindItem(choose);
    });
    std::vector<std::string> editors;
    SetEndpointEditRunner([&](EndpointEditDialog& editor) {
        editors.push_back(editor.GetTitle().utf8_string());
        // Cancelling ends the editor without a new connection; the recorded title is enough to
        // show that it was opened.
        return wxID_CANCEL;
    });
    const auto click = [&] {
        wxMouseEvent event(wxEVT_LEFT_UP);
        event.SetEventObject(Internals(frame).topWidgets.modelLabel);
        Internals(frame).topWidgets.modelLabel->GetEventHandler()->ProcessEvent(event);
    };
    click();
    const std::vector<std::pair<std::string, bool>> expected = {
        {"No local models found", false},
        {"Conn one - Shared Model", false},
        {"Conn one - Own one", false},
        {"Conn two - Shared Model (needs a key)", false},
        {"Conn two - Own two (needs a key)", false},
        {"Download a model...", false},
        {"Add AI provider...", false},
        {"Thinking (Auto)", false},
    };
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(firstEnabled, "disabled");
    EXPECT_EQ(editors, std::vector<std::string>{"Add AI provider"});
    std::vector<std::string> dialogs;
    VtSetShowModalHook([&](wxDialog& dialog) {
        dialogs.push_back(dialog.GetTitle().utf8_string());
        return static_cast<int>(wxID_CANCEL);
    });
    choose = "Download a model...";
    click();
    VtSetShowModalHook(nullptr);
    EXPECT_EQ(dialogs, std::vector<std::string>{"Download Models"});

    // No connections either: the help in the transcript, no menu; a model chosen then takes the
    // help away from the chat that has no messages yet.
    AddConnections();
    std::vector<EndpointStore::Endpoint> kept = std::move(state->GetEndpointStore().endpoints);
    // A moved-from vector is valid but its contents are unspecified, so it is cleared explicitly
    // to be sure that no connection remains.
    state->GetEndpointStore().endpoints.clear();
    // Emptied before the click, so that an empty list afterwards proves the hook was not called
    // and no menu appeared.
    shown.clear();
    click();
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(Shows(frame, "No models found in "));
    // The connections must be back before the switch, because "remote:one/own-one" is resolved
    // through them.
    state->GetEndpointStore().endpoints = std::move(kept);
    Internals(frame).modelSwitcher->SwitchToModel("remote:one/own-one");
    EXPECT_FALSE(Shows(frame, "No models found in "));
    EXPECT_TRUE(Shows(frame, "Own one ready"));
    // Both hooks capture locals of this test by reference and would dangle if they outlived it.
    VtSetPopupMenuHook(nullptr);
    SetEndpointEditRunner(nullptr);
}

TEST_F(ModelPillTest, SwitchingAndEjectingAgainstTheStandIn)
{
    const std::string first = Model("First");
    const std::string second = Model("Second");
    MyFrame* frame = OpenLater();
    ModelSwitcher& sw = *Internals(frame).modelSwitcher;
    LoadAndWait(first);
    // Binds the chat to the model just loaded, which makes the first switch below one to the model
    // already in use.
    sw.AdoptActiveTargetForConversation();
    sw.OnServiceStateChanged();
    // The launch generation is kept to compare later: if it is unchanged after the switches, the
    // server was not started again.
    const uint32_t launch = service->Server().GetLaunchGeneration();

    // Already running and bound: no message, no restart.
    const std::string before = Transcript(frame);
    sw.SwitchToModel(first);
    EXPECT_EQ(Transcript(frame), before);
    // Running but the chat was bound elsewhere: said so, still no restart.
    sw.SetConversationPreferredLocalModel(second);
    sw.SwitchToModel(first);
    EXPECT_TRUE(Shows(frame, "First is already loaded."));
    EXPECT_EQ(service->Server().GetLaunchGeneration(), launch);
    EXPECT_TRUE(Internals(frame).topWidgets.statusDot->active);

    // A real switch in a used chat autosaves and loads the other model.
    Internals(frame).chatHistory->AddUserMessage("hi", "", {});
    int autosaves = 0;
    ModelSwitcher::Callbacks callbacks;
    callbacks.autosaveConversation = [&] { ++autosaves; };
    // The counter is installed only now, after the earlier switches, so the single autosave
    // expected belongs to the switch to Second.
    sw.SetCallbacks(callbacks);
    sw.SwitchToModel(second);
    EXPECT_EQ(autosaves, 1);
    EXPECT_TRUE(Shows(frame, "Loading Second... new messages in this chat will use it."));
    EXPECT_FALSE(Internals(frame).topWidgets.statusDot->active);

    // Eject is refused while loading.
    std::string error;
    // Tried before the wait for readiness below, while Second is still loading.
    EXPECT_FALSE(sw.TryEjectLocalModel(error));
    EXPECT_EQ(error, "Can't eject while the model is loading. Try again when it's ready.");
    ASSERT_TRUE(vt_test::PumpUntil([this] { return service->IsReady(); }));
    // The service can be ready before the window has handled the event that says so; pumping lets
    // the message and the status dot catch up.
    vt_test::PumpEvents(30);
    EXPECT_TRUE(Shows(frame, "Second ready."));
    EXPECT_TRUE(Internals(frame).topWidgets.statusDot->active);

    // The manager's eject stops the server and the close says so; the binding stays.
    ModelSwitcher::managerFactory = [](wxWindow*, const ThemeData&, const std::string& loaded,
                                       const std::string& configured, const ModelSwitcher::EjectAction& eject) {
        // The manager is given the loaded and the configured model separately; here the chat's
        // model is the running one, so they agree.
        EXPECT_EQ(loaded, configured);
        std::string why;
        EXPECT_TRUE(eject(why)) << why;
    };
    wxMouseEvent right(wxEVT_RIGHT_UP);
    right.SetEventObject(Internals(frame).topWidgets.modelLabel);
    Internals(frame).topWidgets.modelLabel->GetEventHandler()->ProcessEvent(right);
    EXPECT_TRUE(Shows(frame, "Model unloaded. It reloads when you send your next message."));
    // The server process may take a moment to end after the eject, so its exit is waited for.
    EXPECT_TRUE(vt_test::PumpUntil([this] { return !service->Server().IsProcessRunning(); }));
    // Keeping the binding is what lets the next message load Second again, as the text in the
    // transcript promises.
    EXPECT_EQ(sw.GetPreferenceKey(), second);
    EXPECT_FALSE(sw.TryEjectLocalModel(error));
    EXPECT_EQ(error, "No local model is loaded.");
}

TEST_F(ModelPillTest, ARightClickRepairsADeletedModel)
{
    const std::string running = Model("Running");
    const std::string gone = Model("Gone");
    const std::string spare = Model("Spare");
    MyFrame* frame = OpenLater();
    ModelSwitcher& sw = *Internals(frame).modelSwitcher;
    LoadAndWait(running);

    // The running model replaces the deleted one.
    sw.SetConversationPreferredLocalModel(gone);
    // The file is removed after binding, so the chat points to a path that no longer exists when
    // the pill is clicked.
    std::remove(gone.c_str());
    sw.OnModelPillRightClick(frame);
    EXPECT_TRUE(Shows(frame, "The selected model was deleted. Switched the model pill to Running."));
    EXPECT_EQ(sw.GetPreferenceKey(), running);
    EXPECT_TRUE(Internals(frame).topWidgets.statusDot->active);

    // Without a server, the first scanned model.
    service->StopLocalServer();
    // Lets the window handle the stop before the next repair, which must find no running model.
    vt_test::PumpEvents(30);
    const std::string gone2 = Model("Gone2");
    sw.SetConversationPreferredLocalModel(gone2);
    std::remove(gone2.c_str());
    // The formerly running model's file goes as well, leaving Spare as the one file a scan can
    // find.
    std::remove(running.c_str());
    sw.OnModelPillRightClick(frame);
    EXPECT_TRUE(Shows(frame, "Switched the model pill to Spare."));
    EXPECT_EQ(sw.GetPreferenceKey(), spare);

    // Nothing left: the binding is emptied.
    std::remove(spare.c_str());
    sw.OnModelPillRightClick(frame);
    // The first repair's message begins with the same sentence, so the text is matched through to
    // its end to tell the two apart.
    EXPECT_TRUE(Shows(frame, "The selected model was deleted. Add or download a model before sending."));
    EXPECT_EQ(sw.GetPreferenceKey(), "");
    EXPECT_EQ(sw.GetSavedModel(), "");
    EXPECT_FALSE(Internals(frame).topWidgets.statusDot->active);
}
