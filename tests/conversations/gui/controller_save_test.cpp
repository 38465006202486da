// Autosave through the background writer, the window title, and leaving a chat: the durable
// save with Retry, a recovery copy elsewhere, or staying.
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filefn.h>

#include "app/base/user_folders.h"
#include "tests/conversations/gui/controller_fixture.h"
#include "tests/support/chat_history_test_access.h"

using vt_conv_test::ControllerTest;

// Drives the fixture's controller through saving, leaving and recovering a chat, then checks the
// files on disk, the history's unsaved flag, the window title, the registry and the dialogs that
// were asked. Queued saves are held by a gate: a test closes it, starts a save, looks at or
// changes the state, and calls WaitForSaves before judging the outcome. The leaving tests point
// the history at BlockedPath so that the write fails, and set onQuestion, folderAnswer and
// confirmAnswer beforehand as the user's replies. The last two tests work on the recovery folder
// in the user's local data directory, one table row at a time.
TEST_F(ControllerTest, FirstAutosaveShowsThePathAndTitleBeforeTheWriteEnds)
{
    history->AddUserMessage("Plan a garden", "", {});
    gate.Close();
    // With false as the second argument the save is only queued, so the call returns true while
    // the gate still holds the write. Tests that pass true there look at the file straight after
    // the call, without WaitForSaves.
    ASSERT_TRUE(controller->AutoSaveConversation(true, false, true));
    const std::string path = history->FilePath();
    ASSERT_FALSE(path.empty());
    // The path is claimed for this window as soon as the save is queued, not when the file
    // appears.
    EXPECT_EQ(registry.OwnerOf(path, nullptr), frame);
    EXPECT_EQ(Title(), history->GenerateTitle() + " - Vantorell");
    EXPECT_FALSE(wxFileExists(wxString::FromUTF8(path)));  // queued, not written

    WaitForSaves();
    EXPECT_TRUE(wxFileExists(wxString::FromUTF8(path)));
    EXPECT_FALSE(history->HasUnsavedChanges());
    // Comparing the whole vector also proves that the sidebar was refreshed once only for this
    // save.
    EXPECT_EQ(list.refreshed, std::vector<std::string>{path});
}

// A finished write may mark the chat as saved only if the same chat is still open and unchanged
// since it was queued. The two halves break one of these conditions each.
TEST_F(ControllerTest, StaleCompletionsClearNothing)
{
    history->AddUserMessage("first", "", {});
    gate.Close();
    ASSERT_TRUE(controller->AutoSaveConversation(false, false, true));
    history->AddAssistantMessage("changed while writing", "");
    // A marker title: if the completion set the title again, the generated one would replace it.
    frame->SetTitle("kept");
    WaitForSaves();
    EXPECT_TRUE(history->HasUnsavedChanges());  // the next autosave writes again
    EXPECT_EQ(Title(), "kept");

    // The user switched to another chat before the write ended.
    gate.Close();
    // The chat is still unsaved from the first half, so this call has something to queue.
    ASSERT_TRUE(controller->AutoSaveConversation(false, false, true));
    auto other = std::make_unique<ChatHistory>();
    other->AddUserMessage("another chat", "", {});
    // The raw pointer is taken before the move, because `other` is null afterwards.
    ChatHistory* switched = other.get();
    SwitchChat(std::move(other));
    frame->SetTitle("kept");
    WaitForSaves();
    EXPECT_TRUE(switched->HasUnsavedChanges());
    EXPECT_EQ(Title(), "kept");
}

TEST_F(ControllerTest, UnchangedChatsAreWrittenOnlyWhenTheirFileIsMissing)
{
    history->AddUserMessage("hello", "", {});
    ASSERT_TRUE(controller->AutoSaveConversation(false, true, true));
    const wxString path = wxString::FromUTF8(history->FilePath());
    ASSERT_TRUE(wxFileExists(path));
    EXPECT_FALSE(history->HasUnsavedChanges());

    // Leaving, closing or saving durably writes nothing over a file that holds the chat.
    vt_test::WriteFile(history->FilePath(), "as found");
    EXPECT_TRUE(controller->SaveBeforeLeaving(true));
    // False here goes with nothing having been written, whereas SaveBeforeLeaving reports the same
    // situation as true, meaning the chat may be left.
    EXPECT_FALSE(controller->SaveBeforeClosingInBackground([](bool) {}));
    EXPECT_TRUE(controller->AutoSaveConversation(false, true, true));
    EXPECT_EQ(vt_test::ReadFile(history->FilePath()), "as found");

    // With the file gone and the chat still marked as saved, the two calls that follow differ: the
    // queued one trusts the mark and skips, the durable one with false as its last argument puts
    // the file back.
    wxRemoveFile(path);
    EXPECT_TRUE(controller->AutoSaveConversation(true, false, true));  // unchanged and saved: skipped
    WaitForSaves();
    EXPECT_FALSE(wxFileExists(path));
    EXPECT_TRUE(controller->AutoSaveConversation(false, true, false));  // durable: written anyway
    EXPECT_TRUE(wxFileExists(path));

    ChatHistory empty;  // nothing persistable: nothing written, and that counts as saved
    // Swapping the contents leaves the `history` pointer itself as it was, so the controller goes
    // on working with the same object, now empty.
    std::swap(*history, empty);
    EXPECT_TRUE(controller->AutoSaveConversation(false, true, true));
    EXPECT_TRUE(history->FilePath().empty());
}

TEST_F(ControllerTest, AutosaveRecordsTrustAndWriteRoots)
{
    history->AddUserMessage("hello", "", {});
    history->TrustAllTools();
    const std::string root = vt_test::MakeTempDir("granted");
    history->GrantWriteRootForChat(root);
    ASSERT_TRUE(controller->AutoSaveConversation(false, true, true));
    // The registry keeps grants by file path, so they are looked up under the path the history has
    // after the save.
    EXPECT_TRUE(registry.HasSessionTrust(history->FilePath()));
    EXPECT_EQ(registry.SessionWriteRoots(history->FilePath()), std::vector<std::string>{root});
}

TEST_F(ControllerTest, LeavingRetriesUntilTheWriteSucceeds)
{
    history->AddUserMessage("keep me", "", {});
    history->MoveToFile(BlockedPath());
    // The question being answered is already counted when this runs. The first time the size is 1,
    // so Retry meets the same blocked path and fails; the second time it is 2, the path is
    // repaired and Retry succeeds, which gives the two questions expected below.
    onQuestion = [this] {
        if (questions.size() == 2) {  // the user fixed the disk problem
            // A plain file sits where a directory is needed; swapping it for a directory lets the
            // same path be written.
            unlink(blocker.c_str());
            mkdir(blocker.c_str(), 0700);
        }
        return wxID_YES;
    };
    EXPECT_TRUE(controller->SaveBeforeLeaving(true));
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0].caption, "Conversation Not Saved");
    EXPECT_EQ(questions[0].yesLabel, "Retry");
    EXPECT_EQ(questions[0].noLabel, "Save Elsewhere...");
    EXPECT_EQ(questions[0].cancelLabel, "Keep Chat Open");
    EXPECT_TRUE(wxFileExists(wxString::FromUTF8(history->FilePath())));
    // The flag must be down again once the loop ends, or later requests to leave would look like
    // ones made during the dialog.
    EXPECT_FALSE(controller->IsSavingBeforeLeaving());
}

TEST_F(ControllerTest, LeavingStaysWhenTheUserKeepsTheChatOrCannotBeAsked)
{
    history->AddUserMessage("keep me", "", {});
    history->MoveToFile(BlockedPath());
    // This runs inside the outer SaveBeforeLeaving. If the inner call asked as well, it would come
    // back to this handler, so the count of one question below also shows that it did not.
    onQuestion = [this] {
        // A close request while the dialog is up is refused at once.
        EXPECT_FALSE(controller->SaveBeforeLeaving(false));
        return wxID_CANCEL;
    };
    EXPECT_FALSE(controller->SaveBeforeLeaving(true));
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_FALSE(controller->SaveBeforeLeaving(false));  // nobody to ask: just the answer
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_TRUE(history->HasUnsavedChanges());

    // An empty folder stands for a cancelled chooser. That has to end the attempt: the handler
    // answers No each time, so asking again would never finish.
    folderAnswer.clear();  // Save Elsewhere, then the folder chooser cancelled
    onQuestion = [] { return wxID_NO; };
    EXPECT_FALSE(controller->SaveBeforeLeaving(true));
}

TEST_F(ControllerTest, SaveElsewhereWritesARecoveryCopyUnderTheSameName)
{
    history->AddUserMessage("rescue me", "", {});
    history->MoveToFile(BlockedPath());
    const std::string own = history->FilePath();
    const std::string name = wxFileName(wxString::FromUTF8(own)).GetFullName().utf8_string();
    folderAnswer = vt_test::MakeTempDir("recovery");
    const std::string copy = folderAnswer + "/" + name;
    // Trust is stored by path, so writing a different chat to this path has to drop the old grant,
    // or the rescued chat would inherit it.
    registry.RememberSessionTrust(copy);  // granted to the conversation that file held before
    onQuestion = [] { return wxID_NO; };

    EXPECT_TRUE(controller->SaveBeforeLeaving(true));
    EXPECT_NE(vt_test::ReadFile(copy).find("rescue me"), std::string::npos);
    EXPECT_FALSE(wxFileExists(ChatHistory::GetChatFolder(own) + "/_title.txt"));
    // The copy does not count as the chat's own save: the history keeps its path and stays
    // unsaved, so a later save still aims at the original file.
    EXPECT_EQ(history->FilePath(), own);
    EXPECT_TRUE(history->HasUnsavedChanges());
    EXPECT_FALSE(registry.HasSessionTrust(copy));

    // The copy now exists: declining to replace it keeps the window on the chat.
    confirmAnswer = wxNO;
    // The chat is still unsaved and blocked, so the call takes the same route to the same folder,
    // but now finds the copy from the first half and has to confirm.
    EXPECT_FALSE(controller->SaveBeforeLeaving(true));
    EXPECT_EQ(confirms.back(), "Replace the existing conversation in this folder?");
}

TEST_F(ControllerTest, ARecoveryTargetOpenElsewhereLeadsBackToTheQuestion)
{
    history->AddUserMessage("rescue me", "", {});
    history->MoveToFile(BlockedPath());
    folderAnswer = vt_test::MakeTempDir("recovery-held");
    const std::string name = wxFileName(wxString::FromUTF8(history->FilePath())).GetFullName().utf8_string();
    auto* other = new wxFrame(nullptr, wxID_ANY, "other");
    // Only the registry entry makes the target taken; no file exists there, which lets the later
    // check prove that none was written.
    registry.SetCurrent(other, folderAnswer + "/" + name);
    // No on the first question leads to the held folder and its box; Cancel on the second ends the
    // loop.
    onQuestion = [this] { return questions.size() == 1 ? wxID_NO : wxID_CANCEL; };

    EXPECT_FALSE(controller->SaveBeforeLeaving(true));
    EXPECT_EQ(questions.size(), 2u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "That conversation is open in another window. Choose another folder.");
    EXPECT_EQ(captions[0], "Conversation In Use");
    EXPECT_FALSE(wxFileExists(wxString::FromUTF8(folderAnswer + "/" + name)));
    other->Destroy();
}

// The copy taken when a signal starts the exit is written by a forced exit only: not when the
// chat had nothing unsaved, and not once the window's close settled the chat itself.
TEST_F(ControllerTest, AForcedExitWritesTheCopyTakenAtItsStartUnlessTheCloseSettledTheChat)
{
    const std::string recovery = VtUserLocalDataDir() + "/recovery";
    const struct {
        const char* name;
        bool unsaved;
        bool settled;
        bool written;
    } rows[] = {
        {"nothing unsaved", false, false, false},
        {"unsaved, the close never ran", true, false, true},
        {"unsaved, then settled by the close", true, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SwitchChat(std::make_unique<ChatHistory>());
        history->AddUserMessage(std::string("kept from ") + row.name, "", {});
        history->MoveToFile(BlockedPath());
        // Adding the message marked the chat as changed, so the row with nothing unsaved needs the
        // flag reset by hand.
        if (!row.unsaved)
            ChatHistoryTestAccess::Changed(*history) = false;
        // An empty function means there is nothing to copy, so it must be tested before it is
        // called.
        const std::function<bool()> copy = controller->PrepareForcedExitCopy();
        ASSERT_EQ(static_cast<bool>(copy), row.unsaved);
        // Added after the copy was prepared, this text must not turn up in the file: the copy is a
        // snapshot, not a view of the live chat.
        history->AddAssistantMessage("after the copy was taken", "");
        if (row.settled)
            controller->SettledForExit();
        // The call reports true in the settled row too, although no file is expected there.
        if (copy)
            EXPECT_TRUE(copy());
        const std::string path =
            recovery + "/" + wxFileName(wxString::FromUTF8(history->FilePath())).GetFullName().utf8_string();
        const std::string kept = vt_test::ReadFile(path);
        EXPECT_EQ(kept.find(std::string("kept from ") + row.name) != std::string::npos, row.written) << path;
        EXPECT_EQ(kept.find("after the copy was taken"), std::string::npos);
        ::unlink(path.c_str());
    }
}

// "Open" on a recovery copy puts it back under its own name, unless the conversation file was
// written after the copy was made: that file then stays as it is and the copy opens beside it.
TEST_F(ControllerTest, OpeningARecoveryCopyNeverReplacesANewerChat)
{
    const std::string recovery = VtUserLocalDataDir() + "/recovery";
    const struct {
        const char* name;
        int chatAgeAfterCopy;  // seconds; the chat file is removed when 0
        bool beside;
    } rows[] = {
        {"the chat was saved after the copy", 60, true},
        {"the chat is older than the copy", -60, false},
        {"the chat file is gone", 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string chat = SavedChat("went on after the copy");
        ChatHistory kept;
        kept.SetTitle("Garden plan");
        kept.AddUserMessage("only in the copy", "", {});
        ::mkdir(recovery.c_str(), 0700);
        // The copy has the same file name as the chat, which is what ties the two together.
        const std::string copy = recovery + "/" + wxFileName(wxString::FromUTF8(chat)).GetFullName().utf8_string();
        ASSERT_TRUE(kept.SaveToFile(copy, std::vector<std::string>{}, true, false));
        // Fixed times make the order certain, since both files are really written moments apart.
        // The copy is dated 600 seconds ago; an offset of 60 puts the chat at 540 seconds ago,
        // newer than the copy, and -60 puts it at 660, older.
        const std::time_t made = std::time(nullptr) - 600;
        const timespec copyTimes[2] = {{made, 0}, {made, 0}};
        const timespec chatTimes[2] = {{made + row.chatAgeAfterCopy, 0}, {made + row.chatAgeAfterCopy, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), copyTimes, 0), 0);
        if (row.chatAgeAfterCopy == 0)
            ASSERT_EQ(::unlink(chat.c_str()), 0);
        else
            ASSERT_EQ(::utimensat(AT_FDCWD, chat.c_str(), chatTimes, 0), 0);
        questions.clear();
        onQuestion = [] { return wxID_YES; };

        controller->OfferRecoveryCopies();
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0].message.utf8_string().find("Open adds the copy beside it") != std::string::npos,
                  row.beside);
        // The copy is gone after opening in every row, so the next row again finds just one to ask
        // about.
        EXPECT_FALSE(wxFileExists(wxString::FromUTF8(copy)));
        // One message means the copy was opened by itself, not merged with the saved chat.
        ASSERT_EQ(history->GetMessageCount(), 1u);
        EXPECT_NE(vt_test::ReadFile(history->FilePath()).find("only in the copy"), std::string::npos);
        if (row.beside) {
            EXPECT_NE(history->FilePath(), chat);
            EXPECT_EQ(history->Settings().title, "Garden plan (recovered copy)");
            const std::string newer = vt_test::ReadFile(chat);
            EXPECT_NE(newer.find("went on after the copy"), std::string::npos);
            EXPECT_EQ(newer.find("only in the copy"), std::string::npos);
        } else {
            EXPECT_EQ(history->FilePath(), chat);
        }
    }
}
