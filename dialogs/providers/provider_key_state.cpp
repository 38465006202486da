/*
 * Derives one status text from the endpoint's key type first, then from the signed-in account or
 * the stored secret that type needs.
 */
#include "dialogs/providers/provider_key_state.h"

#include "app/base/secrets_store.h"
#include "inference/chatgpt_auth.h"

std::string ProviderKeyState(const EndpointStore::Endpoint& endpoint, const SecretsStore* secrets)
{
    if (endpoint.auth_scheme == EndpointStore::AuthScheme::kChatGpt) {
        vt_chatgpt::AccountSummary account;
        // The order matters: FindAccount fills `account`, so signed_in is read only after it
        // succeeds, and it is asked only once Auth is initialized.
        if (!endpoint.chatgpt_account.empty() && vt_chatgpt::Auth::Get().IsInitialized() &&
            vt_chatgpt::Auth::Get().FindAccount(endpoint.chatgpt_account, account) && account.signed_in) {
            if (!account.plan_use_allowed)
                return "ChatGPT: plan use not allowed";
            return "ChatGPT: " + (account.email.empty() ? std::string("signed in") : account.email);
        }
        return "ChatGPT: sign in needed";
    }
    if (endpoint.auth_scheme == EndpointStore::AuthScheme::kNone)
        return "Not required";
    // A null store and an empty secret both count as no key.
    if (secrets && !secrets->GetSecret(endpoint.secret_provider, endpoint.secret_key).empty())
        return "Saved";
    return "Needs API key";
}
