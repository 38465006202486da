/*
 * Keeps three in-memory tables: the open path of each window, the trusted conversations and the
 * write roots granted to them. Methods that take a conversation path normalise it first, so that
 * different spellings of one path meet in the same entry. Grants hang on the path and not on the
 * window, so they outlive Remove and go only through ForgetGrants.
 */
#include "conversations/conversation_registry.h"

#include <algorithm>

#include "app/base/path_safety.h"

std::string ConversationRegistry::Normalize(const std::string& path)
{
    return path_safety::NormalizeModelPathForCompare(path);
}

void ConversationRegistry::SetCurrent(wxWindow* window, const std::string& path)
{
    // An unsaved chat is stored with an empty path: Has finds its window, but OwnerOf cannot
    // report it.
    if (window != nullptr)
        openConversations_[window] = Normalize(path);
}

wxWindow* ConversationRegistry::OwnerOf(const std::string& path, const wxWindow* exclude) const
{
    const std::string key = Normalize(path);
    if (key.empty())
        return nullptr;
    for (const auto& [window, open] : openConversations_) {
        // The cast undoes the const of the map's key type; SetCurrent received the window
        // non-const.
        if (window != exclude && open == key)
            return const_cast<wxWindow*>(window);
    }
    return nullptr;
}

void ConversationRegistry::RememberSessionTrust(const std::string& conversationPath)
{
    std::string key = Normalize(conversationPath);
    if (!key.empty())
        trustedConversations_.insert(std::move(key));
}

bool ConversationRegistry::HasSessionTrust(const std::string& conversationPath) const
{
    const std::string key = Normalize(conversationPath);
    return !key.empty() && trustedConversations_.count(key) != 0;
}

void ConversationRegistry::RememberSessionWriteRoot(const std::string& conversationPath, const std::string& folder)
{
    const std::string key = Normalize(conversationPath);
    if (key.empty() || folder.empty())
        return;
    // operator[] creates the entry, so empty arguments must be refused before this line.
    std::vector<std::string>& roots = grantedWriteRoots_[key];
    const std::string form = Normalize(folder);
    if (std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return Normalize(r) == form; }))
        return;
    roots.push_back(folder);
}

std::vector<std::string> ConversationRegistry::SessionWriteRoots(const std::string& conversationPath) const
{
    const auto it = grantedWriteRoots_.find(Normalize(conversationPath));
    return it == grantedWriteRoots_.end() ? std::vector<std::string>() : it->second;
}

void ConversationRegistry::ForgetGrants(const std::string& conversationPath)
{
    const std::string key = Normalize(conversationPath);
    trustedConversations_.erase(key);
    grantedWriteRoots_.erase(key);
}
