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
        std::function<void()> last = lastWords_ ? lastWords_() : std::function<void()>();
        std::thread([deadline = deadline_, last = std::move(last)] {
            std::this_thread::sleep_for(deadline);
            if (last) {
                std::thread([] {
                    std::this_thread::sleep_for(kLastWordsLimit);
                    std::_Exit(kForcedExitStatus);
                }).detach();
                last();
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
    // Innermost first: an outer loop returns only after the inner ones.
    const std::vector<wxDialog*> open(open_.rbegin(), open_.rend());
    for (wxDialog* dialog : open)
        EndDialog(dialog);
    const wxEventLoopBase* active = wxEventLoopBase::GetActive();
    if (!open_.empty() || !wxTheApp || (active && active != wxTheApp->GetMainLoop()))
        return;  // the next step looks again once the loops have returned
    timer_.Stop();
    // A copy: closing a window changes the toolkit's list.
    const std::vector<wxWindow*> windows(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
    for (wxWindow* window : windows)
        window->Close(true);
    wxTheApp->ExitMainLoop();
}
