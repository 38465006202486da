// The main window under a window manager, as on every desktop: placed whole inside the work area
// with its decorations, opened without a toolkit complaint, a new window cascaded off the current
// one, and its dialogs and the file chooser centred on it.
#include <wx/display.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>

#include "app/base/gui/os_services.h"
#include "app/base/gui/themed_dialogs.h"
#include "app/base/settings_file.h"
#include "models/gui/model_downloader_dialog.h"
#include "projects/gui/project_status_strip.h"
#include "projects/project_context_builder.h"
#include "projects/project_manager.h"
#include "projects/project_strip_text.h"
#include "server/gui/model_switcher.h"
#include "tests/support/gui/gtk_toplevels.h"
#include "tests/support/gui/look_checks.h"
#include "tests/support/gui/window_manager.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/ui/main/gui/main_window_fixture.h"

namespace {

class ManagedWindowTest : public vt_main_test::MainWindowTest {
protected:
    vt_test::WindowManager windowManager;

    // The window's outer rectangle with the manager's decorations, once the manager has placed it.
    static wxRect Outer(wxFrame* frame) { return vt_test::WindowManager::Settled(frame); }
};

}  // namespace

// A first start (no saved geometry) and geometries saved on a larger screen or off this one:
// the whole window with its title bar lies inside the work area.
TEST_F(ManagedWindowTest, TheWindowLiesInsideTheWorkAreaWithItsDecorations)
{
    const wxRect area = wxDisplay(0u).GetClientArea();
    struct Saved {
        const char* what;
        long x, y, w, h;  // w 0: nothing saved
    };
    const Saved cases[] = {
        {"first start", 0, 0, 0, 0},
        {"taller than the screen", 40, 30, 1200, area.height + 200},
        {"bottom edge below the screen", 100, area.height - 650, 1100, 700},
    };
    for (const Saved& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.w) {
            auto config = VtOpenSettingsFile();
            config->Write("WindowX", c.x);
            config->Write("WindowY", c.y);
            config->Write("WindowW", c.w);
            config->Write("WindowH", c.h);
            config->Flush();
        }
        MyFrame* f = Open();
        const wxRect outer = Outer(f);
        EXPECT_TRUE(area.Contains(outer)) << outer.x << "," << outer.y << " " << outer.width << "x" << outer.height
                                          << " in " << area.width << "x" << area.height;
        // The manager drew a title bar above the client area.
        EXPECT_GT(f->ClientToScreen(wxPoint(0, 0)).y - outer.y, 10);
        f->Destroy();
        vt_test::PumpEvents(50);
    }
}

// Ctrl+Shift+N opens the new window a step down and right of the current one, not over it; where
// that would leave the work area it is made smaller (on the least screen the window fits, below its
// usual least size) or, at its least size, goes a step back up or left. The new window lies whole
// in the work area either way.
TEST_F(ManagedWindowTest, ANewWindowCascadesOffTheCurrentOneWhollyInTheWorkArea)
{
    const wxRect area = wxDisplay(0u).GetClientArea();
    MyFrame* f = Open();
    // Sized by the manager once it has its menu bar.
    ASSERT_TRUE(vt_test::PumpUntil([f] { return f->GetMenuBar() != nullptr; }, 20000));
    const wxSize size = vt_test::WindowManager::Settled(f).GetSize();
    struct Case {
        const char* what;
        wxPoint first;
    };
    const Case cases[] = {
        {"from the work area's corner", area.GetPosition()},
        {"from the far corner", wxPoint(std::max(area.x, area.GetRight() + 1 - size.x),
                                        std::max(area.y, area.GetBottom() + 1 - size.y))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f->Move(c.first);
        // A loaded machine can show the frame for a moment between the manager's steps: wait for
        // it to stand where asked, whole in the area.
        vt_test::PumpUntil([&] {
            const wxRect outer = vt_test::WindowManager::Outer(f);
            return outer.GetPosition() == c.first && area.Contains(outer);
        }, 5000);
        const wxRect first = vt_test::WindowManager::Outer(f);
        ASSERT_TRUE(area.Contains(first)) << first.x << "," << first.y << " " << first.width << "x" << first.height
                                          << " in " << area.width << "x" << area.height;
        // A step off in each direction.
        const auto stepped = [&first](const wxRect& next) {
            return std::abs(next.x - first.x) == 48 && std::abs(next.y - first.y) == 48;
        };
        MyFrame* second = NewWindowByKeys(f);
        ASSERT_NE(second, nullptr);
        // The window takes its place with its menu bar, once the manager has given it its size;
        // the manager moves it a moment after the window asks.
        vt_test::PumpUntil([&] {
            const wxRect next = vt_test::WindowManager::Outer(second);
            return second->GetMenuBar() && stepped(next) && area.Contains(next);
        }, 5000);
        const wxRect next = vt_test::WindowManager::Outer(second);
        EXPECT_TRUE(stepped(next)) << first.x << "," << first.y << " " << first.width << "x" << first.height << " to "
                                   << next.x << "," << next.y << " " << next.width << "x" << next.height << " in "
                                   << area.width << "x" << area.height << " (asked " << c.first.x << ","
                                   << c.first.y << ")" << " wx " << f->GetPosition().x << "," << f->GetPosition().y << " client "
                                   << f->ClientToScreen(wxPoint()).x << "," << f->ClientToScreen(wxPoint()).y
                                   << " second wx " << second->GetPosition().x << "," << second->GetPosition().y
                                   << " client " << second->ClientToScreen(wxPoint()).x << ","
                                   << second->ClientToScreen(wxPoint()).y;
        EXPECT_TRUE(area.Contains(next));
        second->Destroy();
        vt_test::PumpEvents(50);
    }
}

// "New Skill..." chosen from the Skills menu of the project strip opens its dialog centred on the
// window that asked, wherever that window stands and whatever its size, and inside the work area.
TEST_F(ManagedWindowTest, NewSkillOpensCentredOnItsWindow)
{
    const wxRect area = wxDisplay(0u).GetClientArea();
    struct Case {
        const char* what;
        wxRect frame;
    };
    // Each window as large as asked where the screen allows, else as large as the work area; and
    // as near as it fits to where asked (on the least screen every case fills the area).
    const auto fitted = [&area](int x, int y, int w, int h) {
        const wxSize size(std::min(w, area.width), std::min(h, area.height));
        return wxRect(std::clamp(x, area.x, area.GetRight() + 1 - size.x),
                      std::clamp(y, area.y, area.GetBottom() + 1 - size.y), size.x, size.y);
    };
    const Case cases[] = {
        {"large, left and high", fitted(area.x + 40, area.y + 30, 1098, 675)},
        {"small, off to the right", fitted(area.GetRight() - 800, area.y + 200, 780, 540)},
        {"small, low and left", fitted(area.x + 20, area.GetBottom() - 600, 780, 540)},
    };
    MyFrame* f = Open();
    ProjectInfo info;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProject("Acme", info, error)) << error;
    Internals(f).chatHistory->SetProject(info.id, info.name, info.root_path);
    Internals(f).projectContext->Invalidate();
    Internals(f).RefreshProjectStrip();
    VtSetPopupMenuHook([](wxWindow*, wxMenu&, const wxPoint&) { return 8112; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f->SetSize(c.frame);
        vt_test::PumpUntil([&] { return vt_test::WindowManager::Outer(f).GetPosition() == c.frame.GetPosition(); },
                           20000);
        vt_test::WindowManager::Settled(f);
        const wxRect parent = f->GetScreenRect();
        wxRect shown;
        modalAnswer = [&](wxDialog& dialog) {
            dialog.CallAfter([&dialog, &shown] {
                vt_test::WindowManager::Settled(&dialog);
                shown = dialog.GetScreenRect();
                dialog.EndModal(wxID_CANCEL);
            });
            return dialog.ShowModal();
        };
        wxMouseEvent up(wxEVT_LEFT_UP);
        up.SetEventObject(Internals(f).projectStrip->SkillsLabel());
        Internals(f).projectStrip->SkillsLabel()->GetEventHandler()->ProcessEvent(up);
        ASSERT_FALSE(shown.IsEmpty());
        const wxPoint want = parent.GetPosition() + wxPoint(parent.width / 2, parent.height / 2);
        const wxPoint got = shown.GetPosition() + wxPoint(shown.width / 2, shown.height / 2);
        // Across to a pixel; down within a title bar (the toolkit centres what lies below it).
        EXPECT_LE(std::abs(got.x - want.x), 4) << got.x << " for " << want.x;
        EXPECT_LE(std::abs(got.y - want.y), 24) << got.y << " for " << want.y;
        EXPECT_TRUE(area.Contains(shown));
    }
    VtSetPopupMenuHook(nullptr);
}

// The attach button opens the toolkit's own file chooser centred on the window that asked, wherever
// that window stands and whatever its size, and inside the work area (read back from GTK: the
// toolkit does not list its native choosers), not in the screen's corner.
TEST_F(ManagedWindowTest, TheAttachChooserOpensCentredOnItsWindow)
{
    const wxRect area = wxDisplay(0u).GetClientArea();
    const auto fitted = [&area](int x, int y, int w, int h) {
        const wxSize size(std::min(w, area.width), std::min(h, area.height));
        return wxRect(std::clamp(x, area.x, area.GetRight() + 1 - size.x),
                      std::clamp(y, area.y, area.GetBottom() + 1 - size.y), size.x, size.y);
    };
    const struct {
        const char* what;
        wxRect frame;
    } cases[] = {
        {"large, left and high", fitted(area.x + 40, area.y + 30, 1098, 675)},
        {"small, off to the right", fitted(area.GetRight() - 800, area.y + 200, 780, 540)},
    };
    MyFrame* f = Open();
    VtSetFileDialogHook(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        f->SetSize(c.frame);
        vt_test::PumpUntil([&] { return vt_test::WindowManager::Outer(f).GetPosition() == c.frame.GetPosition(); },
                           20000);
        const wxRect parent = vt_test::WindowManager::Settled(f);
        // The chooser as the manager placed it, once it stood still for a moment.
        wxRect seen, last;
        int still = 0;
        wxTimer watch;
        watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            for (const vt_test::GtkToplevel& shown : vt_test::GtkToplevels()) {
                if (shown.title != "Attach files" || shown.frame.IsEmpty() || !shown.mapped)
                    continue;
                seen = shown.frame;
                still = seen.GetPosition() == last.GetPosition() && seen.width == last.width ? still + 1 : 0;
                last = seen;
                if (still >= 3)
                    vt_test::CancelGtkDialog(shown.window);
            }
        });
        watch.Start(50);
        wxUIActionSimulator sim;
        wxWindow* attach = Internals(f).inputWidgets.attachButton;
        sim.MouseMove(attach->GetScreenRect().GetPosition() + attach->GetSize() / 2);
        vt_test::PumpEvents(10);
        sim.MouseClick();
        const bool answered = vt_test::PumpUntil([&] { return still >= 3; }, 10000);
        watch.Stop();
        vt_test::PumpEvents(30);
        ASSERT_TRUE(answered) << "no chooser";
        const wxRect shown = seen;
        const wxPoint want = parent.GetPosition() + wxPoint(parent.width / 2, parent.height / 2);
        const wxPoint got = shown.GetPosition() + wxPoint(shown.width / 2, shown.height / 2);
        // Across to a pixel; down within a title bar (the toolkit centres what lies below it).
        EXPECT_LE(std::abs(got.x - want.x), 4) << got.x << " for " << want.x;
        EXPECT_LE(std::abs(got.y - want.y), 24) << got.y << " for " << want.y;
        EXPECT_TRUE(area.Contains(shown)) << shown.width << "x" << shown.height << " at " << shown.x << "," << shown.y;
    }
}

// Every stop of the window's Tab key reads to assistive technology as what it is (the suite runs
// this also on a 640x480 screen): the project strip's menus as "Project" and "Skills", and the
// model pill as the model it shows, whole however little of the name the bar has room for, and
// again when the model changes.
TEST_F(ManagedWindowTest, EveryStopOfTheWindowReadsAsWhatItIs)
{
    MyFrame* f = Open();
    ASSERT_TRUE(vt_test::PumpUntil([f] { return f->GetMenuBar() != nullptr; }, 20000));
    Outer(f);
    EXPECT_EQ(vt_look::StopFaults(f), "");
    const auto heardAt = [f](wxWindow* stop) {
        stop->SetFocus();
        vt_test::PumpUntil([stop] { return wxWindow::FindFocus() == stop; }, 2000);
        const vt_look::Announced heard = vt_look::AnnouncedFocus(f);
        return heard.role + " '" + heard.name + "'";
    };
    EXPECT_EQ(heardAt(Internals(f).projectStrip->ProjectLabel()), "push button 'Project'");
    EXPECT_EQ(heardAt(Internals(f).projectStrip->SkillsLabel()), "push button 'Skills'");
    for (const std::string model : {"Fake Chat Model 7B Instruct Q4_K_M", "Qwen3 Coder"}) {
        Internals(f).topWidgets.modelLabel->SetLabel(wxString::FromUTF8(model));
        EXPECT_EQ(heardAt(Internals(f).topWidgets.modelPill), "push button 'Model: " + model + "'");
    }
}

// The project strip's dialogs lie whole on the screen (the suite runs this also on a 640x480 one),
// each text whole inside them, and the Tab key shows where it lands in each.
TEST_F(ManagedWindowTest, TheProjectStripDialogsOpenWholeOnTheScreen)
{
    const wxRect area = wxDisplay(0u).GetClientArea();
    struct Case {
        const char* what;
        bool skills;  // else the Project menu
        int command;
        const char* project;  // made before the case, when named
    };
    const Case cases[] = {
        {"New Project", false, kCmdProjectNew, nullptr},
        {"Attach a project, none yet", false, kCmdProjectAttach, nullptr},
        {"Attach a project, one listed", false, kCmdProjectAttach, "Acme"},
        {"New Skill", true, 8112, nullptr},
    };
    MyFrame* f = Open();
    vt_test::PumpUntil([f] { return f->GetMenuBar() != nullptr; }, 5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.project) {
            ProjectInfo info;
            std::string error;
            ASSERT_TRUE(ProjectManager::CreateProject(c.project, info, error)) << error;
        }
        VtSetPopupMenuHook([&c](wxWindow*, wxMenu&, const wxPoint&) { return c.command; });
        wxRect outer;
        std::string faults = "not shown";
        modalAnswer = [&](wxDialog& dialog) {
            dialog.CallAfter([&dialog, &outer, &faults] {
                outer = vt_test::WindowManager::Settled(&dialog);
                faults = vt_look::LayoutFaults(&dialog) + vt_look::InvisibleFocus(&dialog) +
                         vt_look::StopFaults(&dialog);
                dialog.EndModal(wxID_CANCEL);
            });
            return dialog.ShowModal();
        };
        wxWindow* label = c.skills ? Internals(f).projectStrip->SkillsLabel() : Internals(f).projectStrip->ProjectLabel();
        wxMouseEvent up(wxEVT_LEFT_UP);
        up.SetEventObject(label);
        label->GetEventHandler()->ProcessEvent(up);
        EXPECT_EQ(faults, "");
        EXPECT_TRUE(area.Contains(outer)) << outer.width << "x" << outer.height << " at " << outer.x << "," << outer.y;
    }
    VtSetPopupMenuHook(nullptr);
}

// A first start under the manager: the downloader the first window opens is made once the window
// has its real size (the manager lays a new window out a few pixels wide first), so a dialog
// centred on it stands over it, not in the screen's corner.
TEST_F(ManagedWindowTest, TheFirstRunDialogCentresOnTheSizedWindow)
{
    ASSERT_TRUE(state->IsFirstRun());
    wxRect parentRect, dialogRect;
    ModelSwitcher::downloaderFactory = [&](wxWindow* parent, const ThemeData& theme) {
        parentRect = parent->GetScreenRect();
        VtThemedTextEntryDialog dialog(parent, theme, "Welcome", "Model:", "Download");
        dialogRect = dialog.GetScreenRect();
        return std::string();
    };
    MyFrame* f = Open();
    vt_test::PumpUntil([&] { return !parentRect.IsEmpty(); }, 5000);
    ModelSwitcher::downloaderFactory = nullptr;
    ASSERT_FALSE(parentRect.IsEmpty());
    EXPECT_EQ(parentRect.GetSize(), f->GetSize());
    const wxPoint parentCentre = parentRect.GetPosition() + wxPoint(parentRect.width / 2, parentRect.height / 2);
    const wxPoint dialogCentre = dialogRect.GetPosition() + wxPoint(dialogRect.width / 2, dialogRect.height / 2);
    EXPECT_LE(std::abs(parentCentre.x - dialogCentre.x), 2);
    EXPECT_LE(std::abs(parentCentre.y - dialogCentre.y), 2);
}

// A first start on any screen (the suite runs this also on a 640x480 one): the first window lies
// whole on the screen in the middle of the work area, and the Welcome dialog it opens lies whole on
// the screen, centred on the window.
TEST_F(ManagedWindowTest, TheFirstWindowAndWelcomeOpenWholeAndCentred)
{
    ASSERT_TRUE(state->IsFirstRun());
    const wxRect area = wxDisplay(0u).GetClientArea();
    wxRect welcome;
    std::string welcomeTitle;
    const VtShowModalHook previous = VtSetShowModalHook([&](wxDialog& dialog) {
        // Shown as a modal is shown, for the manager to place it, then put away.
        dialog.Show();
        welcome = vt_test::WindowManager::Settled(&dialog);
        welcomeTitle = dialog.GetTitle().utf8_string();
        dialog.Hide();
        return wxID_CANCEL;
    });
    ModelSwitcher::downloaderFactory = [](wxWindow* parent, const ThemeData& theme) {
        RunModelDownloaderDialog(parent, &theme, true);
        return std::string();
    };
    MyFrame* f = Open();
    vt_test::PumpUntil([&] { return !welcome.IsEmpty(); }, 10000);
    ModelSwitcher::downloaderFactory = nullptr;
    VtSetShowModalHook(previous);
    const wxRect outer = Outer(f);
    const auto describe = [](const wxRect& r) {
        return std::to_string(r.width) + "x" + std::to_string(r.height) + " at " + std::to_string(r.x) + "," +
               std::to_string(r.y);
    };
    const auto centre = [](const wxRect& r) { return r.GetPosition() + wxPoint(r.width / 2, r.height / 2); };
    SCOPED_TRACE("work area " + describe(area) + ", window " + describe(outer) + ", Welcome " + describe(welcome));
    EXPECT_EQ(welcomeTitle, "Welcome to Vantorell");
    EXPECT_TRUE(area.Contains(outer));
    EXPECT_TRUE(area.Contains(welcome));
    // Within the few pixels a title bar adds above a window.
    EXPECT_LE(std::abs(centre(outer).x - centre(area).x), 16);
    EXPECT_LE(std::abs(centre(outer).y - centre(area).y), 16);
    EXPECT_LE(std::abs(centre(welcome).x - centre(outer).x), 30);
    EXPECT_LE(std::abs(centre(welcome).y - centre(outer).y), 30);
}

// A dialog closed and destroyed a moment later (the project strip's are) is let go by the manager
// while it still exists: the dialogs opened after it still open centred on their window, at their
// full size, not in the screen's corner a few pixels wide.
TEST_F(ManagedWindowTest, DialogsAfterAClosedOneStillOpenCentred)
{
    const wxRect area = wxDisplay(0u).GetClientArea();
    MyFrame* f = Open();
    ASSERT_TRUE(vt_test::PumpUntil([f] { return f->GetMenuBar() != nullptr; }, 20000));
    vt_test::WindowManager::Settled(f);
    const wxRect parent = f->GetScreenRect();
    const int commands[] = {kCmdProjectNew, kCmdProjectAttach, kCmdProjectAttach};
    for (size_t round = 0; round < std::size(commands); ++round) {
        SCOPED_TRACE("dialog " + std::to_string(round + 1));
        VtSetPopupMenuHook([&](wxWindow*, wxMenu&, const wxPoint&) { return commands[round]; });
        wxRect shown;
        wxSize asked;
        modalAnswer = [&](wxDialog& dialog) {
            asked = dialog.GetSize();
            dialog.CallAfter([&dialog, &shown] {
                vt_test::WindowManager::Settled(&dialog);
                shown = dialog.GetScreenRect();
                // Closed from the keyboard, as a person closes it.
                wxUIActionSimulator().Char(WXK_ESCAPE);
            });
            const int code = dialog.ShowModal();
            // Closed, not yet destroyed: the manager lets it go meanwhile, as on a busy machine.
            vt_test::PumpEvents(200);
            return code;
        };
        wxWindow* label = Internals(f).projectStrip->ProjectLabel();
        wxMouseEvent up(wxEVT_LEFT_UP);
        up.SetEventObject(label);
        label->GetEventHandler()->ProcessEvent(up);
        vt_test::PumpEvents(50);
        ASSERT_FALSE(shown.IsEmpty());
        EXPECT_EQ(shown.GetSize(), asked);
        const wxPoint want = parent.GetPosition() + wxPoint(parent.width / 2, parent.height / 2);
        const wxPoint got = shown.GetPosition() + wxPoint(shown.width / 2, shown.height / 2);
        EXPECT_LE(std::abs(got.x - want.x), 4) << got.x << " for " << want.x;
        EXPECT_LE(std::abs(got.y - want.y), 24) << got.y << " for " << want.y;
        EXPECT_TRUE(area.Contains(shown));
    }
    VtSetPopupMenuHook(nullptr);
}

// A menu opened from the keyboard and closed by Escape gives the keyboard back to the control
// that opened it (not to the composer): the project strip's labels and the model pill. The menus
// are the toolkit's own, closed by a real Escape once they show.
TEST_F(ManagedWindowTest, EscapeFromAMenuGivesTheFocusBackToItsOpener)
{
    MyFrame* f = Open();
    ASSERT_TRUE(vt_test::PumpUntil([f] { return f->GetMenuBar() != nullptr && f->IsActive(); }, 20000));
    wxUIActionSimulator sim;
    bool shown = false;
    bool closed = false;
    wxTimer escape;
    escape.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (shown && !closed)
            sim.Char(WXK_ESCAPE);
    });
    escape.Start(300);
    VtSetPopupMenuHook([&](wxWindow* window, wxMenu& menu, const wxPoint& at) {
        menu.Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
            shown = true;
            event.Skip();
        });
        const int chosen = window->GetPopupMenuSelectionFromUser(menu, at);
        closed = true;
        return chosen;
    });
    struct Opener {
        const char* what;
        wxWindow* control;
        int key;
    };
    const Opener openers[] = {
        {"Project", Internals(f).projectStrip->ProjectLabel(), WXK_RETURN},
        {"Skills", Internals(f).projectStrip->SkillsLabel(), WXK_SPACE},
        {"model pill", Internals(f).topWidgets.modelPill, WXK_SPACE},
    };
    for (const Opener& o : openers) {
        SCOPED_TRACE(o.what);
        shown = closed = false;
        o.control->SetFocus();
        ASSERT_TRUE(vt_test::PumpUntil([&] { return wxWindow::FindFocus() == o.control; }, 2000));
        sim.Char(o.key);
        ASSERT_TRUE(vt_test::PumpUntil([&] { return closed; }, 10000)) << "the menu did not show and close";
        EXPECT_TRUE(shown);
        // Once the window is active again, the opener has the keyboard.
        wxWindow* focus = nullptr;
        EXPECT_TRUE(vt_test::PumpUntil([&] { return f->IsActive() && (focus = wxWindow::FindFocus()) == o.control; }, 3000))
            << "the focus is on " << (focus ? focus->GetClassInfo()->GetClassName() : L"nothing");
    }
    VtSetPopupMenuHook(nullptr);
}
