// The provider editor's ChatGPT plan section: the account's sign-in state, "Continue with
// ChatGPT" (the account store refuses a sign-in on this system), "Sign out", and the result of
// a sign-in attempt.
#include "dialogs/providers/gui/endpoint_edit_dialog.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/base/gui/dialog_look.h"
#include "app/base/gui/os_services.h"
#include "dialogs/providers/provider_texts.h"
#include "inference/chatgpt_auth.h"
#include "inference/chatgpt_signin.h"


using vt_dialog_look::Family;
using vt_provider_texts::U8;

// Creates the section's controls and returns the panel that holds them. The status line starts
// blank; UpdateChatGptStatus fills it in and decides which buttons show. m_planUnavailable is
// created only when the account store gives a reason against signing in, and the other methods
// test that pointer instead of asking the store again.
wxWindow* EndpointEditDialog::BuildPlanSection(wxWindow* parent)
{
    m_plan.m_planSection = new wxPanel(parent, wxID_ANY);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(MakeCaption(m_plan.m_planSection, "CHATGPT PLAN"), 0, wxBOTTOM, 4);
    // Where signing in cannot work, the section says so in place of offering the plan.
    if (const std::string reason = vt_chatgpt::Auth::SignInUnavailableReason(); !reason.empty()) {
        m_plan.m_planUnavailable = new wxStaticText(m_plan.m_planSection, wxID_ANY, wxString());
        SetPaneText(m_plan.m_planUnavailable, U8(reason));
        column->Add(m_plan.m_planUnavailable, 0, wxEXPAND | wxBOTTOM, 8);
    } else {
        auto* note = new wxStaticText(m_plan.m_planSection, wxID_ANY, wxString());
        SetPaneText(note, "Use your ChatGPT Plus or Pro plan instead of an API key. Requests count toward your "
                          "plan's usage (the same allowance as Codex); you can cap Vantorell under ChatGPT Settings "
                          "> Usage.");
        m_notes.push_back(note);
        column->Add(note, 0, wxEXPAND | wxBOTTOM, 8);
    }
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_plan.m_planSignIn = vt_dialog_look::MakeAccentButton(m_plan.m_planSection, wxID_ANY, "Continue with ChatGPT", *m_theme,
                                                    Family::Providers, 32);
    m_plan.m_planSignOut =
        vt_dialog_look::MakeFlatButton(m_plan.m_planSection, wxID_ANY, "Sign out", *m_theme, Family::Providers, 32);
    m_plan.m_planSignOut->SetToolTip("Forget this ChatGPT sign-in on this computer and revoke it.");
    buttons->Add(m_plan.m_planSignIn, 0, wxRIGHT, 8);
    buttons->Add(m_plan.m_planSignOut);
    column->Add(buttons);
    m_plan.m_planStatus = new wxStaticText(m_plan.m_planSection, wxID_ANY, wxString());
    column->Add(m_plan.m_planStatus, 0, wxEXPAND | wxTOP, 8);
    m_plan.m_planSection->SetSizer(column);

    // One button both starts and cancels: OnChatGptSignIn looks at m_signIn to tell which is
    // meant, and UpdateChatGptStatus changes the label to match.
    m_plan.m_planSignIn->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnChatGptSignIn(); });
    m_plan.m_planSignOut->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnChatGptSignOut(); });
    return m_plan.m_planSection;
}

// True only when the loaded account id is still known to the store, is signed in and may use the
// plan. An account that signed in but refused plan use gives false, so OnOK begins another sign-in
// for it.
bool EndpointEditDialog::ChatGptSignedIn() const
{
    vt_chatgpt::AccountSummary account;
    return !m_loadedChatGptAccount.empty() && vt_chatgpt::Auth::Get().FindAccount(m_loadedChatGptAccount, account) &&
           account.signed_in && account.plan_use_allowed;
}

// The plan is blocked only if nothing can make it work: signing in is refused, no attempt is
// running and no usable account is already loaded. An account that is signed in with plan use
// allowed keeps working even where a new sign-in is refused.
bool EndpointEditDialog::PlanSignInBlocked() const
{
    return m_preset == 3 && m_plan.m_planUnavailable && !m_plan.m_signIn && !ChatGptSignedIn();
}

std::string EndpointEditDialog::PlanSignInNeededText() const
{
    return PlanSignInBlocked() ? vt_chatgpt::Auth::SignInUnavailableReason()
                               : "Choose Continue with ChatGPT to sign in first.";
}

// Derives the whole section from m_signIn, m_loadedChatGptAccount and the store's record of that
// account, so call it after changing either member. It does nothing until BuildPlanSection has
// created the controls.
void EndpointEditDialog::UpdateChatGptStatus()
{
    if (!m_plan.m_planStatus)
        return;
    vt_chatgpt::AccountSummary account;
    const bool known =
        !m_loadedChatGptAccount.empty() && vt_chatgpt::Auth::Get().FindAccount(m_loadedChatGptAccount, account);
    const std::string name = !account.email.empty() ? account.email
                             : !account.name.empty() ? account.name
                                                     : "your ChatGPT account";
    std::string text;
    // A running attempt is tested first because the old account may still be signed in while a new
    // sign-in is under way, and the waiting text must win.
    if (m_plan.m_signIn)
        text = "Waiting for you to finish in your browser... (sign in, then allow Vantorell to use your plan)";
    else if (known && account.signed_in && account.plan_use_allowed)
        text = std::string(kSuccessMark) + "Signed in as " + name + ".";
    else if (known && account.signed_in)
        text = std::string(kFailureMark) + "Signed in as " + name +
               ", but plan use wasn't allowed. Choose Continue with ChatGPT and allow it.";
    else if (known)
        text = "Signed out (" + name + ").";
    else
        text = "Not signed in.";
    SetPaneText(m_plan.m_planStatus, U8(text));
    m_plan.m_planStatus->SetToolTip(U8(text));
    m_plan.m_planSignIn->SetLabel(m_plan.m_signIn ? "Cancel sign-in" : "Continue with ChatGPT");
    // During an attempt this button is the way to cancel, so it stays usable then whatever
    // m_planUnavailable says.
    m_plan.m_planSignIn->Enable(m_plan.m_signIn || !m_plan.m_planUnavailable);
    // A button that can never work here is not shown looking as if it could.
    m_plan.m_planSignIn->Show(m_plan.m_signIn || !m_plan.m_planUnavailable);
    m_plan.m_planSignIn->SetToolTip(m_plan.m_planUnavailable
                                        ? U8(vt_chatgpt::Auth::SignInUnavailableReason())
                                        : "Opens ChatGPT in your browser to sign in and allow Vantorell to use your plan.");
    // Sign out also shows for an account that refused plan use, since it is still signed in. It is
    // hidden during an attempt, so the account can't be dropped from here while a result is
    // pending.
    m_plan.m_planSignOut->Show(known && account.signed_in && !m_plan.m_signIn);
    m_plan.m_planSection->Layout();
}

void EndpointEditDialog::OnChatGptSignIn()
{
    if (m_plan.m_signIn) {
        // This only asks for cancellation. m_signIn stays set until OnChatGptSignedIn receives the
        // result, so the section keeps showing the waiting state until then.
        vt_chatgpt::Auth::Get().CancelSignIn(m_plan.m_signIn);
        return;
    }
    vt_chatgpt::AccountSummary account;
    // The loaded id is passed as a hint only if the store still finds it; an empty or forgotten id
    // becomes an empty hint.
    const std::string hint =
        vt_chatgpt::Auth::Get().FindAccount(m_loadedChatGptAccount, account) ? m_loadedChatGptAccount : std::string();
    std::string address, error;
    std::shared_ptr<vt_chatgpt::SignInAttempt> attempt = vt_chatgpt::Auth::Get().BeginSignIn(hint, address, error);
    if (!attempt) {
        SetFetchStatus(std::string(kFailureMark) + error);
        return;
    }
    // Set before UpdateChatGptStatus and UpdateSaveButtons run below, because the status text and
    // the cancel label depend on it.
    m_plan.m_signIn = attempt;
    if (VtOpenInBrowser(address)) {
        SetFetchStatus("ChatGPT opened in your browser. Sign in, allow Vantorell to use your plan, then come back here.");
    } else {
        // A browser that won't open does not end the attempt: the user can paste the link and the
        // wait below goes on. The clipboard takes ownership of the data object, so it is not
        // deleted here.
        if (wxTheClipboard->Open()) {
            wxTheClipboard->SetData(new wxTextDataObject(U8(address)));
            wxTheClipboard->Close();
        }
        SetFetchStatus("Couldn't open your browser. The sign-in link is on the clipboard: paste it into a browser on "
                       "this computer.");
    }
    UpdateChatGptStatus();
    UpdateSaveButtons();
    // The task holds its own shared pointer to the attempt, so the attempt outlives a reset of
    // m_signIn. If the task can't start, a made-up failure goes through the normal result handler,
    // which clears the waiting state.
    if (!m_plan.m_signInRequests.Start([attempt] { return vt_chatgpt::Auth::Get().CompleteSignIn(attempt); },
                                       [this](const vt_chatgpt::SignInResult& result) { OnChatGptSignedIn(result); })) {
        // Cancel first: OnChatGptSignedIn resets m_signIn, and after that CancelChatGptSignIn
        // would have nothing to cancel.
        CancelChatGptSignIn();
        vt_chatgpt::SignInResult failed;
        failed.error = kNoThreadText;
        OnChatGptSignedIn(failed);
    }
}

void EndpointEditDialog::CancelChatGptSignIn()
{
    if (m_plan.m_signIn)
        vt_chatgpt::Auth::Get().CancelSignIn(m_plan.m_signIn);
}

void EndpointEditDialog::OnChatGptSignOut()
{
    if (m_loadedChatGptAccount.empty())
        return;
    if (VtMacConfirm("Sign Vantorell out of ChatGPT on this computer?\n\nChats using this connection will stop until "
                     "you sign in again.",
                     "Sign out of ChatGPT", "Sign Out", wxICON_QUESTION | wxNO_DEFAULT, this, "Cancel") != wxYES)
        return;
    vt_chatgpt::Auth::Get().SignOut(m_loadedChatGptAccount);
    // Cleared after SignOut, which needs the id, and before the updates below, which then see no
    // account.
    m_loadedChatGptAccount.clear();
    InvalidateFetch();
    UpdateChatGptStatus();
    UpdateSaveButtons();
    SetFetchStatus(m_plan.m_planUnavailable ? "Signed out of ChatGPT."
                                            : "Signed out of ChatGPT. Choose Continue with ChatGPT to sign in again.");
    RelayoutConnectionPane();
}

// Every outcome of an attempt ends here. Cancelling or failing leaves m_loadedChatGptAccount as it
// was, so an account loaded earlier survives an abandoned sign-in.
void EndpointEditDialog::OnChatGptSignedIn(const vt_chatgpt::SignInResult& result)
{
    // Reset before any refresh, otherwise the status would go on saying that it is waiting for the
    // browser.
    m_plan.m_signIn.reset();
    UpdateSaveButtons();
    if (result.cancelled) {
        UpdateChatGptStatus();
        SetFetchStatus("Sign-in cancelled.");
        return;
    }
    if (!result.ok) {
        UpdateChatGptStatus();
        SetFetchStatus(std::string(kFailureMark) + result.error);
        return;
    }
    // The id is kept even when plan use was refused, so the status can name the account and the
    // next attempt can pass it as a hint.
    m_loadedChatGptAccount = result.account_id;
    InvalidateFetch();
    UpdateChatGptStatus();
    // The user was last in the browser, so the dialog is brought back to the front.
    Raise();
    if (result.plan_use_allowed) {
        // Only a new provider that has neither connected nor switched to typed model IDs continues
        // as a pending connect; otherwise the fetch just refreshes the models.
        m_connectPending = m_isNew && !m_connected && !m_manualList;
        OnFetchModels();
    } else {
        SetFetchStatus(std::string(kFailureMark) +
                       "Signed in, but ChatGPT plan use wasn't allowed, so Vantorell can't use your plan. Choose "
                       "Continue with ChatGPT again and allow it.");
    }
}
