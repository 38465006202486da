// Browser sign-in of ChatGPT-plan accounts: the attempt shared by the editor and its sign-in
// thread, the outcome, and the parsing of the browser's callback request.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include <Poco/Net/ServerSocket.h>

namespace vt_chatgpt {

struct SignInAttempt {
    std::atomic<bool> cancelled{false};
    // A new registration's client id must come back in the callback.
    bool new_registration = false;
    std::string client_id;
    std::string state;
    std::string code_verifier;
    std::string redirect_uri;  // ends in "/auth/callback"
    Poco::Net::ServerSocket listener;
};

struct SignInResult {
    bool ok = false;
    bool cancelled = false;
    std::string error;
    std::string account_id;
    std::string email;
    std::string name;
    bool plan_use_allowed = false;
};

// True when the request line is "GET /auth/callback[?query] ..."; `query` gets the parsed query.
bool ParseCallbackRequestLine(const std::string& request, std::map<std::string, std::string>& query);

// "a=1&b=2" split and percent-decoded; the first value of a repeated key wins.
std::map<std::string, std::string> ParseQuery(const std::string& text);

// "%XX" with two hex digits becomes that byte; anything else, "+" included, is kept.
std::string PercentDecode(const std::string& text);

}  // namespace vt_chatgpt
