// The look of the window as a user sees it under a window manager: the main window, Settings,
// About, the provider editor and Manage Models, each at 800x600 and 1400x900 in a dark and the
// light theme. No label is given less room than its text needs (an ellipsis counts as a cut unless
// the tooltip holds the whole text), no control is cut off by the panels that hold it, and no
// label's colour melts into its background (GTK criticals fail any window test through the test
// main).
#include <wx/stattext.h>
#include <wx/dcclient.h>
#include <wx/tglbtn.h>
#include <wx/richtext/richtextbuffer.h>

#include <filesystem>
#include <memory>

#include "app/base/gui/os_services.h"
#include "dialogs/gui/about_dialog.h"
#include "dialogs/gui/settings_dialog.h"
#include "dialogs/providers/gui/endpoint_edit_dialog.h"
#include "models/gui/model_manager_dialog.h"
#include "ui/transcript/gui/markdown_renderer.h"
#include "projects/project_context_builder.h"
#include "projects/project_manager.h"
#include "tests/support/gui/look_checks.h"
#include "tests/support/gui/window_manager.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/main_window_fixture.h"

namespace {

std::string Clipped(wxWindow* top) { return vt_look::LayoutFaults(top); }

struct Look {
    wxSize size;
    const char* theme;
};

class LookTest : public vt_main_test::MainWindowTest, public ::testing::WithParamInterface<Look> {
protected:
    void PrepareSettings() override {}

    vt_test::WindowManager windowManager;

    // The window as a busy user has it: a long model name and a project attached.
    MyFrame* OpenAt()
    {
        state->SetTheme(GetParam().theme);
        MyFrame* frame = Open();
        const std::string model = "Qwen3-Coder-30B-A3B-Instruct-Q4_K_M";
        Internals(frame).modelSwitcher->SetConversationPreferredRemoteModel("remote:none/" + model, model);
        Internals(frame).modelSwitcher->UpdateModelLabel();
        ProjectInfo project;
        std::string error;
        EXPECT_TRUE(ProjectManager::CreateProject("Quarterly planning", project, error)) << error;
        Internals(frame).chatHistory->SetProject(project.id, project.name, project.root_path);
        Internals(frame).projectContext->Invalidate();
        Internals(frame).RefreshProjectStrip();
        frame->SetSize(GetParam().size);
        vt_test::PumpUntil([&] { return frame->GetSize() == GetParam().size; }, 3000);
        vt_test::PumpEvents(60);
        return frame;
    }

    // A dialog as big as it wants to be, but never past the window's size.
    void Fit(wxDialog& dialog)
    {
        dialog.Show();
        const wxSize best = dialog.GetSize();
        dialog.SetSize(wxSize(std::min(best.x, GetParam().size.x), std::min(best.y, GetParam().size.y)));
        vt_test::PumpEvents(60);
    }
};

}  // namespace

TEST_P(LookTest, MainWindowAndDialogsGiveEveryLabelItsRoom)
{
    MyFrame* frame = OpenAt();
    const ThemeData theme = state->GetTheme();
    EXPECT_EQ(Clipped(frame), "") << "main window";
    {
        SettingsDialog settings(frame, "", "", theme.id, 8192, 14, false, true, false, false, theme,
                                &state->GetSecretsStore(), &state->GetEndpointStore());
        Fit(settings);
        EXPECT_EQ(Clipped(&settings), "") << "Settings";
    }
    {
        VtAboutDialog about(frame, theme, "1.0.0", "Model", "http://127.0.0.1:8080", "/home/user/models", {});
        Fit(about);
        EXPECT_EQ(Clipped(&about), "") << "About";
    }
    {
        EndpointStore::Endpoint record;
        EndpointEditDialog editor(frame, "Add AI provider", record, &state->GetSecretsStore(), theme, true,
                                  &state->GetEndpointStore(), "", 0);
        Fit(editor);
        EXPECT_EQ(Clipped(&editor), "") << "provider editor";
    }
    {
        // A stored provider with its model highlighted: the main button names the model.
        EndpointStore::Endpoint record;
        record.id = "openrouter";
        record.display_name = "OpenRouter";
        record.base_url = "https://openrouter.ai/api";
        record.models = {{"anthropic/claude-sonnet-4.6", "Claude Sonnet 4.6"}, {"openai/gpt-4o-mini", "GPT-4o mini"}};
        EndpointEditDialog editor(frame, "Edit AI provider", record, &state->GetSecretsStore(), theme, false,
                                  &state->GetEndpointStore(), "anthropic/claude-sonnet-4.6", 1);
        Fit(editor);
        EXPECT_EQ(Clipped(&editor), "") << "provider editor with a model";
    }
    {
        ModelManagerDialog manager(frame, &theme, "", "", [](std::string&) { return true; });
        Fit(manager);
        EXPECT_EQ(Clipped(&manager), "") << "Manage Models";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LookTest,
                         ::testing::Values(Look{wxSize(800, 600), "dark"}, Look{wxSize(1400, 900), "dark"},
                                           Look{wxSize(800, 600), "light"}, Look{wxSize(1400, 900), "light"},
                                           Look{wxSize(MyFrame::kLeastWidth, MyFrame::kLeastHeight), "dark"}),
                         [](const ::testing::TestParamInfo<Look>& info) {
                             return std::string(info.param.theme) + "_" + std::to_string(info.param.size.x);
                         });

namespace {
using CodeBoxWindowTest = vt_main_test::MainWindowTest;
}

// A code box fits the transcript at every window width, and a resize draws the chat's boxes
// again for the new width.
TEST_F(CodeBoxWindowTest, BoxesFollowTheTranscriptWidth)
{
    ChatHistory chat;
    chat.AddUserMessage("Show me code", "", {});
    chat.AddAssistantMessage("Here:\n```cpp\nint value = compute(first_argument, second_argument, third_argument, fourth);\n"
                             "```\nDone.",
                             "");
    const std::string path = ChatHistory::GenerateFilePath();
    ChatHistory::EnsureChatFolder(path, chat.GetChatFolderTitle());
    ASSERT_TRUE(chat.SaveToFile(path, std::vector<std::string>{}, true, true));
    MyFrame* f = Open();
    f->SetSize(wxSize(800, 600));
    vt_test::PumpEvents(100);
    ASSERT_TRUE(Internals(f).conversationController->LoadConversationFromPath(path));
    ASSERT_TRUE(vt_test::PumpUntil([f] { return !Internals(f).chatDisplay->IsReplayPending(); }));
    const MarkdownRenderer& renderer = Internals(f).chatDisplay->GetRenderer();
    const int narrow = renderer.LastCodeBoxColumns();
    EXPECT_LT(narrow, 72);
    EXPECT_EQ(narrow, renderer.FittingCodeBoxColumns());

    f->SetSize(wxSize(1400, 900));
    ASSERT_TRUE(vt_test::PumpUntil([&] { return renderer.LastCodeBoxColumns() != narrow; }));
    EXPECT_EQ(renderer.LastCodeBoxColumns(), renderer.FittingCodeBoxColumns());
    EXPECT_GT(renderer.LastCodeBoxColumns(), narrow);
    EXPECT_NE(Internals(f).transcriptCtrl->GetValue().Find("int value = compute("), wxNOT_FOUND);
}

namespace {

// The lines of the transcript's file cards that the transcript wraps onto more than one line.
std::vector<std::string> BrokenCardLines(MyFrame* f, int& cards)
{
    Internals(f).transcriptCtrl->LayoutContent();
    std::vector<std::string> broken;
    cards = 0;
    const wxRichTextBuffer& buffer = Internals(f).transcriptCtrl->GetBuffer();
    for (wxRichTextObjectList::compatibility_iterator node = buffer.GetChildren().GetFirst(); node;
         node = node->GetNext()) {
        auto* paragraph = dynamic_cast<wxRichTextParagraph*>(node->GetData());
        if (!paragraph)
            continue;
        const wxString text = paragraph->GetTextForRange(paragraph->GetRange());
        if (text.empty() || wxString(L"\u250C\u2502\u2514").Find(text[0]) == wxNOT_FOUND)
            continue;
        if (text[0] == L'\u250C')
            ++cards;
        if (paragraph->GetLines().size() != 1)
            broken.push_back(text.utf8_string());
    }
    return broken;
}

}  // namespace

// A file card stays whole at every width the window allows: drawn for the transcript's width,
// and drawn again when the window is resized.
TEST_F(CodeBoxWindowTest, FileCardsStayWholeAtEveryWidth)
{
    ChatHistory chat;
    const std::string path = ChatHistory::GenerateFilePath();
    const std::string folder = ChatHistory::GetGeneratedFilesDir(path);
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    PresentedFile file;
    file.disk_path = folder + "/quarterly-planning-summary-for-the-leadership-team-final.pdf";
    file.size_bytes = 482113;
    ASSERT_TRUE(vt_test::WriteFile(file.disk_path, "%PDF"));
    chat.AddUserMessage("Make the report", "", {});
    chat.AddUserMessage(ChatHistory::FormatToolBlockAsUserMessage("present", "present report", "Presented 1 file", "",
                                                                  {"presented"}, "", {file}),
                        "", {});
    chat.AddAssistantMessage("Here it is.", "");
    ChatHistory::EnsureChatFolder(path, chat.GetChatFolderTitle());
    ASSERT_TRUE(chat.SaveToFile(path, std::vector<std::string>{}, true, true));
    MyFrame* f = Open();
    f->SetSize(wxSize(1400, 900));
    vt_test::PumpEvents(60);
    ASSERT_TRUE(Internals(f).conversationController->LoadConversationFromPath(path));
    for (const int width : {1400, 1100, 800, int(MyFrame::kLeastWidth), 1400}) {
        SCOPED_TRACE(width);
        f->SetSize(wxSize(width, 700));
        vt_test::PumpUntil([f, width] { return f->GetSize().x == width; }, 3000);
        int cards = 0;
        std::vector<std::string> broken;
        vt_test::PumpUntil(
            [&] {
                if (Internals(f).chatDisplay->IsReplayPending() || Internals(f).chatDisplay->FileCardsNeedRefit())
                    return false;
                broken = BrokenCardLines(f, cards);
                return broken.empty() && cards == 1;
            },
            5000);
        EXPECT_EQ(broken, std::vector<std::string>{});
        EXPECT_EQ(cards, 1);
        EXPECT_EQ(Internals(f).chatDisplay->GetFileChipRegions().size(), 3u);
    }
}

namespace {
using TopBarTest = vt_main_test::MainWindowTest;
}

// The top bar gives way in order as the window narrows: with room the title and the whole model
// name show; the context meter's spare room goes first, then the title goes, then the meter's
// "ctx", then the buttons' margins, then a long name gives up its quantisation or is cut at its
// end (its tooltip keeps it);
// the sidebar gives way before the message field does. The meter counts as it does in the
// program, from the start.
TEST_F(TopBarTest, GivesWayInOrderAsTheWindowNarrows)
{
    MyFrame* f = Open();
    ASSERT_TRUE(state->IsContextMeterOn());
    Internals(f).RefreshContextMeter();
    wxStaticText* meter = Internals(f).topWidgets.contextLabel;
    ASSERT_TRUE(meter->IsShown() && !meter->GetLabel().empty());
    const auto at = [f](int width, const std::string& model) {
        Internals(f).modelSwitcher->SetConversationPreferredRemoteModel("remote:none/" + model, model);
        Internals(f).modelSwitcher->UpdateModelLabel();
        f->SetSize(wxSize(width, 600));
        wxStaticText* name = Internals(f).topWidgets.modelLabel;
        wxWindow* bar = Internals(f).topWidgets.panel;
        // Settled: the bar as wide as the window and the name at the width the bar gave it.
        EXPECT_TRUE(vt_test::PumpUntil([&] {
            return f->GetSize().x == width && bar->GetSize().x == f->GetClientSize().x &&
                   name->GetSize().x == name->GetMinSize().x;
        }, 3000)) << "at " << width;
        const bool whole = name->GetSize().x + 1 >= name->GetTextExtent(name->GetLabel()).x;
        return std::make_pair(Internals(f).topWidgets.title->IsShown(), whole);
    };
    const auto shown = [f] { return Internals(f).topWidgets.modelLabel->GetLabel().utf8_string(); };
    // The name shows as a head of `name` (less its quantisation) and "…", the whole in its tooltip.
    const auto cutAtItsEnd = [&](const std::string& name, const std::string& head) {
        const std::string label = shown();
        const std::string ellipsis = "\u2026";
        return label.size() > ellipsis.size() && label.ends_with(ellipsis) &&
               head.starts_with(label.substr(0, label.size() - ellipsis.size())) &&
               Internals(f).topWidgets.modelLabel->GetToolTipText().utf8_string() == name;
    };
    const std::string longName = "Qwen3-Coder-30B-A3B";
    EXPECT_EQ(at(1400, longName), std::make_pair(true, true));
    EXPECT_EQ(at(800, "gpt-4o"), std::make_pair(true, true));
    // Beside the title, the buttons' narrower margins leave room for the whole name.
    EXPECT_EQ(at(800, longName), std::make_pair(true, true));
    EXPECT_EQ(shown(), longName);
    EXPECT_EQ(at(MyFrame::kLeastWidth, longName).first, false);
    // At the least width a short name still shows whole, and the sidebar has given way to the
    // message field (it comes back to its width with room).
    EXPECT_EQ(at(MyFrame::kLeastWidth, "GPT-4o mini"), std::make_pair(false, true));
    EXPECT_EQ(at(MyFrame::kLeastWidth, "Peer Model A"), std::make_pair(false, true));
    EXPECT_GE(Internals(f).inputWidgets.input->GetSize().x, 200);
    EXPECT_LT(Internals(f).sidebar->ShownWidth(), Internals(f).sidebar->GetWidth());
    // The narrowed sidebar's search box holds a shorter hint whole, the wide one the whole wording.
    wxTextCtrl* search = Internals(f).sidebar->SearchBox();
    const auto hintFits = [search] { return search->GetTextExtent(search->GetValue()).x + 20 <= search->GetSize().x; };
    EXPECT_TRUE(vt_test::PumpUntil(hintFits, 2000)) << search->GetValue() << " in " << search->GetSize().x << " px";
    EXPECT_TRUE(search->GetValue().StartsWith("Search")) << search->GetValue();
    at(1400, longName);
    EXPECT_EQ(Internals(f).sidebar->ShownWidth(), Internals(f).sidebar->GetWidth());
    EXPECT_TRUE(vt_test::PumpUntil([search] { return search->GetValue() == "Search conversations..."; }, 2000))
        << search->GetValue();
    // A name too long for the least width gives up its quantisation and shows the rest whole; its
    // tooltip and a wide window keep the whole name.
    const std::string quantised = "Peer-Model-A-Q4_K_M";
    EXPECT_EQ(at(MyFrame::kLeastWidth, quantised), std::make_pair(false, true));
    EXPECT_EQ(shown(), "Peer-Model-A");
    EXPECT_EQ(Internals(f).topWidgets.modelLabel->GetToolTipText().utf8_string(), quantised);
    at(1400, quantised);
    EXPECT_EQ(shown(), quantised);
    // Names too long for the least width even without a quantisation end in "…", tagged or not,
    // and the pill stands clear of the text that follows it (the context meter's, else a button).
    const auto gapAfterPill = [f] {
        wxStaticText* context = Internals(f).topWidgets.contextLabel;
        const int pillEnd = Internals(f).topWidgets.modelPill->GetScreenRect().GetRight() + 1;
        if (context && context->IsShown() && !context->GetLabel().empty())
            return context->GetScreenRect().GetRight() + 1 - context->GetTextExtent(context->GetLabel()).x - pillEnd;
        return Internals(f).topWidgets.newChatButton->GetScreenRect().x - pillEnd;
    };
    const std::string untagged = "Qwen3-Coder-30B-A3B-Instruct";
    for (const std::string& name : {untagged, untagged + "-Q4_K_M"}) {
        SCOPED_TRACE(name);
        for (const int width : {MyFrame::kLeastWidth, 800}) {
            EXPECT_EQ(at(width, name).second, true) << width;
            EXPECT_TRUE(cutAtItsEnd(name, untagged)) << shown() << " at " << width;
            EXPECT_GE(gapAfterPill(), 6) << "at " << width;
        }
    }
    // A second window on the least screen is a cascade step narrower: the buttons give up the
    // margins around their glyphs before a name of a dozen characters is cut, and a name shown
    // without its quantisation leaves no gap before what follows it.
    const int second = MyFrame::kLeastWidth - MyFrame::kCascadeStep;
    f->SetMinSize(wxSize(second, MyFrame::kLeastHeight - MyFrame::kCascadeStep));
    EXPECT_EQ(at(second, "Fake-Chat-Model"), std::make_pair(false, true));
    EXPECT_EQ(shown(), "Fake-Chat-Model");
    at(second, "Fake-Chat-Model-Q4_K_M");
    EXPECT_EQ(shown(), "Fake-Chat-Model");
    wxStaticText* name = Internals(f).topWidgets.modelLabel;
    EXPECT_LE(name->GetSize().x, name->GetTextExtent(name->GetLabel()).x + 2);
    for (wxWindow* button : {Internals(f).topWidgets.newChatButton, Internals(f).topWidgets.aboutButton})
        EXPECT_GE(button->GetSize().x, button->GetTextExtent(button->GetLabel()).x) << button->GetLabel();
    at(1400, "Fake-Chat-Model-Q4_K_M");
    EXPECT_EQ(Internals(f).topWidgets.newChatButton->GetSize().x, 48);
}
