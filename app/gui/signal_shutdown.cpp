// Ending the program on a termination signal with dialogs open.
#include "app/gui/signal_shutdown.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

// The message box and other native dialogs of the toolkit run GTK's own loop (gtk_dialog_run),
// which ends only on a response to the dialog; wx offers no call for it.
extern "C" {
unsigned long gtk_dialog_get_type(void);
int g_type_check_instance_is_a(void* instance, unsigned long type);
void gtk_dialog_response(void* dialog, int response_id);
}

namespace {

constexpr int kGtkResponseCancel = -6;
// Often enough to follow a dialog that a returning caller opens next, rare enough to cost nothing.
constexpr int kStepMilliseconds = 100;
// The most the last words may add to the deadline (a write to a stuck disk must not hold the exit).
constexpr std::chrono::seconds kLastWordsLimit(3);

}  // namespace

SignalShutdown::SignalShutdown(std::chrono::milliseconds deadline, LastWords lastWords)
    : deadline_(deadline), lastWords_(std::move(lastWords))
{
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Step(); });
    Register();
}

SignalShutdown::~SignalShutdown()
{
    timer_.Stop();
    Unregister();
}

void SignalShutdown::Begin()
{
    if (begun_)
        return;
    begun_ = true;
    if (deadline_.count() > 0) {
        std::function<bool()> last = lastWords_ ? lastWords_() : std::function<bool()>();
        // The deadline ends the process itself, so exit never waits for it (background_work.h).
        std::thread([deadline = deadline_, last = std::move(last)] {
            std::this_thread::sleep_for(deadline);
            if (last) {
                // Last words that never end kept nothing they could vouch for.
                std::thread([] {
                    std::this_thread::sleep_for(kLastWordsLimit);
                    std::_Exit(kLostWorkExitStatus);
                }).detach();
                if (!last())
                    std::_Exit(kLostWorkExitStatus);
            }
            std::_Exit(kForcedExitStatus);
        }).detach();
    }
    Step();
    if (begun_ && !timer_.IsRunning())
        timer_.Start(kStepMilliseconds);
}

int SignalShutdown::Enter(wxDialog* dialog)
{
    // Once the program is ending no question is asked any more: the dialog answers Cancel.
    if (begun_)
        return wxID_CANCEL;
    open_.push_back(dialog);
    return wxID_NONE;
}

void SignalShutdown::Exit(wxDialog* dialog)
{
    open_.erase(std::remove(open_.begin(), open_.end(), dialog), open_.end());
    ended_.erase(dialog);
    // The loop of the dialog that opened this one runs again: end it next, without waiting for
    // the timer.
    if (begun_ && wxTheApp)
        wxTheApp->CallAfter([this] { Step(); });
}

void SignalShutdown::EndDialog(wxDialog* dialog)
{
    if (!ended_.insert(dialog).second)
        return;
    if (dialog->IsModal()) {
        dialog->EndModal(wxID_CANCEL);
        return;
    }
    void* native = dialog->GetHandle();
    if (native && g_type_check_instance_is_a(native, gtk_dialog_get_type()))
        gtk_dialog_response(native, kGtkResponseCancel);
}

void SignalShutdown::Step()
{
    if (windowsClosed_)
        return;
    // One dialog at a time, the innermost: ending an outer one while an inner loop runs would
    // quit the inner loop instead (the toolkit quits its innermost level), and the outer loop
    // would run on. Once the innermost has returned, the next step ends the one below it.
    if (!open_.empty()) {
        EndDialog(open_.back());
        return;
    }
    const wxEventLoopBase* active = wxEventLoopBase::GetActive();
    if (!wxTheApp || (active && active != wxTheApp->GetMainLoop()))
        return;  // the next step looks again once the loops have returned
    timer_.Stop();
    windowsClosed_ = true;
    // A copy: closing a window changes the toolkit's list.
    const std::vector<wxWindow*> windows(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
    for (wxWindow* window : windows)
        window->Close(true);
    wxTheApp->ExitMainLoop();
}
