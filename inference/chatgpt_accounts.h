// What callers outside the ChatGPT-plan account store see of it: account summaries, the
// plan-use scope and the lenient readers shared by the store's file and the auth-server answers.
#pragma once

#include <cstdint>
#include <string>

#include <Poco/JSON/Object.h>

namespace vt_chatgpt {

// The scope an account needs before its tokens are used for plan requests.
inline constexpr const char* kPlanUseScope = "chatgpt.tokens.use.direct";

// Stands for a registration that never finished: never stored, never accepted from a callback.
inline constexpr const char* kPlaceholderClientId = "pending_registration";

struct AccountSummary {
    std::string account_id;
    std::string email;
    std::string name;
    bool signed_in = false;
    bool plan_use_allowed = false;
};

// True when one entry of the space-separated `scopes` equals `scope` exactly.
bool HasScope(const std::string& scopes, const std::string& scope);

// The member read leniently as an integer: JSON integers and booleans, other numbers cut toward
// zero, strings of ASCII digits only; `fallback` for anything else. Never throws.
int64_t OptInt(const Poco::JSON::Object::Ptr& object, const std::string& key, int64_t fallback);

}  // namespace vt_chatgpt
