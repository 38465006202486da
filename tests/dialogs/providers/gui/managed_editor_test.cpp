// The provider editor under a window manager at the size it takes on an 800x600 screen: the
// model list keeps rows a person can see and tick with the mouse, its column fits the window and
// the footer's buttons stay whole.
#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "dialogs/providers/gui/endpoint_edit_dialog.h"
#include "dialogs/providers/model_checklist.h"
#include "dialogs/providers/provider_presets.h"
#include "dialogs/providers/provider_texts.h"
#include "tests/dialogs/providers/gui/provider_dialog_fixture.h"
#include "tests/support/gui/window_manager.h"
#include "tests/support/gui_test.h"
#include "tests/support/local_web_server.h"

namespace {

class ManagedProviderEditorTest : public vt_provider_test::ProviderDialogFixture {
protected:
    vt_test::WindowManager windowManager;
};

}  // namespace

TEST_F(ManagedProviderEditorTest, TheModelListShowsRowsThatTickAtTheSizeOfASmallScreen)
{
    vt_test::LocalWebServer server;
    ASSERT_TRUE(server.Ready());
    std::string models;
    for (int i = 0; i < 12; ++i)
        models += std::string(models.empty() ? "" : ",") + R"({"id":"vendor/a-long-model-name-)" + std::to_string(i) + R"("})";
    server.Route("/v1/models", [models](vt_test::WebExchange& x) {
        x.Respond(200, "Content-Type: application/json\r\n", R"({"data":[)" + models + "]}");
    });
    EndpointStore::Endpoint record = MakeProviderPreset(2);
    record.id = "lab";
    record.base_url = server.Base();
    record.auth_scheme = EndpointStore::AuthScheme::kNone;
    auto editor = OpenEditor(record, 2, false);
    // The size the editor takes in the work area of an 800x600 screen with a panel.
    const vt_provider_texts::Extent fit = vt_provider_texts::EditorSize(800, 570);
    editor->SetMinSize(wxSize(fit.width, fit.height));
    editor->SetSize(wxSize(fit.width, fit.height));
    ASSERT_TRUE(vt_test::PumpUntil([&] { return editor->ListedIds().size() == 12; })) << editor->LastFetchStatus();
    ASSERT_TRUE(vt_test::PumpUntil([&] { return editor->IsShownOnScreen() && editor->GetSize().y <= fit.height; }));

    // The column of the list needs no more width than it has (nothing cut at its edge, no
    // sideways scrolling), the footer's buttons lie whole inside the window, and at least three
    // rows of the list lie on screen inside the pane that scrolls it. The window settles some time
    // after the manager sized it: this waits for it, and says what it saw at the deadline.
    wxScrolledWindow* column = editor->RightColumn();
    VtModelCheckList* list = editor->ModelList();
    wxRect seen;
    int rowY[3] = {-1, -1, -1};
    const auto layout = [&] {
        std::ostringstream said;
        if (column->GetVirtualSize().x > column->GetClientSize().x)
            said << "the column needs " << column->GetVirtualSize().x << " px of " << column->GetClientSize().x << "; ";
        // Its own scrollbar lies beyond its host's edge, the themed rail beside it.
        if (column->GetClientSize().x != column->GetParent()->GetClientSize().x)
            said << "the column is " << column->GetClientSize().x << " px wide in a host of "
                 << column->GetParent()->GetClientSize().x << "; ";
        if (editor->RightRail()->GetScreenRect().x != column->GetParent()->GetScreenRect().GetRight() + 1)
            said << "the rail is at " << editor->RightRail()->GetScreenRect().x << ", the host ends at "
                 << column->GetParent()->GetScreenRect().GetRight() << "; ";
        const wxRect inside = editor->GetClientRect();
        for (wxWindow* button : {editor->MainButton(), editor->SaveButton()}) {
            const wxRect at(editor->ScreenToClient(button->GetScreenPosition()), button->GetSize());
            if (!inside.Contains(at) || at.width < button->GetBestSize().x)
                said << button->GetLabel() << " at " << at.x << "+" << at.width << " (needs " << button->GetBestSize().x
                     << ") in " << inside.width << "x" << inside.height << "; ";
        }
        seen = list->GetScreenRect().Intersect(column->GetScreenRect());
        std::set<int> rows;
        std::fill(std::begin(rowY), std::end(rowY), -1);
        for (int y = seen.y; y < seen.GetBottom(); ++y) {
            const int row = list->HitTest(list->ScreenToClient(wxPoint(seen.x + seen.width / 2, y)));
            if (row != wxNOT_FOUND && rows.insert(row).second && row < 3)
                rowY[row] = y;
        }
        if (rows.size() < 3 || rowY[1] < 0)
            said << "the list shows " << seen.height << " px, " << rows.size() << " rows; ";
        return said.str();
    };
    ASSERT_EQ(vt_test::PumpUntilSettled(layout), "");

    // A click on the second row's box ticks it, as it ticks it in the picker.
    const int row = list->HitTest(list->ScreenToClient(wxPoint(seen.x + seen.width / 2, rowY[1] + 6)));
    ASSERT_EQ(row, 1);
    const bool before = list->IsChecked(1);
    const std::string id = editor->ListedIds()[1];
    wxUIActionSimulator sim;
    sim.MouseMove(wxPoint(seen.x + 14, rowY[1] + 8));
    vt_test::PumpEvents(20);
    sim.MouseClick();
    ASSERT_TRUE(vt_test::PumpUntil(
        [&] {
            const auto& ids = editor->ListedIds();
            for (size_t i = 0; i < ids.size(); ++i)
                if (ids[i] == id)
                    return list->IsChecked(static_cast<unsigned>(i)) != before;
            return false;
        },
        5000));
}

// At the size the editor takes on a 640x480 screen a row cannot wrap: a row too long for the list
// is shortened in its middle, keeping the id's start and its "· size" end, and shows whole as the
// tooltip under the pointer; a short row stays whole. No row runs under the list's edge.
TEST_F(ManagedProviderEditorTest, EveryModelRowReadsWholeOrShortenedAtTheLeastScreen)
{
    vt_test::LocalWebServer server;
    ASSERT_TRUE(server.Ready());
    const std::string longId = "accounts/fireworks/models/llama-v3p1-405b-instruct-long-context-preview";
    server.Route("/v1/models", [longId](vt_test::WebExchange& x) {
        x.Respond(200, "Content-Type: application/json\r\n",
                  R"({"data":[{"id":"tiny","context_length":8192},{"id":")" + longId + R"(","context_length":131072}]})");
    });
    EndpointStore::Endpoint record = MakeProviderPreset(2);
    record.id = "lab";
    // In the picker under a name of its own: its row reads "id  =  name   · size".
    EndpointStore::Model named;
    named.id = longId;
    named.display_name = "Llama 3.1 405B Instruct (long context, preview)";
    named.show_in_picker = true;
    record.models = {named};
    record.base_url = server.Base();
    record.auth_scheme = EndpointStore::AuthScheme::kNone;
    auto editor = OpenEditor(record, 2, false);
    const vt_provider_texts::Extent fit = vt_provider_texts::EditorSize(640, 450);
    editor->SetMinSize(wxSize(fit.width, fit.height));
    editor->SetSize(wxSize(fit.width, fit.height));
    ASSERT_TRUE(vt_test::PumpUntil([&] { return editor->ListedIds().size() == 2; })) << editor->LastFetchStatus();
    VtModelCheckList* list = editor->ModelList();
    const auto row = [&](const std::string& id) {
        const auto& ids = editor->ListedIds();
        return static_cast<unsigned>(std::find(ids.begin(), ids.end(), id) - ids.begin());
    };
    // A check box and the row's margins take less than two lines' height of the list's width.
    const auto cut = [&] {
        std::ostringstream said;
        const int room = list->GetClientSize().x - 2 * list->GetCharHeight();
        for (unsigned i = 0; i < list->GetCount(); ++i)
            if (list->GetTextExtent(list->GetString(i)).x > room)
                said << "'" << list->GetString(i).utf8_string() << "' needs " << list->GetTextExtent(list->GetString(i)).x
                     << " px of " << room << "; ";
        return said.str();
    };
    ASSERT_EQ(vt_test::PumpUntilSettled(cut), "");
    EXPECT_EQ(list->GetString(row("tiny")).utf8_string(), "tiny   \u00b7 8K");
    const std::string shortened = list->GetString(row(longId)).utf8_string();
    EXPECT_NE(shortened.find("\u2026"), std::string::npos) << shortened;
    EXPECT_EQ(shortened.rfind("accounts/", 0), 0u) << shortened;
    EXPECT_TRUE(shortened.ends_with("\u00b7 128K")) << shortened;

    // The pointer over the shortened row shows it whole; over the short one, no tooltip.
    const std::string whole = longId + "  =  Llama 3.1 405B Instruct (long context, preview)   \u00b7 128K";
    wxUIActionSimulator sim;
    // The part of the list the pane that scrolls it shows, on the screen.
    const wxRect shown = list->GetScreenRect()
                             .Intersect(editor->RightColumn()->GetScreenRect())
                             .Intersect(wxDisplay(editor.get()).GetGeometry());
    std::string tip;
    for (int y = shown.y + 2; y < shown.GetBottom() && tip != whole; y += 3) {
        if (list->HitTest(list->ScreenToClient(wxPoint(shown.x + shown.width / 2, y))) != static_cast<int>(row(longId)))
            continue;
        sim.MouseMove(wxPoint(shown.x + shown.width / 2, y));
        vt_test::PumpUntil([&] { return (tip = list->GetToolTipText().utf8_string()) == whole; }, 2000);
    }
    EXPECT_EQ(tip, whole);
}
