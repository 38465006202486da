// Access tokens of ChatGPT-plan accounts: hand out a usable one, renew it at the auth server when
// it is due, forget one the server refused, and sign out with a background revocation.
#include "inference/chatgpt_auth.h"

#include <algorithm>
#include <thread>

#include "app/base/background_work.h"
#include "inference/chatgpt_authserver.h"
#include "inference/chatgpt_errors.h"
#include "inference/chatgpt_store.h"

namespace vt_chatgpt {
namespace {

const std::string kSignInHint =
    " Open Settings > Connections, edit ChatGPT plan, and choose Continue with ChatGPT.";
// Times here are in seconds. A token counts as expired this long before its real end, so it does
// not run out on the way to the server.
constexpr int64_t kExpiryMargin = 5;
constexpr int64_t kRenewAhead = 120;
constexpr int64_t kMinLifetime = 60;
// Stands in when the renewal answer gives no "expires_in".
constexpr int64_t kDefaultLifetime = 3600;
// A larger "earliest_refresh_at" is taken as milliseconds: read as seconds it would lie more than
// 3000 years ahead, while as milliseconds it falls in 1973.
constexpr int64_t kMillisecondsThreshold = 100000000000;

// With these codes the stored refresh token is given up and the user must sign in again. Other
// failures leave it in place for a later try.
bool IsDeadRefreshTokenCode(const std::string& code)
{
    return code == "invalid_grant" || code == "token_expired" || code == "invalid_refresh_token" ||
           code == "refresh_token_expired" || code == "refresh_token_invalidated" ||
           code == "refresh_token_reused";
}

// With expires_at 1000, the token is fresh up to 879. From 880 to 994 it is fresh while now is
// below earliest_refresh_at, and from 995 on it is not fresh at all.
bool TokenStillFresh(const Record& record, int64_t now)
{
    return !record.access_token.empty() && now < record.expires_at - kExpiryMargin &&
           (now < record.expires_at - kRenewAhead || now < record.earliest_refresh_at);
}

// Makes one attempt per wait and stops at the first 200, so an empty list sends nothing. It sleeps
// between attempts and belongs on a background thread.
void RunRevocation(const std::string& url, const FormFields& fields,
                   const std::vector<std::chrono::milliseconds>& waits)
{
    for (const auto& wait : waits) {
        if (PostForm(url, fields).status == 200)
            return;
        std::this_thread::sleep_for(wait);
    }
}

}  // namespace

bool Auth::GetAccessToken(const std::string& account_id, std::string& token, std::string& error)
{
    token.clear();
    error.clear();
    const auto impl = Impl();
    if (!impl) {
        error = "ChatGPT sign-in storage is not ready. Restart Vantorell and try again.";
        return false;
    }
    // Held through the whole renewal, network request included, so that callers take turns: the
    // second one finds the token the first one stored instead of sending the same refresh token
    // again. It is taken before impl->mutex, and that order must stay.
    std::lock_guard<std::mutex> refresh_lock(impl->refresh_mutex);

    Record copy;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        const Record* record = FindRecord(*impl, account_id);
        if (!record || record->refresh_token.empty()) {
            error = "This connection isn't signed in to ChatGPT." + kSignInHint;
            return false;
        }
        if (!HasScope(record->scopes, kPlanUseScope)) {
            error = "ChatGPT plan use wasn't allowed when you signed in, so Vantorell can't use your plan." +
                    kSignInHint;
            return false;
        }
        // Working on a copy lets impl->mutex go before the request, so other users of the records
        // do not wait for the network.
        copy = *record;
    }

    const int64_t now = impl->now();
    if (TokenStillFresh(copy, now)) {
        token = copy.access_token;
        return true;
    }

    const HttpResult answer = PostForm(impl->auth_base + "/api/accounts/oauth/token",
                                       {{"grant_type", "refresh_token"},
                                        {"client_id", account_id},
                                        {"refresh_token", copy.refresh_token},
                                        {"resource", kOpenAiApiResource}});
    if (answer.status != 200) {
        std::string code, description;
        ReadOAuthError(answer.body, code, description);
        if (IsDeadRefreshTokenCode(code)) {
            std::lock_guard<std::mutex> lock(impl->mutex);
            Record* record = FindRecord(*impl, account_id);
            // The record was unlocked during the request. If it holds another refresh token by
            // now, the refusal does not concern that one and it must not be wiped.
            if (record && record->refresh_token == copy.refresh_token) {
                record->access_token.clear();
                record->refresh_token.clear();
                record->expires_at = 0;
                SaveLocked(*impl);
            }
            error = "Your ChatGPT sign-in has expired." + kSignInHint;
            return false;
        }
        if (code == "invalid_client") {
            error = "ChatGPT no longer recognizes this Vantorell registration (invalid_client). Sign out of the "
                    "ChatGPT plan connection and sign in again.";
            return false;
        }
        // A failed renewal is an error once the old token is spent. With 60 seconds left, a 503
        // still hands out the old token; with 5 or fewer left, the caller gets the message.
        if (copy.access_token.empty() || now >= copy.expires_at - kExpiryMargin) {
            if (answer.status == 0)
                error = "Couldn't reach ChatGPT to renew the sign-in (" + answer.error + ").";
            else
                error = "ChatGPT couldn't renew the sign-in (HTTP " + std::to_string(answer.status) +
                        (code.empty() ? "" : ", " + code) + "). Try again in a minute.";
            return false;
        }
        // The old token is good for a little longer; the next call tries again.
        token = copy.access_token;
        return true;
    }

    const auto body = ParseObject(answer.body);
    const std::string access_token = OptString(body, "access_token");
    if (access_token.empty()) {
        error = "ChatGPT's token renewal response had no access token. Try again.";
        return false;
    }
    const std::string refresh_token = OptString(body, "refresh_token");
    const std::string scope = OptString(body, "scope");
    const std::string id_token = OptString(body, "id_token");
    bool id_token_ok = false;
    if (!id_token.empty()) {
        std::string check_error;
        // A token that does not verify is not stored, but the renewal still counts.
        id_token_ok = VerifyIdToken(*impl, id_token, check_error);
    }

    std::string scopes_now;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        // Looked up again because the record may have been removed while the request ran.
        Record* record = FindRecord(*impl, account_id);
        if (!record) {
            error = "This ChatGPT connection was signed out.";
            return false;
        }
        const int64_t saved = impl->now();
        record->access_token = access_token;
        // The answer may leave out members that did not change, so an empty one must not overwrite
        // what is stored.
        if (!refresh_token.empty())
            record->refresh_token = refresh_token;
        if (!scope.empty())
            record->scopes = scope;
        if (id_token_ok)
            record->id_token = id_token;
        record->saved_at = saved;
        // With saved at 1000, an "expires_in" of 10 is raised to 60 and gives 1060. A missing one
        // gives 4600.
        record->expires_at = saved + std::max(OptInt(body, "expires_in", kDefaultLifetime), kMinLifetime);
        int64_t earliest = OptInt(body, "earliest_refresh_at", 0);
        // For example 1700000000000 becomes 1700000000.
        if (earliest > kMillisecondsThreshold)
            earliest /= 1000;
        record->earliest_refresh_at = earliest;
        SaveLocked(*impl);
        scopes_now = record->scopes;
    }
    // Tested after the save, so the renewed tokens are kept even when the plan scope is gone. The
    // next call then stops at the scope check above, without a request.
    if (!HasScope(scopes_now, kPlanUseScope)) {
        error = "ChatGPT plan use is no longer allowed for Vantorell." + kSignInHint;
        return false;
    }
    token = access_token;
    return true;
}

// Keeps the refresh token, so the next GetAccessToken finds no fresh token and renews. Nothing is
// saved here; the change stays in memory until a later save.
void Auth::InvalidateAccessToken(const std::string& account_id)
{
    const auto impl = Impl();
    if (!impl)
        return;
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (Record* record = FindRecord(*impl, account_id)) {
        record->access_token.clear();
        record->expires_at = 0;
        record->earliest_refresh_at = 0;
    }
}

// Wipes and saves the local record first, so the sign-out holds whatever becomes of the
// revocation.
void Auth::SignOut(const std::string& account_id)
{
    const auto impl = Impl();
    if (!impl)
        return;
    std::string refresh_token;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        Record* record = FindRecord(*impl, account_id);
        if (!record)
            return;
        refresh_token = std::move(record->refresh_token);
        // A moved-from string has an unspecified value, so it is cleared explicitly before the
        // save.
        record->refresh_token.clear();
        record->access_token.clear();
        record->id_token.clear();
        record->expires_at = 0;
        record->earliest_refresh_at = 0;
        SaveLocked(*impl);
    }
    if (refresh_token.empty())
        return;
    // The thread gets its own fields, address and waits, and so uses neither the record nor the
    // lock.
    FormFields fields{{"token", refresh_token}, {"token_type_hint", "refresh_token"}, {"client_id", account_id}};
    // Without a thread to spare the token is left to expire on the server.
    vt::StartBackgroundThread([url = impl->auth_base + "/api/accounts/oauth/revoke", fields = std::move(fields),
                               waits = impl->revoke_waits] { RunRevocation(url, fields, waits); });
}

}  // namespace vt_chatgpt
