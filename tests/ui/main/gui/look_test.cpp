// The look of the window as a user sees it: the main window, Settings, About, the provider editor
// and Manage Models, each at 800x600 and 1400x900 in a dark and the light theme. No label is given
// less room than its text needs, and no control is cut off by the window that holds it (GTK
// criticals fail any window test through the test main).
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>

#include <memory>
#include <sstream>

#include "app/base/gui/os_services.h"
#include "dialogs/gui/about_dialog.h"
#include "dialogs/gui/settings_dialog.h"
#include "dialogs/providers/gui/endpoint_edit_dialog.h"
#include "models/gui/model_manager_dialog.h"
#include "ui/transcript/gui/markdown_renderer.h"
#include "tests/ui/main/gui/main_window_fixture.h"

namespace {

// The controls whose text the toolkit lays out from a best size.
bool HasLabel(wxWindow* w)
{
    return dynamic_cast<wxStaticText*>(w) || dynamic_cast<wxButton*>(w) || dynamic_cast<wxCheckBox*>(w) ||
           dynamic_cast<wxChoice*>(w) || dynamic_cast<wxRadioButton*>(w) || dynamic_cast<wxToggleButton*>(w);
}

std::string Describe(wxWindow* w)
{
    std::ostringstream out;
    out << wxString(w->GetClassInfo()->GetClassName()).utf8_string() << " '" << w->GetLabel().utf8_string() << "'";
    if (auto* choice = dynamic_cast<wxChoice*>(w))
        out << " '" << choice->GetStringSelection().utf8_string() << "'";
    return out.str();
}

// Every shown labelled control narrower or lower than its best size, or reaching past its
// parent's client area.
void FindClipped(wxWindow* window, std::vector<std::string>& out)
{
    for (wxWindow* child : window->GetChildren()) {
        if (!child->IsShown() || child->IsTopLevel())
            continue;
        if (HasLabel(child) && !child->HasFlag(wxST_ELLIPSIZE_END | wxST_ELLIPSIZE_MIDDLE | wxST_ELLIPSIZE_START)) {
            wxSize best = child->GetBestSize();
            const wxSize got = child->GetSize();
            // GTK gives every button a default width of 85 whatever its text: a button needs
            // its text and its padding.
            // A borderless icon button draws its glyph alone.
            if (dynamic_cast<wxButton*>(child) && !child->HasFlag(wxBU_EXACTFIT)) {
                const wxSize text = child->GetTextExtent(child->GetLabel());
                const int padding = child->HasFlag(wxBORDER_NONE) ? 0 : 12;
                best.x = std::min(best.x, text.x + padding);
                if (padding == 0)
                    best.y = got.y;  // a glyph's line height is taller than the glyph
            }
            const wxRect inParent = child->GetRect();
            // A scrolled page holds what scrolls into view.
            const auto* scrolled = dynamic_cast<wxScrolledWindow*>(window);
            const wxSize room = scrolled ? scrolled->GetVirtualSize() : window->GetClientSize();
            if (room.y == 0)
                continue;  // a folded section: nothing of it shows
            std::ostringstream why;
            if (got.x + 1 < best.x || got.y + 1 < best.y)
                why << " best " << best.x << "x" << best.y << " got " << got.x << "x" << got.y;
            if (inParent.GetRight() >= room.x + 1 || inParent.GetBottom() >= room.y + 1 || inParent.x < -1)
                why << " at " << inParent.x << "," << inParent.y << " past its parent " << room.x << "x" << room.y;
            if (!why.str().empty() && !child->GetLabel().empty())
                out.push_back(Describe(child) + why.str());
        }
        FindClipped(child, out);
    }
}

std::string Clipped(wxWindow* top)
{
    top->Layout();
    vt_test::PumpEvents(40);
    std::vector<std::string> found;
    FindClipped(top, found);
    std::string all;
    for (const std::string& line : found)
        all += "\n  " + line;
    return all;
}

struct Look {
    wxSize size;
    const char* theme;
};

class LookTest : public vt_main_test::MainWindowTest, public ::testing::WithParamInterface<Look> {
protected:
    void PrepareSettings() override {}

    MyFrame* OpenAt()
    {
        state->SetTheme(GetParam().theme);
        MyFrame* frame = Open();
        frame->SetSize(GetParam().size);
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
        ModelManagerDialog manager(frame, &theme, "", "", [](std::string&) { return true; });
        Fit(manager);
        EXPECT_EQ(Clipped(&manager), "") << "Manage Models";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LookTest,
                         ::testing::Values(Look{wxSize(800, 600), "dark"}, Look{wxSize(1400, 900), "dark"},
                                           Look{wxSize(800, 600), "light"}, Look{wxSize(1400, 900), "light"}),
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
    ASSERT_TRUE(f->conversationController->LoadConversationFromPath(path));
    ASSERT_TRUE(vt_test::PumpUntil([f] { return !f->chatDisplay->IsReplayPending(); }));
    const MarkdownRenderer& renderer = f->chatDisplay->GetRenderer();
    const int narrow = renderer.LastCodeBoxColumns();
    EXPECT_LT(narrow, 72);
    EXPECT_EQ(narrow, renderer.FittingCodeBoxColumns());

    f->SetSize(wxSize(1400, 900));
    ASSERT_TRUE(vt_test::PumpUntil([&] { return renderer.LastCodeBoxColumns() != narrow; }));
    EXPECT_EQ(renderer.LastCodeBoxColumns(), renderer.FittingCodeBoxColumns());
    EXPECT_GT(renderer.LastCodeBoxColumns(), narrow);
    EXPECT_NE(f->transcriptCtrl->GetValue().Find("int value = compute("), wxNOT_FOUND);
}
