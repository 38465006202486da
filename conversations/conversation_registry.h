// Which window has which conversation open, and what the user granted a conversation for the
// life of the process (trust, extra write roots). One per process, owned by the application and
// used only on the GUI thread. It enforces nothing: callers ask OwnerOf before they open, save
// over or change a conversation file.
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

    // The form two paths are compared in: absolute against the working folder, "~" expanded,
    // "." and ".." resolved textually; letter case and links untouched. Empty stays empty.
    static std::string Normalize(const std::string& path);

    // Records the conversation open in `window` (an empty path: a new, unsaved chat). A null
    // window changes nothing.
    void SetCurrent(wxWindow* window, const std::string& path);
    // The window other than `exclude` that has `path` open; null for an empty path or none.
    wxWindow* OwnerOf(const std::string& path, const wxWindow* exclude) const;
    // Forgets the window's entry (the window closes).
    void Remove(const wxWindow* window) { openConversations_.erase(window); }
    bool Has(const wxWindow* window) const { return openConversations_.count(window) != 0; }

    void RememberSessionTrust(const std::string& conversationPath);
    bool HasSessionTrust(const std::string& conversationPath) const;
    // Adds `folder` (as given) unless a root of the same normal form is already listed.
    void RememberSessionWriteRoot(const std::string& conversationPath, const std::string& folder);
    std::vector<std::string> SessionWriteRoots(const std::string& conversationPath) const;
    // Drops the trust and write roots kept for `conversationPath`: another conversation is about
    // to take that file (a save onto it, a deleted chat whose path comes back), and it must not
    // inherit grants the user gave the previous one.
    void ForgetGrants(const std::string& conversationPath);

private:
    // window -> normalised path of the conversation open in it
    std::map<const wxWindow*, std::string> openConversations_;
    // normalised conversation paths trusted until the process ends
    std::set<std::string> trustedConversations_;
    // normalised conversation path -> write roots granted until the process ends, first form kept
    std::map<std::string, std::vector<std::string>> grantedWriteRoots_;
};
