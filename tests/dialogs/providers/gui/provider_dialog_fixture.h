// What every provider dialog test starts from: endpoint and secrets stores in a fresh folder,
// a local-server scan that finds nothing, and message boxes and confirmations recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/base/gui/os_services.h"
#include "app/base/secrets_backend.h"
#include "dialogs/providers/gui/endpoint_edit_dialog.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_env.h"

namespace vt_provider_test {

// Ticks row `row` of the model list as a click on its box would.
inline void Tick(EndpointEditDialog& editor, int row)
{
    editor.ModelList()->SetSelection(row);
    editor.ModelList()->Check(row, true);
    wxCommandEvent tick(wxEVT_CHECKLISTBOX, editor.ModelList()->GetId());
    tick.SetEventObject(editor.ModelList());
    tick.SetInt(row);
    editor.ModelList()->GetEventHandler()->ProcessEvent(tick);
}

class ProviderDialogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = vt_test::MakeTempDir("providers");
        EndpointEditDialog::SetScanPorts({vt_test::FreePort()});  // nothing answers there
        backend = secrets_backend::MakeMemoryBackend();
        secrets = std::make_unique<SecretsStore>(dir + "/secrets.json", *backend);
        endpoints = std::make_unique<EndpointStore>(dir + "/endpoints.json");
        previousMessage = VtSetMessageBoxHook([this](const VtMessageBoxRequest& r) {
            messages.push_back(r.message.utf8_string());
            return wxOK;
        });
        previousConfirm = VtSetConfirmHook([this](const VtConfirmRequest& r) {
            confirms.push_back(r.caption.utf8_string());
            confirmTexts.push_back(r.message.utf8_string());
            return confirmAnswer;
        });
    }
    void TearDown() override
    {
        EndpointEditDialog::SetScanPorts({});
        VtSetMessageBoxHook(previousMessage);
        VtSetConfirmHook(previousConfirm);
        vt_test::PumpEvents(10);
    }

    // The editor as the provider list opens it, shown.
    std::unique_ptr<EndpointEditDialog> OpenEditor(const EndpointStore::Endpoint& record, int preset,
                                                   bool isNew = true)
    {
        auto editor = std::make_unique<EndpointEditDialog>(nullptr, "Add AI provider", record, secrets.get(), theme,
                                                           isNew, endpoints.get(), "", preset);
        editor->Show();
        return editor;
    }

    std::string dir;
    ThemeData theme = ThemeManager::GetDarkTheme();
    std::unique_ptr<secrets_backend::Backend> backend;
    std::unique_ptr<SecretsStore> secrets;
    std::unique_ptr<EndpointStore> endpoints;
    std::vector<std::string> messages, confirms, confirmTexts;
    int confirmAnswer = wxYES;

private:
    VtMessageBoxHook previousMessage;
    VtConfirmHook previousConfirm;
};

}  // namespace vt_provider_test
