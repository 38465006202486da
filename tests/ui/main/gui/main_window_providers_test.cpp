// The AI providers as the main window reaches them: the File menu's provider list, and the
// connection setup an agent tool asks for.
#include <wx/listctrl.h>
#include <wx/menu.h>

#include "app/app_state.h"
#include "dialogs/providers/gui/endpoint_edit_dialog.h"
#include "dialogs/providers/gui/endpoints_dialog.h"
#include "dialogs/providers/provider_presets.h"
#include "tests/ui/main/gui/main_window_fixture.h"

using vt_main_test::MainWindowTest;

TEST_F(MainWindowTest, FileMenuOpensTheProviderListAndSetupOpensTheEditor)
{
    MyFrame* f = Open();
    EndpointStore::Endpoint local = MakeProviderPreset(4);
    state->GetEndpointStore().endpoints = {local};
    wxMenu* file = f->GetMenuBar()->GetMenu(0);
    const int id = file->FindItem(wxString::FromUTF8("AI Providers\u2026"));
    ASSERT_NE(id, wxNOT_FOUND);
    std::vector<std::string> rows;
    SetProviderListRunner([&](EndpointsDialog& list) {
        for (int i = 0; i < list.List()->GetItemCount(); ++i)
            rows.push_back(list.List()->GetItemText(i, 0).utf8_string() + "|" +
                           list.List()->GetItemText(i, 1).utf8_string());
        return int(wxID_CLOSE);
    });
    f->ProcessCommand(id);
    SetProviderListRunner({});
    EXPECT_EQ(rows, std::vector<std::string>{"Local server|Not required"});

    // The connection setup of an agent tool opens the saved local server for editing.
    std::string title;
    SetEndpointEditRunner([&](EndpointEditDialog& editor) {
        title = editor.GetTitle().utf8_string();
        return int(wxID_CANCEL);
    });
    EXPECT_EQ(Internals(f).RunConnectionSetup("local", ""), "Connection setup cancelled. No changes were saved.");
    SetEndpointEditRunner({});
    EXPECT_EQ(title, "Set up AI provider");
}
