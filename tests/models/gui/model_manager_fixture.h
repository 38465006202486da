// What the Manage Models window tests share: an empty models folder, model files of any size,
// and every modal of the window answered through its hook and recorded.
#pragma once

#include <gtest/gtest.h>

#include <wx/listctrl.h>
#include <wx/menu.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/base/gui/os_services.h"
#include "app/base/gui/themed_dialogs.h"
#include "models/gui/model_manager_dialog.h"
#include "server/server_manager.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_env.h"

namespace vt_models_test {

// Gives each test an empty models folder and turns the window's blocking prompts into scripted
// answers. SetUp clears the folder and then installs the hooks, keeping each previous one for
// TearDown to restore. When the window asks something, the matching hook records the text in a
// vector and returns an answer field as it stands at that moment. Tests therefore set answers
// before acting and read the vectors afterwards.
inline bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// "GGUF" and `size` bytes in all.
inline std::string Gguf(size_t size, char fill = 'm')
{
    std::string body = "GGUF";
    // Resizing pads after the four header letters, so a size of 6 gives "GGUFmm", but a size below
    // 4 cuts the header itself.
    body.resize(size, fill);
    return body;
}

class ModelManagerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        models = ServerManager::GetModelsDir();
        std::filesystem::remove_all(models);
        ServerManager::EnsureDataDirs();
        previousConfirm = VtSetConfirmHook([this](const VtConfirmRequest& r) {
            confirms.push_back(r.caption.utf8_string() + ": " + r.message.utf8_string());
            return confirmAnswer;
        });
        previousBox = VtSetMessageBoxHook([this](const VtMessageBoxRequest& r) {
            boxes.push_back(r.caption.utf8_string() + ": " + r.message.utf8_string());
            return wxID_OK;
        });
        previousQuestion = VtSetQuestionHook([this](const VtQuestionRequest& r) {
            questions.push_back(r.yesLabel.utf8_string() + "/" + r.noLabel.utf8_string() + "/" +
                                r.cancelLabel.utf8_string() + ": " + r.message.utf8_string());
            return questionAnswer;
        });
        previousModal = VtSetShowModalHook([this](wxDialog& dialog) {
            auto* chooser = dynamic_cast<VtThemedSingleChoiceDialog*>(&dialog);
            // Only the single-choice dialog is accepted, with its entries recorded and the first
            // one picked. Other dialogs that reach this hook are cancelled.
            if (!chooser)
                return wxID_CANCEL;
            for (unsigned i = 0; i < chooser->List()->GetCount(); ++i)
                choices.push_back(chooser->List()->GetString(i).utf8_string());
            chooser->List()->SetSelection(0);
            return wxID_OK;
        });
        previousMenu = VtSetPopupMenuHook([this](wxWindow*, wxMenu& menu, const wxPoint&) {
            // A menu with more or fewer items than one is recorded as "?", so a test that expects
            // a label fails when an item is added.
            menus.push_back(menu.GetMenuItemCount() == 1 ? menu.FindItemByPosition(0)->GetItemLabelText() : "?");
            return menuAnswer;
        });
        previousLauncher = VtSetLauncherHook([this](const std::string& path) {
            launched.push_back(path);
            return true;
        });
        previousSpace = VtSetFreeSpaceHook([this](const std::string&) { return freeSpace; });
    }
    void TearDown() override
    {
        // The installed hooks capture this fixture, so they must be replaced before it is
        // destroyed, or a later call would use a dead object.
        VtSetConfirmHook(previousConfirm);
        VtSetMessageBoxHook(previousBox);
        VtSetQuestionHook(previousQuestion);
        VtSetShowModalHook(previousModal);
        VtSetPopupMenuHook(previousMenu);
        VtSetLauncherHook(previousLauncher);
        VtSetFreeSpaceHook(previousSpace);
    }

    // A model file of `size` bytes (sparse beyond its header).
    std::string Model(const std::string& relative, off_t size = 64)
    {
        const std::string path = models + "/" + relative;
        EXPECT_TRUE(vt_test::WriteFile(path, Gguf(4)));
        // Extending the file sets its size without writing the contents: a size of 1023 is the 4
        // header bytes and 1019 that read as zero. This keeps multi-gigabyte models cheap.
        EXPECT_EQ(::truncate(path.c_str(), size), 0);
        return path;
    }
    static std::string SelectedPath(ModelManagerDialog& d)
    {
        const long row = d.List()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        // Row numbers index RowPaths directly, so both must keep the same order. No selection
        // gives an empty string.
        return row < 0 ? "" : d.RowPaths()[static_cast<size_t>(row)];
    }

    std::string models;
    ThemeData theme = ThemeManager::GetDarkTheme();
    std::vector<std::string> confirms;
    std::vector<std::string> boxes;
    std::vector<std::string> questions;
    std::vector<std::string> choices;
    std::vector<wxString> menus;
    std::vector<std::string> launched;
    int confirmAnswer = wxYES;
    int questionAnswer = wxID_CANCEL;
    int menuAnswer = wxID_NONE;
    // 2^40 bytes, which the window shows as 1.0 TB.
    long long freeSpace = 1LL << 40;

private:
    VtConfirmHook previousConfirm;
    VtMessageBoxHook previousBox;
    VtQuestionHook previousQuestion;
    VtShowModalHook previousModal;
    VtPopupMenuHook previousMenu;
    VtLauncherHook previousLauncher;
    VtFreeSpaceHook previousSpace;
};

}  // namespace vt_models_test
