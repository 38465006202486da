// Which window has which conversation open, and what the user granted a conversation for the
// life of the process (trust, extra write roots). One per process, owned by the application.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

class wxWindow;

class ConversationRegistry {
public:
    ConversationRegistry() = default;
    ConversationRegistry(const ConversationRegistry&) = delete;
    ConversationRegistry& operator=(const ConversationRegistry&) = delete;

    // Records the conversation open in `window` (an empty path: a new, unsaved chat).
    void SetCurrent(const wxWindow* window, const std::string& path) { openConversations_[window] = path; }
    // Forgets the window's entry (the window closes).
    void Remove(const wxWindow* window) { openConversations_.erase(window); }
    bool Has(const wxWindow* window) const { return openConversations_.count(window) != 0; }

private:
    // window -> normalised path of the conversation open in it
    std::map<const wxWindow*, std::string> openConversations_;
    // normalised conversation paths trusted until the process ends
    std::set<std::string> trustedConversations_;
    // normalised conversation path -> write roots granted until the process ends
    std::map<std::string, std::vector<std::string>> grantedWriteRoots_;
};
