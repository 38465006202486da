// The Save and Open commands, loading a chat with its session grants and model, deleting chats
// with their folders, and the Markdown export command.
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/stdpaths.h>

#include <filesystem>

#include "conversation/chat_journal.h"
#include "conversations/conversation_names.h"
#include "tests/conversations/gui/controller_fixture.h"

using vt_conv_test::ControllerTest;

// The tests run the commands of a real controller on real files, then read the outcome from the
// disk, the session registry and what the fixture's fakes and dialog hooks recorded. Answers are
// set before the command: `fileAnswer` is the path a file dialog returns, and `busy` says whether
// a reply is running. Opening a chat replaces the object in `history`, so the tests read it
// through the member again after each switch. Background saves and worker loads end after the
// command has returned, so those tests call WaitForSaves, or pump events until IsOpening is false,
// before they check the result.
TEST_F(ControllerTest, SaveWritesOverTheChatsOwnFileOrReportsTheFailure)
{
    history->AddUserMessage("hello", "", {});
    // This first save gives the chat its own file. Without a path the Save command would ask for
    // one, and the check for no file dialog would fail.
    ASSERT_TRUE(controller->AutoSaveConversation(false, true, true));
    history->AddAssistantMessage("more", "");
    // The Save command is written by the background writer, after what it holds: the window
    // goes on at once and hears of the outcome later.
    gate.Close();
    // The closed gate keeps the writer from touching the file, so the checks up to WaitForSaves
    // see the state before the write however fast the writer's thread is.
    controller->OnSaveConversation();
    EXPECT_TRUE(fileDialogs.empty());
    EXPECT_TRUE(transcript.system.empty());
    EXPECT_EQ(vt_test::ReadFile(history->FilePath()).find("more"), std::string::npos);
    WaitForSaves();
    EXPECT_EQ(transcript.system, std::vector<std::string>{"Conversation saved."});
    EXPECT_NE(vt_test::ReadFile(history->FilePath()).find("more"), std::string::npos);
    EXPECT_FALSE(history->HasUnsavedChanges());

    // The chat still has a path, so Save asks nothing, but the folder in that path is a regular
    // file and the write must fail.
    history->MoveToFile(BlockedPath());
    controller->OnSaveConversation();
    WaitForSaves();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Failed to save conversation");
    EXPECT_EQ(captions[0], "Error");
    EXPECT_EQ(boxParents[0], nullptr);
    // The count is still the one line of the first save: a failed save reports in a box and adds
    // no "Conversation saved." to the transcript.
    EXPECT_EQ(transcript.system.size(), 1u);
}

TEST_F(ControllerTest, SaveOfANewChatAsksForAFile)
{
    controller->OnSaveConversation();  // empty new chat: nothing
    EXPECT_TRUE(fileDialogs.empty());

    // The message holds the characters that a default file name may not keep, as the title is made
    // from the chat. In the expected name each of them turns into an underscore, so a title part
    // "a/b: c?" would give "a_b_ c_".
    history->AddUserMessage("a/b: c? \"d\" <e> | f*", "", {});
    history->TrustAllTools();
    const std::string root = vt_test::MakeTempDir("save-root");
    history->GrantWriteRootForChat(root);
    fileAnswer = vt_test::MakeTempDir("save-as") + "/mine.json";
    registry.RememberSessionTrust(fileAnswer);  // left from a conversation that file once held
    registry.RememberSessionWriteRoot(fileAnswer, "/stale/root");
    controller->OnSaveConversation();
    ASSERT_EQ(fileDialogs.size(), 1u);
    // The expected name is worked out from GenerateTitle, so the test doesn't depend on how a
    // title is cut or spaced, just on the replaced characters and the added ".json".
    std::string expected = history->GenerateTitle();
    for (char& c : expected) {
        if (std::string("/\\:?*\"<>|").find(c) != std::string::npos)
            c = '_';
    }
    EXPECT_EQ(fileDialogs[0].defaultName.utf8_string(), expected + ".json");
    EXPECT_EQ(fileDialogs[0].title, "Save Conversation");
    EXPECT_EQ(history->FilePath(), fileAnswer);
    EXPECT_EQ(registry.OwnerOf(fileAnswer, nullptr), frame);
    EXPECT_TRUE(registry.HasSessionTrust(fileAnswer));
    // The exact list matters here: the chat's own root has replaced "/stale/root". The trust flag
    // can't show this, because the old entry and the chat both have it set.
    EXPECT_EQ(registry.SessionWriteRoots(fileAnswer), std::vector<std::string>{root});
    EXPECT_EQ(transcript.system, std::vector<std::string>{"Conversation saved."});
}

TEST_F(ControllerTest, SaveAsOntoAChatOpenElsewhereSavesNothing)
{
    history->AddUserMessage("hello", "", {});
    auto* other = new wxFrame(nullptr, wxID_ANY, "other");
    fileAnswer = vt_test::MakeTempDir("held") + "/held.json";
    // This makes the other window the holder of the path before any file exists there, so the
    // refusal comes from the registry and not from a file found on disk.
    registry.SetCurrent(other, fileAnswer);
    controller->OnSaveConversation();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "That conversation is open in another window.\nClose it there first, or choose a different name.");
    EXPECT_FALSE(wxFileExists(wxString::FromUTF8(fileAnswer)));
    // The refused path isn't adopted either: the chat stays without a file, so a later Save would
    // ask again.
    EXPECT_TRUE(history->FilePath().empty());
    other->Destroy();
}

TEST_F(ControllerTest, OpenLoadsAChatWithItsSessionGrants)
{
    const std::string path = SavedChat("saved question", {model.model});
    const std::string root = vt_test::MakeTempDir("reopened-root");
    // Grants live in the registry under the chat's path and not in the saved file. They are put
    // there first, so that the load has something to hand to the opened chat.
    registry.RememberSessionTrust(path);
    registry.RememberSessionWriteRoot(path, root);
    // With a message in it, the current chat is worth saving when it is left, which is why a slot
    // save for it is expected below.
    history->AddUserMessage("current chat", "", {});
    fileAnswer = path;
    controller->OnLoadConversation();

    EXPECT_EQ(fileDialogs.at(0).title, "Open Conversation");
    EXPECT_EQ(history->FilePath(), path);
    EXPECT_TRUE(history->TrustsAllTools());
    EXPECT_EQ(history->GrantedWriteRoots(), std::vector<std::string>{root});
    EXPECT_EQ(registry.OwnerOf(path, nullptr), frame);
    EXPECT_EQ(chatSwitches, 1);
    // One clear and one begin/end pair: the old chat's lines go once, and the whole replay of the
    // new chat runs inside a single batch.
    EXPECT_EQ(transcript.clears, 1);
    EXPECT_EQ(transcript.batches, 1);
    EXPECT_EQ(transcript.batchEnds, 1);
    EXPECT_EQ(attachments.clears, 1);
    EXPECT_EQ(transcript.users, std::vector<std::string>{"saved question"});
    EXPECT_EQ(slots.saved.size(), 1u);  // the slot of the chat being left
    EXPECT_EQ(Title(), history->GenerateTitle() + " - Vantorell");
    EXPECT_EQ(list.refreshed.back(), path);

    busy = true;  // while busy, Open does nothing
    fileDialogs.clear();
    controller->OnLoadConversation();
    EXPECT_TRUE(fileDialogs.empty());
}

TEST_F(ControllerTest, ALongChatOpensOnAWorkerWhileTheWindowKeepsItsChat)
{
    // At a threshold of one byte even this small file counts as long, so the load takes the worker
    // path.
    controller->openInBackgroundBytes = 1;
    const std::string path = SavedChat("saved question");
    const std::string root = vt_test::MakeTempDir("reopened-root");
    registry.RememberSessionTrust(path);
    registry.RememberSessionWriteRoot(path, root);
    history->AddUserMessage("current chat", "", {});
    // The reply is longer than the part the transcript shows: that part is split on the worker.
    transcript.tail = 8;
    // The address is kept to show that the same chat object stays open while the worker reads, and
    // that it isn't swapped for an equal one.
    ChatHistory* before = history.get();
    // True means here that the opening has begun. The chat changes later, when events are pumped,
    // which is why `history` is compared before and after.
    ASSERT_TRUE(controller->LoadConversationFromPath(path));
    EXPECT_TRUE(controller->IsOpening());
    EXPECT_EQ(history.get(), before);
    const std::string name = wxFileName(wxString::FromUTF8(path)).GetFullName().utf8_string();
    EXPECT_EQ(transcript.system, std::vector<std::string>{"Opening " + name + "\xE2\x80\xA6"});
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !controller->IsOpening(); }));
    EXPECT_EQ(history->FilePath(), path);
    EXPECT_TRUE(history->TrustsAllTools());
    EXPECT_EQ(history->GrantedWriteRoots(), std::vector<std::string>{root});
    EXPECT_EQ(registry.OwnerOf(path, nullptr), frame);
    EXPECT_EQ(transcript.users, std::vector<std::string>{"saved question"});
    EXPECT_EQ(transcript.replies, std::vector<std::string>{"reply to saved question"});
    // The reply "reply to saved question" has 23 characters and the transcript shows a tail of 8,
    // so the reply has to arrive through DisplayStoredReply, with a split made for 8.
    EXPECT_EQ(transcript.splitFor, std::vector<size_t>{8});
    EXPECT_EQ(transcript.clears, 1);
    EXPECT_EQ(chatSwitches, 1);
    EXPECT_EQ(Title(), history->GenerateTitle() + " - Vantorell");

    // A file that does not parse leaves the open chat as it was.
    const std::string broken = vt_test::MakeTempDir("broken") + "/broken.json";
    vt_test::WriteFile(broken, "{ not json");
    before = history.get();
    // The call still returns true for a broken file, since parsing happens on the worker; the
    // failure arrives later as a message box. In a direct load the same file makes the call return
    // false.
    ASSERT_TRUE(controller->LoadConversationFromPath(broken));
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !controller->IsOpening(); }));
    EXPECT_EQ(history.get(), before);
    // The offset in the message counts from zero: in "{ not json" the brace is byte 0, the space
    // byte 1, and the "n" found where a quoted name must start is byte 2.
    EXPECT_EQ(boxes, std::vector<std::string>{"Failed to load conversation file " + broken +
                                              ": it is not valid JSON: missing a name for object member (at byte 2)."
                                              "\n\nThe current conversation is still open."});
}

TEST_F(ControllerTest, ALaterOpenOrAReplyWithdrawsAnOpenStillRunning)
{
    controller->openInBackgroundBytes = 1;
    const std::string first = SavedChat("first");
    const std::string second = SavedChat("second");
    history->AddUserMessage("current chat", "", {});
    ASSERT_TRUE(controller->LoadConversationFromPath(first));
    // No events are pumped between the two calls, so the first opening can't have switched the
    // chat before the second one takes its place.
    ASSERT_TRUE(controller->LoadConversationFromPath(second));
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !controller->IsOpening(); }));
    // The extra pumping gives a late result of the first file time to arrive. Were it not dropped,
    // the path, the user lines and the counts below would change.
    vt_test::PumpEvents(50);
    EXPECT_EQ(history->FilePath(), second);
    EXPECT_EQ(transcript.users, std::vector<std::string>{"second"});
    EXPECT_EQ(transcript.clears, 1);
    EXPECT_EQ(chatSwitches, 1);

    // A reply started while the file was read keeps the window on its chat.
    ASSERT_TRUE(controller->LoadConversationFromPath(first));
    // The flag is set after the load was accepted, so it must be looked at again when the worker's
    // result comes in, not just at the start.
    busy = true;
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !controller->IsOpening(); }));
    // The window keeps the second chat, and the transcript says that the opening was cancelled, so
    // the earlier "Opening" line isn't left without an end.
    EXPECT_EQ(history->FilePath(), second);
    EXPECT_EQ(transcript.system.back(), "Opening " + wxFileName(wxString::FromUTF8(first)).GetFullName().utf8_string() +
                                            " was cancelled.");
}

TEST_F(ControllerTest, OpeningAChatHeldElsewhereRaisesThatWindowOnly)
{
    const std::string path = SavedChat("held");
    auto* other = new wxFrame(nullptr, wxID_ANY, "other");
    registry.SetCurrent(other, path);
    history->AddUserMessage("current", "", {});
    // With this path a save of the current chat can't succeed. The empty `questions` list
    // therefore shows that the holder is checked before anything is done to the current chat.
    history->MoveToFile(BlockedPath());  // a save attempt would ask
    EXPECT_FALSE(controller->LoadConversationFromPath(path));
    EXPECT_TRUE(questions.empty());
    // A SavedChat file holds two messages, a question and its reply, so a count of one can only be
    // the current chat.
    EXPECT_EQ(history->GetMessageCount(), 1u);
    other->Destroy();
}

TEST_F(ControllerTest, AFailedLoadKeepsTheOldChatSaved)
{
    const std::string broken = vt_test::MakeTempDir("broken") + "/broken.json";
    vt_test::WriteFile(broken, "{ not json");
    history->AddUserMessage("still here", "", {});
    ChatHistory* before = history.get();
    EXPECT_FALSE(controller->LoadConversationFromPath(broken));
    EXPECT_EQ(history.get(), before);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Failed to load conversation file " + broken +
                            ": it is not valid JSON: missing a name for object member (at byte 2).\n\nThe current "
                            "conversation is still open.");
    EXPECT_EQ(captions[0], "Load Failed");
    // The chat had no file before the call. The path and the file exist now because the current
    // chat is saved before the other file is read, and a failed load doesn't undo that.
    EXPECT_TRUE(wxFileExists(wxString::FromUTF8(history->FilePath())));
}

TEST_F(ControllerTest, TheSavedModelComesBack)
{
    const std::string localModel = vt_test::MakeTempDir("models") + "/Local-3B.gguf";
    vt_test::WriteFile(localModel, "GGUF");
    // `matches` to `waits` are the answers given to the fake model port. The last three fields are
    // the outcome: whether the cache slot is restored, the ready state last shown (1 or 0), and
    // whether the notice appears.
    struct Case {
        const char* name;
        std::string saved;
        bool matches, active, ready, waits;
        bool restored;
        int dot;
        bool notice;
    };
    // The slot comes back in the first row alone, where a local model is matched, active and
    // ready; a remote model gets the ready dot without a slot. With no match, a window that waits
    // for a pick shows the dot and the notice, while one that keeps its local model shows neither,
    // although its server is ready.
    const std::vector<Case> cases = {
        {"local file, active and ready", localModel, true, true, true, true, true, 1, false},
        {"local file not ready", localModel, true, true, false, true, false, 0, false},
        {"local file not active", localModel, true, false, true, true, false, 0, false},
        {"remote model active and ready", "gpt-x", true, true, true, true, false, 1, false},
        {"no match, waits for a pick", "gone-model", false, true, true, true, false, 1, true},
        {"no match, keeps the local model", "gone-model", false, true, false, false, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = SavedChat(c.name, {c.saved});
        model.matches = c.matches;
        model.active = c.active;
        model.ready = c.ready;
        model.waitsForPick = c.waits;
        // These two records grow with each call, so they are emptied for each row; `preferred` and
        // `dot` simply hold the latest value.
        slots.restored.clear();
        transcript.system.clear();
        ASSERT_TRUE(controller->LoadConversationFromPath(path));
        EXPECT_EQ(model.preferred, c.saved);
        // One line covers both outcomes: the comparison gives a bool, which must equal the row's
        // flag. A restored slot has to be exactly one entry, for this path.
        EXPECT_EQ(slots.restored == std::vector<std::string>{path}, c.restored);
        EXPECT_EQ(model.dot, c.dot);
        const std::string notice = "This chat was saved with " + c.saved +
                                   ", which doesn't match a single AI connection. Pick a model from the model "
                                   "menu before sending.";
        EXPECT_EQ(transcript.system == std::vector<std::string>{notice}, c.notice);
    }
    // The rows above may have raised the counter, so the check for a file that names no model is
    // made against its value at this point.
    const int adopted = model.adopted;
    ASSERT_TRUE(controller->LoadConversationFromPath(SavedChat("no model")));
    EXPECT_EQ(model.adopted, adopted + 1);
}

// The model a chat's file names stays until the user picks another one for the chat: a model the
// window put in its place is not recorded by saves, a model the user picks is, even with nothing
// else changed.
TEST_F(ControllerTest, TheRecordedModelChangesOnlyWhenTheUserChangesIt)
{
    // No connection matches the saved name, so the window runs something else: the fake reports
    // "/models/m/Test-7B.gguf" for saves, and that name must not reach the file.
    model.matches = false;
    model.waitsForPick = false;  // the window keeps running its local model for the chat
    const std::string path = SavedChat("kept model", {"gone-model"});
    ASSERT_TRUE(controller->LoadConversationFromPath(path));
    history->AddUserMessage("one more", "", {});
    ASSERT_TRUE(controller->SaveBeforeLeaving(true));
    // The file is read into a separate ChatHistory, so that looking at what was recorded doesn't
    // alter the open chat.
    const auto recorded = [&path] {
        ChatHistory chat;
        std::vector<std::string> models;
        EXPECT_TRUE(chat.LoadFromFile(path, models));
        return models;
    };
    EXPECT_EQ(recorded(), std::vector<std::string>{"gone-model"});
    // The new message shows that the save did rewrite the file, so the old model name was kept on
    // purpose and isn't just left from an unwritten file.
    EXPECT_NE(vt_test::ReadFile(path).find("one more"), std::string::npos);

    // Changing the model and its key stands for a pick by the user. No message is added after the
    // last save, so the changed model alone has to cause the next write.
    model.model = "/models/m/Picked-13B.gguf";
    model.key = "picked";
    ASSERT_TRUE(controller->SaveBeforeLeaving(true));
    EXPECT_EQ(recorded(), std::vector<std::string>{"/models/m/Picked-13B.gguf"});
    EXPECT_NE(vt_test::ReadFile(path).find("\"model_selection\": \"picked\""), std::string::npos);
}

// A chat of a newer version's file: leaving it unchanged writes nothing, and its changes go to a
// copy, said in the transcript; the file stays as it was.
TEST_F(ControllerTest, ANewerVersionsChatIsSavedAsACopy)
{
    const std::string original = R"({"version": 10, "title": "Later", "messages": [{"role": "user", "content": "hi"}]})";
    const std::string path = NewPath();
    vt_test::WriteFile(path, original);
    ASSERT_TRUE(controller->LoadConversationFromPath(path));
    // The chat is unchanged here, so leaving succeeds without a write. The comparison with
    // `original` further down covers this step as well as the changed save.
    EXPECT_TRUE(controller->SaveBeforeLeaving(true));
    history->AddUserMessage("changed", "", {});
    // Lines from the load are dropped, so that the exact comparison below sees what the save
    // itself says.
    transcript.system.clear();
    ASSERT_TRUE(controller->SaveBeforeLeaving(true));
    EXPECT_EQ(vt_test::ReadFile(path), original);
    // The open chat has moved to the copy, so its later saves go there and no longer concern the
    // original file.
    ASSERT_NE(history->FilePath(), path);
    EXPECT_NE(vt_test::ReadFile(history->FilePath()).find("changed"), std::string::npos);
    EXPECT_EQ(transcript.system, std::vector<std::string>{"This chat's file, " + path +
                                                          ", was written by a newer version of Vantorell, so it is "
                                                          "left as it is. Your changes are saved in a copy: " +
                                                          history->FilePath()});
}

// A message sent in a newer version's chat is journaled beside the copy it is saved to, so that
// each later visit finds the file as that version wrote it, and no visit makes another copy.
TEST_F(ControllerTest, AMessageSentInANewerVersionsChatGoesToOneCopyWithItsJournal)
{
    const std::string original = R"({"version": 99999, "title": "Later", "messages": [{"role": "user", "content": "hi"}]})";
    const std::string path = NewPath();
    vt_test::WriteFile(path, original);
    const std::string folder = ChatHistory::GetConversationsDir();
    // The count is taken after the original was written and includes it, so exactly one more file
    // later on is the copy.
    const size_t chats = chat_journal::ChatFilesIn(folder, ".json").size();
    ASSERT_TRUE(controller->LoadConversationFromPath(path));
    history->AddUserMessage("x", "", {});
    // Journaling has to pick the copy's path before it writes anything. Otherwise the journal
    // would lie beside the original, and the next visit would find the message there.
    controller->JournalSentMessage();
    const std::string copy = history->FilePath();
    ASSERT_NE(copy, path);
    EXPECT_FALSE(std::filesystem::exists(chat_journal::PathFor(path)));
    EXPECT_NE(vt_test::ReadFile(chat_journal::PathFor(copy)).find("\"x\""), std::string::npos);
    // A full save puts the message into the copy's own file, after which the journal has nothing
    // left to hold and is removed.
    ASSERT_TRUE(controller->SaveBeforeLeaving(true));
    EXPECT_FALSE(std::filesystem::exists(chat_journal::PathFor(copy)));
    EXPECT_NE(vt_test::ReadFile(copy).find("\"content\": \"x\""), std::string::npos);

    for (int visit = 0; visit < 2; ++visit) {
        ASSERT_TRUE(controller->LoadConversationFromPath(path));
        // The count of one is the original "hi". A second message would mean that "x" had leaked
        // back into the newer version's chat.
        EXPECT_EQ(history->GetMessageCount(), 1u);
        ASSERT_TRUE(controller->SaveBeforeLeaving(true));
        EXPECT_EQ(vt_test::ReadFile(path), original);
        // The loop runs twice so that a copy made per visit would show: the number stays one above
        // the start after both visits.
        EXPECT_EQ(chat_journal::ChatFilesIn(folder, ".json").size(), chats + 1);
        EXPECT_TRUE(chat_journal::JournalsIn(folder).empty());
    }
}

TEST_F(ControllerTest, DeleteRemovesTheChatWithItsFolderAndGrants)
{
    history->AddUserMessage("doomed", "", {});
    ASSERT_TRUE(controller->AutoSaveConversation(false, true, true));
    const std::string path = history->FilePath();
    const std::string folder = ChatHistory::GetChatFolder(path);
    ASSERT_TRUE(vt_test::WriteFile(folder + "/Workspace/out.txt", "data"));
    // The chat folder links to a folder outside: the link goes, what it points at stays.
    const std::string outside = vt_test::MakeTempDir("outside");
    ASSERT_TRUE(vt_test::WriteFile(outside + "/keep.txt", "keep"));
    std::filesystem::create_symlink(outside, folder + "/Workspace/link");
    registry.RememberSessionTrust(path);
    const std::string held = SavedChat("held elsewhere");
    auto* other = new wxFrame(nullptr, wxID_ANY, "other");
    registry.SetCurrent(other, held);
    std::vector<std::string> closed;

    // Two chats are passed but one is held by the other window, so it is dropped first: the
    // question speaks of a single conversation, and the callback hears of `path` alone. The
    // fixture answers the question with yes.
    controller->DeleteConversations({path, held}, [&](const std::string& p) { closed.push_back(p); });
    EXPECT_EQ(confirms.at(0),
              "Delete this conversation? This cannot be undone.\n\nAny files in this conversation's chat folder will "
              "also be deleted.");
    EXPECT_EQ(transcript.system.at(0), "1 conversation was skipped because it is open in another window.");
    EXPECT_EQ(closed, std::vector<std::string>{path});
    EXPECT_FALSE(wxFileExists(wxString::FromUTF8(path)));
    EXPECT_FALSE(wxDirExists(wxString::FromUTF8(folder)));
    EXPECT_EQ(vt_test::ReadFile(outside + "/keep.txt"), "keep");
    EXPECT_TRUE(wxFileExists(wxString::FromUTF8(held)));
    EXPECT_FALSE(registry.HasSessionTrust(path));
    // The deleted chat was the open one, so the window is left with an empty chat, cleared
    // transcript and attachments, and a title without a chat name.
    EXPECT_TRUE(history->IsEmpty());
    EXPECT_EQ(transcript.clears, 1);
    EXPECT_EQ(attachments.clears, 1);
    EXPECT_EQ(Title(), "Vantorell");

    busy = true;
    // A running reply refuses the whole command, so the callback isn't needed and is left empty.
    controller->DeleteConversations({held}, {});
    EXPECT_EQ(boxes.back(), "Stop the current response before deleting conversations.");
    other->Destroy();
}

TEST_F(ControllerTest, ExportChoosesItsSourceNameAndFolder)
{
    history->AddUserMessage("What is in memory", "", {});
    ASSERT_TRUE(controller->AutoSaveConversation(false, true, true));
    // This reply is added after the save, so memory and file differ by it. Its presence in an
    // export tells which of the two was read.
    history->AddAssistantMessage("only in memory", "");
    const std::string path = history->FilePath();
    const std::string dir = vt_test::MakeTempDir("export");

    struct Case {
        const char* name;
        bool busy;
        std::string chosen;
        // The index of the file type picked in the dialog, counted from zero in the wildcard's
        // order: 0 is Markdown, 1 is Text.
        int filter;
        std::string written;
        bool fromMemory;
    };
    // The filter supplies an extension where the chosen name has none: "/b" with filter 1 becomes
    // "/b.txt", while "/c.log" with the same filter stays as typed. While busy, the text comes
    // from the saved file, as memory may be changing.
    const std::vector<Case> cases = {
        {"idle: memory, .md added", false, dir + "/a", 0, dir + "/a.md", true},
        {"busy: the saved file, .txt by filter", true, dir + "/b", 1, dir + "/b.txt", false},
        {"an extension stays", false, dir + "/c.log", 1, dir + "/c.log", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        busy = c.busy;
        fileAnswer = c.chosen;
        chosenFilter = c.filter;
        controller->ExportConversation(path, false);
        const std::string text = vt_test::ReadFile(c.written);
        EXPECT_EQ(text.rfind("# ", 0), 0u);
        EXPECT_EQ(text.find("only in memory") != std::string::npos, c.fromMemory);
        EXPECT_EQ(text.back(), '\n');
        // Together with the line above, this requires exactly one line feed at the end: the
        // character before the last must be something else.
        EXPECT_NE(text[text.size() - 2], '\n');
        EXPECT_EQ(transcript.system.back(), "Exported conversation to " + c.written);
    }
    busy = false;
    EXPECT_EQ(fileDialogs.back().defaultName.utf8_string(), ExportDefaultFileName(history->GenerateTitle(), false));
    EXPECT_EQ(fileDialogs.back().wildcard, "Markdown (*.md)|*.md|Text (*.txt)|*.txt");

    // Another window offers the folder chosen here; with metrics the report follows a rule.
    auto* second = new wxFrame(nullptr, wxID_ANY, "second");
    // The second controller shares the fixture's history and fakes, so the folder it offers must
    // be remembered outside the first controller.
    others.push_back(MakeController(second));
    fileAnswer = dir + "/m.md";
    others.back()->ExportConversation(path, true);
    EXPECT_EQ(fileDialogs.back().defaultDir.utf8_string(), dir);
    EXPECT_EQ(fileDialogs.back().title, "Export Conversation with Metrics");
    const std::string withMetrics = vt_test::ReadFile(dir + "/m.md");
    EXPECT_NE(withMetrics.find("\n\n---\n\n## Metrics\n\n"), std::string::npos);
    EXPECT_EQ(withMetrics.substr(withMetrics.size() - 4), ")._\n");  // the report's last line, one line feed
    // The controller goes before the window it was made for.
    others.clear();
    second->Destroy();
}

TEST_F(ControllerTest, ExportFailuresKeepWhatWasThere)
{
    // A chat file that can't be read ends the export before a target is asked for, so no file
    // dialog appears.
    controller->ExportConversation(vt_test::MakeTempDir("nochat") + "/missing.json", false);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "The conversation could not be opened for export.");
    EXPECT_TRUE(fileDialogs.empty());

    const std::string path = SavedChat("export me");
    // BlockedPath sets `blocker` as it builds the path, and the remembered folder is compared with
    // that value below.
    fileAnswer = BlockedPath() + ".md";
    controller->ExportConversation(path, false);
    EXPECT_EQ(boxes.back(), "Could not write:\n" + fileAnswer);
    EXPECT_EQ(captions.back(), "Export Conversation");
    // The folder is remembered before the write.
    EXPECT_EQ(ConversationController::RememberedExportFolder(), blocker);

    // An existing export is replaced whole.
    const std::string previous = vt_test::MakeTempDir("previous") + "/old.md";
    vt_test::WriteFile(previous, "previous export that is longer than the new one by far, far, far");
    fileAnswer = previous;
    controller->ExportConversation(path, false);
    EXPECT_EQ(vt_test::ReadFile(previous).find("previous export"), std::string::npos);
}
