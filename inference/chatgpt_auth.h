// The process-wide ChatGPT-plan account store: the accounts of "chatgpt_accounts.json", their
// access tokens (renewed and revoked at the provider's auth server) and the browser sign-in.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "inference/chatgpt_accounts.h"

namespace vt_chatgpt {

struct AuthImpl;
struct SignInAttempt;
struct SignInResult;

class Auth {
public:
    // The one instance, created on first use.
    static Auth& Get();

    // Builds the store from "chatgpt_accounts.json" in `data_dir` on the first call; later calls
    // do nothing.
    void Init(const std::string& data_dir);

    // True once the account store has been built from its file.
    bool IsInitialized() const;

    std::vector<AccountSummary> Accounts() const;
    // Fills `summary` from the first account with this id; false when there is none.
    bool FindAccount(const std::string& account_id, AccountSummary& summary) const;

    // Fills `token` with a usable access token of `account_id` and returns true, or empties it,
    // fills `error` with a sentence for the user and returns false.
    bool GetAccessToken(const std::string& account_id, std::string& token, std::string& error);

    // Forgets the account's access token after the server refused it.
    void InvalidateAccessToken(const std::string& account_id);

    // Forgets the account's tokens, saves the file and revokes the refresh token in the background.
    void SignOut(const std::string& account_id);

    // Browser sign-in (chatgpt_signin.h): not available on this platform, so no attempt is made.
    // Why a sign-in cannot start here, in a sentence for the user; empty where it can.
    static std::string SignInUnavailableReason();
    std::shared_ptr<SignInAttempt> BeginSignIn(const std::string& account_id, std::string& auth_url,
                                               std::string& error);
    void CancelSignIn(const std::shared_ptr<SignInAttempt>& attempt);
    // Blocks up to 600 s; meant for a thread of its own.
    SignInResult CompleteSignIn(const std::shared_ptr<SignInAttempt>& attempt);

    // The built store (null before Init), for the store's own units and tests.
    std::shared_ptr<AuthImpl> Impl() const;

    // Drops the built store (its accounts, tokens and downloaded keys), as before the first Init;
    // work already holding it finishes on it. The program never calls it; tests do before each
    // case, so no case sees another's accounts.
    void Forget();

private:
    Auth() = default;

    mutable std::mutex mutex_;
    std::shared_ptr<AuthImpl> impl_;
};

}  // namespace vt_chatgpt
