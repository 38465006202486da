// The dialogs as a user meets them on the screen this program runs on (CTest runs it on screens of
// 1400x900, 800x600 and 640x480, and at twice the scale on 1920x1080), in a dark and the light
// theme, under a window manager: each one inside the screen and centred on its window, every
// label whole, no control cut off, readable list headers, and a visible focus on every stop of
// the Tab key, each stop named for assistive technology and scrolled into view as it is reached. A toolkit complaint while they open fails the test through the test main.
#include <gtest/gtest.h>

#include <wx/display.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include <wx/image.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "app/base/gui/native_controls.h"
#include "app/base/gui/themed_dialogs.h"
#include "app/base/gui/wx_rgb.h"
#include "app/base/button_role.h"
#include "app/base/secrets_backend.h"
#include "app/base/secrets_store.h"
#include "dialogs/gui/about_dialog.h"
#include "dialogs/gui/connections_dialog.h"
#include "dialogs/gui/settings_dialog.h"
#include "dialogs/providers/gui/endpoint_edit_dialog.h"
#include "dialogs/providers/gui/endpoints_dialog.h"
#include "dialogs/providers/model_list_fetch.h"
#include "dialogs/providers/provider_presets.h"
#include "inference/endpoint_store.h"
#include "models/gui/model_downloader_dialog.h"
#include "models/gui/model_manager_dialog.h"
#include "server/server_manager.h"
#include "tests/support/gui/look_checks.h"
#include "tests/support/gui/window_manager.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_env.h"

namespace {

class DialogLookTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        theme = std::string(GetParam()) == "light" ? ThemeManager::GetLightTheme() : ThemeManager::GetDarkTheme();
        VtMatchToolkitTheme(theme);
        const std::string dir = vt_test::MakeTempDir("look");
        backend = secrets_backend::MakeMemoryBackend();
        secrets = std::make_unique<SecretsStore>(dir + "/secrets.json", *backend);
        endpoints = std::make_unique<EndpointStore>(dir + "/endpoints.json");
        EndpointStore::Endpoint lab;
        lab.id = "lab";
        lab.display_name = "Lab box";
        lab.base_url = "http://127.0.0.1:" + std::to_string(vt_test::FreePort());
        lab.auth_scheme = EndpointStore::AuthScheme::kNone;
        lab.models = {{"qwen3-coder-30b-a3b-instruct", "Qwen3 Coder 30B A3B Instruct"}};
        endpoints->endpoints.push_back(lab);
        secrets->SetSecret("gmail", "api_key", "sk-look-test-0123456789");
        EndpointEditDialog::SetScanPorts({vt_test::FreePort()});  // nothing answers there
        // The main window as the user has it: most of the screen, in its middle.
        const wxRect area = wxDisplay(0u).GetClientArea();
        frame = new wxFrame(nullptr, wxID_ANY, "Vantorell", area.GetPosition() + wxPoint(area.width / 20, area.height / 20),
                            wxSize(area.width * 9 / 10, area.height * 9 / 10));
        frame->SetBackgroundColour(wxColour(theme.background.r, theme.background.g, theme.background.b));
        frame->Show();
        ASSERT_TRUE(vt_test::PumpUntil([this] { return frame->IsShownOnScreen(); }, 10000)) << "the window never showed";
        // A dialog is centred on where its window stands when it opens: the manager places the
        // window first.
        vt_test::WindowManager::Settled(frame);
        std::ostringstream where;
        where << GetParam() << " theme on a " << area.width << "x" << area.height << " screen area, scale "
              << frame->GetContentScaleFactor();
        screen = where.str();
    }
    void TearDown() override
    {
        EndpointEditDialog::SetScanPorts({});
        frame->Destroy();
        vt_test::PumpEvents(20);
    }

    // Shows `dialog` as the program would and checks it whole: `focus` walks the Tab key through it.
    void Check(wxDialog& dialog, const std::string& name, bool focus = true, bool headers = true)
    {
        SCOPED_TRACE(name + ", " + screen);
        dialog.Show();
        // The manager frames and places a dialog some time after it is shown: until then its frame
        // is a sliver at the screen's corner.
        const wxRect screenArea = wxDisplay(0u).GetClientArea();
        wxRect outer;
        const auto placement = [&] {
            outer = vt_test::WindowManager::Outer(&dialog);
            std::ostringstream said;
            said << "dialog at " << outer.x << "," << outer.y << " " << outer.width << "x" << outer.height << ": ";
            if (!dialog.IsShownOnScreen())
                return said.str() + "not shown";
            if (!outer.Contains(wxRect(dialog.ClientToScreen(wxPoint(0, 0)), dialog.GetClientSize())))
                return said.str() + "not round its client area";
            if (!screenArea.Contains(outer))
                return said.str() + "not within the screen";
            // Centred on its window, unless the screen's edge holds it back.
            const wxPoint middle = frame->GetScreenRect().GetPosition() + frame->GetSize() / 2;
            const wxPoint centre = dialog.GetScreenRect().GetPosition() + dialog.GetSize() / 2;
            const bool heldBack = outer.x <= screenArea.x + 1 || outer.y <= screenArea.y + 1 ||
                                  outer.GetRight() >= screenArea.GetRight() - 1 ||
                                  outer.GetBottom() >= screenArea.GetBottom() - 1;
            if (!heldBack && std::abs(centre.x - middle.x) > 40)
                return said.str() + "not centred across its window";
            if (!heldBack && std::abs(centre.y - middle.y) > 60)
                return said.str() + "not centred down its window";
            return std::string();
        };
        EXPECT_EQ(vt_test::PumpUntilSettled(placement), "");
        if (const char* shots = std::getenv("VT_TEST_LOOK_SHOTS")) {  // for a person to look at
            if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
                wxImage::AddHandler(new wxPNGHandler);
            std::string file = std::string(shots) + "/" + GetParam() + "-" + name + ".png";
            std::replace(file.begin() + static_cast<long>(std::string(shots).size()) + 1, file.end(), ' ', '_');
            vt_test::CaptureScreen(vt_look::ScreenPixels(&dialog, outer)).SaveFile(file, wxBITMAP_TYPE_PNG);
        }
        EXPECT_EQ(vt_look::LayoutFaults(&dialog), "");
        if (headers)
            EXPECT_EQ(vt_look::HeaderFaults(&dialog), "");
        if (focus)
            EXPECT_EQ(vt_look::InvisibleFocus(&dialog), "");
        EXPECT_EQ(vt_look::StopFaults(&dialog), "");
    }

    std::unique_ptr<EndpointEditDialog> Editor(int preset, const EndpointStore::Endpoint& record, bool isNew,
                                               const std::string& model = "")
    {
        return std::make_unique<EndpointEditDialog>(frame, isNew ? "Add AI provider" : "Edit AI provider", record,
                                                    secrets.get(), theme, isNew, endpoints.get(), model, preset);
    }

    ThemeData theme;
    std::unique_ptr<secrets_backend::Backend> backend;
    std::unique_ptr<SecretsStore> secrets;
    std::unique_ptr<EndpointStore> endpoints;
    wxFrame* frame = nullptr;
    std::string screen;
    vt_test::WindowManager windowManager;
};

}  // namespace

// Each provider tab of a new provider, and a stored provider with a model highlighted (the main
// button then names it).
TEST_P(DialogLookTest, TheProviderEditorOnEveryTab)
{
    using namespace vt_providers;
    for (int preset : {kPresetLocal, kPresetCustom, kPresetOpenAI, kPresetOpenRouter, kPresetChatGpt}) {
        auto editor = Editor(preset, MakeProviderPreset(preset), true);
        ASSERT_TRUE(vt_test::PumpUntil([&] { return !editor->ScanRunning(); }, 10000)) << "the scan never ended";
        Check(*editor, "new provider, tab " + std::to_string(preset),
              preset == kPresetCustom || preset == kPresetLocal);
    }
    EndpointStore::Endpoint record;
    record.id = "openrouter";
    record.display_name = "OpenRouter";
    record.base_url = kOpenRouterBaseUrl;
    record.models = {{"anthropic/claude-sonnet-4.6", "Claude Sonnet 4.6"}, {"openai/gpt-4o-mini", "GPT-4o mini"}};
    Check(*Editor(kPresetOpenRouter, record, false, "anthropic/claude-sonnet-4.6"), "stored provider", false);
}

namespace {

void CollectFields(wxWindow* window, std::vector<wxTextCtrl*>& out)
{
    for (wxWindow* child : window->GetChildren()) {
        if (auto* field = wxDynamicCast(child, wxTextCtrl); field && field->IsShownOnScreen())
            out.push_back(field);
        else if (!child->IsTopLevel())
            CollectFields(child, out);
    }
}

// The part of `window` the screen shows: its rectangle cut by every window that holds it.
wxRect ShownRect(wxWindow* window)
{
    wxRect shown = window->GetScreenRect();
    for (wxWindow* holder = window->GetParent(); holder && !shown.IsEmpty(); holder = holder->GetParent()) {
        shown.Intersect(holder->GetScreenRect());
        if (holder->IsTopLevel())
            break;
    }
    return shown;
}

}  // namespace

// Every text field draws in the theme's field colours, whatever the desktop's own theme (CTest
// runs this under GTK's dark theme too), and an outcome line reads at 4.5:1 on the dialog: both
// read back from the screen.
TEST_P(DialogLookTest, FieldsAndOutcomeLinesReadInTheTheme)
{
    using namespace vt_providers;
    auto editor = Editor(kPresetCustom, MakeProviderPreset(kPresetCustom), true);
    VtThemedTextEntryDialog rename(frame, theme, "Rename Conversation", "Enter a new conversation title:", "OK");
    rename.Field()->SetValue("Quarterly planning notes");
    const wxColour text = theme.text;
    const wxColour field = theme.inputBackground;
    for (wxDialog* dialog : {static_cast<wxDialog*>(editor.get()), static_cast<wxDialog*>(&rename)}) {
        SCOPED_TRACE(dialog->GetTitle().utf8_string() + ", " + screen);
        dialog->Show();
        ASSERT_TRUE(vt_test::PumpUntil([&] { return dialog->IsShownOnScreen(); }, 5000));
        std::vector<wxTextCtrl*> fields;
        CollectFields(dialog, fields);
        ASSERT_FALSE(fields.empty());
        for (wxTextCtrl* f : fields) {
            // Its right end, where its text or hint seldom reaches, wherever the manager has put
            // the dialog by then.
            wxRect end;
            vt_look::Drawn drawn;
            const bool themed = vt_test::PumpUntil([&] {
                const wxRect whole = ShownRect(f);
                end = wxRect(whole.x + whole.width * 2 / 3, whole.y + 4, whole.width / 3 - 6, whole.height - 8);
                if (end.width < 4 || end.height < 4)
                    return true;
                drawn = vt_look::DrawnColours(f, end);
                return vt::ColourDistance(vt::ToRgb(drawn.background), vt::ToRgb(field)) <= 24;
            }, 5000);
            if (end.width < 4 || end.height < 4)
                continue;
            EXPECT_TRUE(themed) << "field at " << end.x << "," << end.y << " " << end.width << "x" << end.height
                                << " '" << f->GetHint() << "' drawn on "
                                << drawn.background.GetAsString(wxC2S_HTML_SYNTAX) << ", theme field "
                                << field.GetAsString(wxC2S_HTML_SYNTAX);
            EXPECT_GE(vt_look::Contrast(text, drawn.background), 4.5) << f->GetHint();
        }
        dialog->Hide();
    }
    // "✓ ... answered" on the dialog's pane, as the screen shows it.
    editor->Show();
    editor->SetModelStatus("\u2713 127.0.0.1:8080 answered. No key used.", EndpointEditDialog::kToneSuccess);
    wxStaticText* status = editor->ModelStatusLine();
    vt_look::Drawn drawn;
    const bool readable = vt_test::PumpUntil([&] {
        if (!status->IsShownOnScreen() || status->GetLabel().empty())
            return false;
        drawn = vt_look::DrawnColours(status, ShownRect(status));
        return drawn.contrast >= 4.5;
    }, 5000);
    EXPECT_TRUE(readable) << "outcome line " << drawn.strongest.GetAsString(wxC2S_HTML_SYNTAX) << " on "
                          << drawn.background.GetAsString(wxC2S_HTML_SYNTAX) << ": " << drawn.contrast;
}

// After Connect and a ticked model the footer shows its status whole beside or above its buttons,
// the main button names the model (shortened in the middle where the window is narrow), every id
// of the list reads whole, and "Edit as text" takes its new label whole: read back from the
// window's geometry and from the screen.
TEST_P(DialogLookTest, TheProviderEditorAfterConnectingAndTickingAModel)
{
    using namespace vt_providers;
    auto editor = Editor(kPresetOpenRouter, MakeProviderPreset(kPresetOpenRouter), true);
    FetchModelsResult catalog;
    catalog.ok = true;
    catalog.ids = {"anthropic/claude-sonnet-4.6", "openai/gpt-4o-mini", "qwen/qwen3-coder-30b-a3b"};
    catalog.names = {"Claude Sonnet 4.6 with a longer display name", "GPT-4o mini", "Qwen3 Coder 30B A3B"};
    editor->ApplyFetchedModels(catalog);
    Check(*editor, "connected provider", false);
    VtModelCheckList* list = editor->ModelList();
    ASSERT_EQ(list->GetCount(), 3u);
    list->SetSelection(0);
    list->Check(0);
    wxCommandEvent tick(wxEVT_CHECKLISTBOX, list->GetId());
    tick.SetInt(0);
    tick.SetEventObject(list);
    list->GetEventHandler()->ProcessEvent(tick);
    wxCommandEvent pick(wxEVT_LISTBOX, list->GetId());
    pick.SetInt(0);
    pick.SetEventObject(list);
    list->GetEventHandler()->ProcessEvent(pick);

    const wxRect inside = editor->GetClientRect();
    const auto whole = [&](wxWindow* w) {
        const wxRect at(editor->ScreenToClient(w->GetScreenPosition()), w->GetSize());
        return w->IsShownOnScreen() && inside.Contains(at);
    };
    wxButton* main = editor->MainButton();
    wxStaticText* status = editor->FetchStatusLine();
    const auto settled = [&] {
        const wxString label = main->GetLabel();
        return label.StartsWith("Save and use ") && whole(main) && whole(status) && !status->GetLabel().empty() &&
               main->GetTextExtent(label).x + 16 <= main->GetSize().x;
    };
    EXPECT_TRUE(vt_test::PumpUntil(settled, 5000))
        << "main '" << main->GetLabel() << "' " << main->GetSize().x << " px, status '" << status->GetLabel() << "' "
        << status->GetSize().x << " px";
    EXPECT_EQ(main->GetLabel().Find("\u2026") == wxNOT_FOUND, main->GetLabel().EndsWith("longer display name"));
    // The status reads: wrapped lines each within its width, drawn where the screen shows them.
    for (const wxString& line : wxSplit(status->GetLabel(), '\n', '\0'))
        EXPECT_LE(status->GetTextExtent(line).x, status->GetSize().x) << line;
    EXPECT_GE(status->GetSize().x, status->GetTextExtent("in your picker.").x);
    EXPECT_TRUE(vt_test::PumpUntil(
        [&] { return vt_look::DrawnColours(status, ShownRect(status)).contrast >= 4.5; }, 5000))
        << "status drawn at " << vt_look::DrawnColours(status, ShownRect(status)).contrast;
    EXPECT_EQ(vt_look::LayoutFaults(editor.get()), "");
    // Each row's id whole within the list (its name follows where there is room).
    for (const std::string& id : catalog.ids)
        EXPECT_LE(list->GetTextExtent(wxString::FromUTF8(id)).x + 32, list->GetClientSize().x) << id;

    wxButton* edit = editor->EditAsTextButton();
    wxCommandEvent toggle(wxEVT_BUTTON, edit->GetId());
    toggle.SetEventObject(edit);
    edit->GetEventHandler()->ProcessEvent(toggle);
    EXPECT_TRUE(vt_test::PumpUntil([&] {
        return edit->GetLabel() == "Show model list" && edit->GetTextExtent(edit->GetLabel()).x + 16 <= edit->GetSize().x;
    }, 5000)) << edit->GetLabel() << " in " << edit->GetSize().x << " px";
    EXPECT_EQ(vt_look::LayoutFaults(editor.get()), "");
}

TEST_P(DialogLookTest, SettingsAboutListsAndRename)
{
    {
        SettingsDialog settings(frame, "remote:lab/qwen3-coder-30b-a3b-instruct", "", theme.id, 8192, 15, false, true,
                                false, false, theme, secrets.get(), endpoints.get());
        Check(settings, "Settings");
    }
    {
        VtAboutDialog about(frame, theme, "1.0.0", "Qwen3 Coder 30B A3B Instruct", endpoints->endpoints[0].base_url,
                            "/home/user/.local/share/vantorell/models", {});
        Check(about, "About");
    }
    {
        EndpointsDialog list(frame, endpoints.get(), secrets.get(), &theme);
        Check(list, "Connections");
    }
    {
        ConnectionsDialog keys(frame, secrets.get(), &theme, endpoints.get());
        Check(keys, "Service keys");
    }
    {
        VtThemedTextEntryDialog rename(frame, theme, "Rename Conversation", "Enter a new conversation title:", "OK");
        rename.Field()->SetValue("Quarterly planning notes");
        rename.CentreOnParent();
        Check(rename, "Rename");
    }
}

// Manage Models with a long model loaded: the status line that names it reads whole, each of its
// lines within the window.
TEST_P(DialogLookTest, ManageModelsWithALongModelLoaded)
{
    ServerManager::EnsureDataDirs();
    const std::string model = ServerManager::GetModelsDir() + "/Qwen3-Coder-30B-A3B-Instruct-Q4_K_M.gguf";
    std::ofstream(model) << "GGUF";
    ModelManagerDialog manager(frame, &theme, model, model, [](std::string&) { return true; });
    Check(manager, "Manage Models");
    wxStaticText* status = manager.StatusText();
    const wxString whole = manager.StatusLine();
    EXPECT_NE(whole.Find("Qwen3-Coder-30B-A3B-Instruct-Q4_K_M is loaded in memory"), wxNOT_FOUND) << whole;
    wxString shown = status->GetLabel();
    shown.Replace("\n", " ");
    EXPECT_EQ(shown, whole);
    const int room = status->GetParent()->GetClientSize().x - status->GetPosition().x;
    for (const wxString& line : wxSplit(status->GetLabel(), '\n', '\0')) {
        EXPECT_LE(status->GetTextExtent(line).x, room) << line;
        EXPECT_LE(status->GetTextExtent(line).x, status->GetSize().x) << line;
    }
    std::filesystem::remove(model);
}

// The first start's Welcome and Download Models: the catalog's rows, their buttons and Close.
TEST_P(DialogLookTest, WelcomeAndDownloadModels)
{
    ServerManager::EnsureDataDirs();
    for (const bool firstRun : {true, false}) {
        ModelDownloaderDialog downloader(frame, &theme, firstRun);
        Check(downloader, firstRun ? "Welcome" : "Download Models");
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, DialogLookTest, ::testing::Values("dark", "light"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
