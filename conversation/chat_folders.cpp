// Chat folders and data roots: names and ids, the process-wide chat-folder index, and the
// ChatHistory members that map a conversation file to its chat folder.
#include "conversation/chat_folders.h"

#include <ctime>
#include <unordered_map>

#include <Poco/UUIDGenerator.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "app/base/ascii_case.h"
#include "app/base/path_safety.h"
#include "app/base/user_folders.h"
#include "conversation/chat_history.h"
#include "app/base/path_text.h"
#include "app/base/local_time.h"

namespace {

// Plain range tests keep the answer independent of the locale and defined for negative char
// values, which std::isxdigit does not accept.
bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}


// Either letter case passes, so callers that need a canonical id lower-case the text as well.
bool IsHexId(const std::string& text)
{
    return text.size() == 8 && std::all_of(text.begin(), text.end(), IsHex);
}

// Checks only the 8-4-4-4-12 layout of hex groups and dashes; the version and variant digits
// inside are not looked at.
bool IsUuidText(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the four dashes at indexes 8, 13, 18 and 23;
        // every other index must hold a hex digit.
        const bool dash_slot = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_slot ? text[i] != '-' : !IsHex(text[i]))
            return false;
    }
    return true;
}

bool DirExists(const std::string& path)
{
    return !path.empty() && wxFileName::DirExists(wxString(path_safety::Utf8ToWide(path)));
}

bool MakeDirs(const std::string& path)
{
    // While this object lives wxWidgets logs nothing, so a failure reaches the caller only through
    // the return value.
    wxLogNull quiet;
    // The FULL flag creates missing parent folders too and does not treat an existing target as an
    // error.
    return wxFileName::Mkdir(wxString(path_safety::Utf8ToWide(path)), 0777, wxPATH_MKDIR_FULL);
}

std::string ToUtf8(const wxString& text)
{
    return path_safety::WideToUtf8(text.ToStdWstring());
}

// The map is keyed by lower-case chat id. Every access goes through Index(), which ties the
// contents to the current user root, and is made while ChatFolderMutex() is held.
struct ChatFolderIndex {
    std::string user_root;  // the folder whose chats it indexes
    std::unordered_map<std::string, chat_folders::ChatFolderEntry> entries;
    // Kept apart from "entries is empty", because a finished scan may find no folders at all and
    // must still count as built.
    bool built = false;
};

// The index of the current user folder: when the home folder changed (a test's own HOME), what
// was indexed below the old one is forgotten.
ChatFolderIndex& Index()
{
    static ChatFolderIndex index;
    // The root is worked out again on each call, so any call may empty the map. The static object
    // itself stays put, which keeps a reference to `entries` valid, but an iterator into it does
    // not survive a change of root.
    std::string root = VantorellUserRootDir();
    if (index.user_root != root) {
        index.entries.clear();
        // Without this the next lookup would trust an empty map and skip the first scan of the new
        // root.
        index.built = false;
        index.user_root = std::move(root);
    }
    return index;
}

}  // namespace

std::string VantorellUserRootDir()
{
    std::string home = VtHomeDir();
    if (home.empty())
        home = ToUtf8(wxStandardPaths::Get().GetDocumentsDir());
    return vt_path::Join(home, "Vantorell");
}

// Works on the text alone. "/x/chat_1a2b3c4d.json" gives "chat_1a2b3c4d", and "a.b.json" gives
// "a.b" because only the last extension goes. A path that ends in a separator has an empty last
// component and takes the fallback name.
std::string ConversationStemFromPath(const std::string& path)
{
    size_t start = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        if (vt_path::IsSeparator(path[i]))
            start = i + 1;
    }
    std::string stem = path.substr(start);
    const size_t dot = stem.rfind('.');
    // A dot at index 0 is part of the name and not the start of an extension, so ".json" stays
    // ".json" and does not become empty.
    if (dot != std::string::npos && dot != 0)
        stem.erase(dot);
    return stem.empty() ? std::string("chat_unsaved") : stem;
}

std::string TodayYmdLocal()
{
    return VtLocalTimeText(std::time(nullptr), "%Y-%m-%d");
}

namespace chat_folders {

std::string HashId(const std::string& text)
{
    uint32_t hash = 2166136261u;
    for (char c : text) {
        // The cast stops a byte of 0x80 or above from being sign-extended, which would flip the
        // upper 24 bits of the hash on platforms where char is signed. Lower-casing first gives
        // stems that differ only in ASCII case the same id.
        hash ^= static_cast<unsigned char>(vt_ascii::Lower(c));
        // Unsigned overflow wraps modulo 2^32, which the algorithm depends on.
        hash *= 16777619u;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(8, '0');
    // Digits are filled in from the right, lowest four bits first, so a small hash keeps its
    // leading zeros and the id is always 8 characters long, as IsHexId requires.
    for (int i = 7; i >= 0; --i) {
        out[static_cast<size_t>(i)] = kDigits[hash & 0xF];
        hash >>= 4;
    }
    return out;
}

// "chat_1A2B3C4D" gives "1a2b3c4d". A stem such as "notes", or "chat_" followed by anything but an
// id, is hashed whole, prefix included. The result therefore always has a form that
// ChatIdFromFolderName accepts at the end of a dated name.
std::string ChatIdFromConversationStem(const std::string& stem)
{
    if (vt_ascii::StartsWithNoCase(stem, "chat_")) {
        const std::string rest = stem.substr(5);
        if (IsHexId(rest) || IsUuidText(rest))
            return vt_ascii::Lower(rest);
    }
    return HashId(stem);
}

// Works in three passes: accented letters become plain ones, runs of other bytes become single
// dashes, and the result is cut to length. "Café à Paris!" gives "cafe-a-paris". A title without
// any usable letter or digit gives an empty slug.
std::string MakeTitleSlug(const std::string& title, size_t max_len)
{
    // The default title says nothing about the chat, so it gives no slug and the folder name is
    // just date and id.
    if (vt_ascii::Lower(title) == "untitled conversation")
        return {};
    static constexpr char kLatin1[] = "AAAAAAACEEEEIIIIDNOOOOO-OUUUUYTsaaaaaaaceeeeiiiidnooooo-ouuuuyty";
    std::string plain;
    plain.reserve(title.size());
    for (size_t i = 0; i < title.size(); ++i) {
        const auto b = static_cast<unsigned char>(title[i]);
        // In UTF-8, U+00C0 to U+00FF are the byte 0xC3 followed by 0x80 to 0xBF. The low six bits
        // of the second byte index the 64-entry table: "é" is C3 A9, and A9 & 3F is 41, the entry
        // 'e'. Other multi-byte characters are copied through and later act as separators.
        if (b == 0xC3 && i + 1 < title.size()) {
            const auto next = static_cast<unsigned char>(title[i + 1]);
            if (next >= 0x80 && next <= 0xBF) {
                plain += kLatin1[next & 0x3F];
                // Steps over the second byte, which has been used already; the loop's own
                // increment passes the first.
                ++i;
                continue;
            }
        }
        plain += title[i];
    }
    std::string slug;
    bool skipped = false;
    for (char raw : plain) {
        const char c = vt_ascii::Lower(raw);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            // The dash is written only when another letter or digit follows a skipped run, so the
            // slug never begins or ends with a dash and never holds two in a row.
            if (skipped && !slug.empty())
                slug += '-';
            slug += c;
            skipped = false;
        } else {
            skipped = true;
        }
    }
    if (slug.size() > max_len) {
        // The search includes index max_len itself, so a word that ends exactly at the limit is
        // kept whole. With a limit of 8, "abcd-efghij" is cut at its dash to "abcd", while
        // "a-bcdefghijk" has its dash before the halfway point and is cut hard to "a-bcdefg".
        const size_t dash = slug.rfind('-', max_len);
        if (dash != std::string::npos && dash >= max_len / 2)
            slug.erase(dash);
        else
            slug.erase(max_len);
        while (!slug.empty() && slug.back() == '-')
            slug.pop_back();
    }
    return slug;
}

std::string BuildChatFolderName(const std::string& date, const std::string& title, const std::string& chat_id)
{
    // A slug holds only a-z, 0-9 and '-', never '_'. ChatIdFromFolderName depends on that when it
    // takes the text after the last underscore as the id.
    const std::string slug = MakeTitleSlug(title, 40);
    if (slug.empty())
        return date + "_" + chat_id;
    return date + "_" + slug + "_" + chat_id;
}

// Reverses BuildChatFolderName: "2031-05-01_cafe_1a2b3c4d" gives "1a2b3c4d".
std::string ChatIdFromFolderName(const std::string& name)
{
    auto digit = [&](size_t i) { return name[i] >= '0' && name[i] <= '9'; };
    // The length test comes first so that the index reads after it stay in range. Only the shape
    // of the date is checked, not whether the month or day exists.
    const bool dated = name.size() >= 11 && digit(0) && digit(1) && digit(2) && digit(3) && name[4] == '-' &&
                       digit(5) && digit(6) && name[7] == '-' && digit(8) && digit(9) && name[10] == '_';
    if (dated) {
        const std::string candidate = vt_ascii::Lower(name.substr(name.rfind('_') + 1));
        // A dated name with no proper id at its end yields empty here and does not go on to the
        // legacy form below.
        return IsHexId(candidate) || IsUuidText(candidate) ? candidate : std::string();
    }
    // The legacy form takes whatever follows the prefix, with no hex check; the size test rules
    // out a bare "chat_".
    if (name.size() > 5 && vt_ascii::StartsWithNoCase(name, "chat_"))
        return vt_ascii::Lower(name.substr(5));
    return {};
}

bool IsChatsRootName(const std::string& name)
{
    const std::string lower = vt_ascii::Lower(name);
    return lower == "chats" || lower == "workflows";
}

// Decides from the text of the path alone, without touching the disk.
// "/home/u/Vantorell/Chats/2031-05-01_1a2b3c4d/Workspace" gives the dated folder. All three levels
// must fit: the last name, the chat folder's name and the root's name.
std::string ChatFolderFromWorkspaceCwd(const std::string& cwd)
{
    const std::string trimmed(vt_path::TrimTrailingSeparators(cwd));
    if (trimmed.empty() || vt_ascii::Lower(vt_path::BaseName(trimmed)) != "workspace")
        return {};
    const std::string folder = vt_path::ParentDir(trimmed);
    const std::string root = vt_path::ParentDir(folder);
    if (folder.empty() || root.empty())
        return {};
    if (ChatIdFromFolderName(vt_path::BaseName(folder)).empty() || !IsChatsRootName(vt_path::BaseName(root)))
        return {};
    return folder;
}

std::mutex& ChatFolderMutex()
{
    // A function-local static is initialised once, on first use, even when several threads arrive
    // together.
    static std::mutex mutex;
    return mutex;
}

// Adds the folders found directly below one root; it removes nothing. Folders whose names carry no
// chat id are passed over.
void IndexChatFoldersLocked(const std::string& root)
{
    if (!DirExists(root))
        return;
    wxLogNull quiet;
    wxDir dir(wxString(path_safety::Utf8ToWide(root)));
    if (!dir.IsOpened())
        return;
    wxString name;
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_DIRS); more; more = dir.GetNext(&name)) {
        const std::string utf8 = ToUtf8(name);
        const std::string id = ChatIdFromFolderName(utf8);
        if (id.empty())
            continue;
        auto it = Index().entries.find(id);
        // The first settled entry for an id wins, so the root scanned first has priority. A
        // provisional entry is only a proposed name and gives way to a folder that really exists.
        if (it == Index().entries.end() || it->second.provisional)
            Index().entries[id] = ChatFolderEntry{vt_path::Join(root, utf8), false};
    }
}

void RebuildChatFolderIndexLocked()
{
    // The current root goes before the legacy one, so a chat with a folder in both resolves to the
    // current one.
    IndexChatFoldersLocked(ChatHistory::GetChatsRootDir());
    IndexChatFoldersLocked(ChatHistory::GetLegacyChatsRootDir());
    Index().built = true;
}

void ResetChatFolderIndexLocked()
{
    Index().entries.clear();
    Index().built = false;
}

// Tries the index, then the legacy folder named after the stem, then a fresh scan. The entry is
// returned by value, so the caller may go on using it after releasing the mutex.
std::optional<ChatFolderEntry> FindChatFolderLocked(const std::string& stem, const std::string& chat_id)
{
    auto& entries = Index().entries;
    if (!Index().built)
        RebuildChatFolderIndexLocked();
    // A hit is returned without looking at the disk, and it may still be provisional;
    // EnsureChatFolder checks for that case itself.
    if (auto it = entries.find(chat_id); it != entries.end())
        return it->second;
    // Older chats kept their folder under the conversation's stem; a stem of "." or ".." (from
    // "..json" or "...json") would name the legacy root itself or its parent.
    if (stem != "." && stem != ".." && ChatIdFromFolderName(stem).empty()) {
        const std::string legacy = vt_path::Join(ChatHistory::GetLegacyChatsRootDir(), stem);
        if (DirExists(legacy)) {
            // Stored under the chat id, so the next lookup is a plain hit and needs no disk
            // access.
            entries[chat_id] = ChatFolderEntry{legacy, false};
            return entries[chat_id];
        }
    }
    // Finds folders that appeared since the last scan. A chat without a folder pays for this scan
    // on each lookup until an entry is recorded for it.
    RebuildChatFolderIndexLocked();
    if (auto it = entries.find(chat_id); it != entries.end())
        return it->second;
    return std::nullopt;
}

bool StaysInsideChatFolder(const std::string& relative)
{
    if (relative.empty() || relative[0] == '/' || relative[0] == '\\')
        return false;
    size_t start = 0;
    // Goes through the components, treating both slash kinds as separators on every platform.
    // "a/../b" and "a\..\b" are refused, while "a/..b" passes because only a component of exactly
    // two dots counts. The `<=` lets the loop reach the empty component after a trailing separator
    // and then end.
    while (start <= relative.size()) {
        size_t end = relative.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = relative.size();
        if (relative.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    return true;
}

}  // namespace chat_folders

using namespace chat_folders;

std::string ChatHistory::GetConversationsDir()
{
    const std::string dir = vt_path::Join(VtUserLocalDataDir(), "conversations");
    if (!DirExists(dir))
        MakeDirs(dir);
    return dir;
}

std::string ChatHistory::GenerateFilePath()
{
    const std::string folder = GetConversationsDir();
    const std::string sep(1, static_cast<char>(wxFileName::GetPathSeparator()));
    Poco::UUIDGenerator& generator = Poco::UUIDGenerator::defaultGenerator();
    for (int attempt = 0; attempt < 10; ++attempt) {
        // The first 8 characters of a UUID are its first hex group, so the stem passes IsHexId and
        // the chat id is those same digits. The existence check reserves nothing: the name is
        // taken only when the caller writes the file.
        const std::string path = folder + sep + "chat_" + generator.createRandom().toString().substr(0, 8) + ".json";
        if (!wxFileName::Exists(wxString(path_safety::Utf8ToWide(path))))
            return path;
    }
    // After ten names already in use the whole UUID is taken; IsUuidText accepts that longer form,
    // so the id still comes straight from the name.
    return folder + sep + "chat_" + generator.createRandom().toString() + ".json";
}

std::string ChatHistory::GetChatsRootDir()
{
    const std::string root = vt_path::Join(VantorellUserRootDir(), "Chats");
    if (!DirExists(root))
        MakeDirs(root);
    return root;
}

// Unlike GetChatsRootDir, this does not create the folder, so an absent legacy root stays absent
// and the scan simply returns early.
std::string ChatHistory::GetLegacyChatsRootDir()
{
    return vt_path::Join(VantorellUserRootDir(), "Workflows");
}

// Returns a path in every case but does not create the chat's folder; EnsureChatFolder does that.
// It takes ChatFolderMutex(), which is not recursive, so the caller must not already hold it.
std::string ChatHistory::GetChatFolder(const std::string& conversation_path)
{
    const std::string stem = ConversationStemFromPath(conversation_path);
    const std::string id = ChatIdFromConversationStem(stem);
    std::lock_guard<std::mutex> lock(ChatFolderMutex());
    if (auto entry = FindChatFolderLocked(stem, id))
        return entry->path;
    const std::string proposed = vt_path::Join(GetChatsRootDir(), BuildChatFolderName(TodayYmdLocal(), "", id));
    // Remembering the proposal gives later calls the same path, even when the date changes in
    // between. The provisional mark lets EnsureChatFolder still put the title into the name.
    Index().entries[id] = ChatFolderEntry{proposed, true};
    return proposed;
}

bool ChatHistory::EnsureChatFolder(const std::string& conversation_path, const std::string& title)
{
    const std::string stem = ConversationStemFromPath(conversation_path);
    const std::string id = ChatIdFromConversationStem(stem);
    std::string path;
    {
        std::lock_guard<std::mutex> lock(ChatFolderMutex());
        auto entry = FindChatFolderLocked(stem, id);
        // A settled folder keeps its name whatever the title is now. A proposed one is kept only
        // if it has meanwhile appeared on disk, since something may already be stored there;
        // otherwise a new name is built with the title.
        if (entry && (!entry->provisional || DirExists(entry->path)))
            path = entry->path;
        else
            path = vt_path::Join(GetChatsRootDir(), BuildChatFolderName(TodayYmdLocal(), title, id));
        // From here on the name is settled, so a later title does not lead to a second folder for
        // this chat.
        Index().entries[id] = ChatFolderEntry{path, false};
    }
    // Runs after the lock is released, so slow disk work does not hold up other lookups. The
    // second test accepts a folder that exists although creating it reported failure.
    return MakeDirs(path) || DirExists(path);
}

// Drops only the index entry and leaves the folder on disk alone. If the folder still exists, the
// next lookup misses, scans again and finds it.
void ChatHistory::ForgetChatFolder(const std::string& conversation_path)
{
    const std::string id = ChatIdFromConversationStem(ConversationStemFromPath(conversation_path));
    std::lock_guard<std::mutex> lock(ChatFolderMutex());
    Index().entries.erase(id);
}

std::string ChatHistory::GetConversationWorkspaceDir(const std::string& conversation_path)
{
    return vt_path::Join(GetChatFolder(conversation_path), "Workspace");
}

std::string ChatHistory::GetAttachmentDir(const std::string& conversation_path)
{
    // The last part comes from GetAttachmentRelDir, which keeps the full path and the relative one
    // in step.
    return vt_path::Join(GetChatFolder(conversation_path), GetAttachmentRelDir(conversation_path));
}

std::string ChatHistory::GetAttachmentRelDir(const std::string&)
{
    return "attachments";
}

std::string ChatHistory::GetGeneratedFilesDir(const std::string& conversation_path)
{
    return vt_path::Join(GetChatFolder(conversation_path), GetGeneratedFilesRelDir(conversation_path));
}

std::string ChatHistory::GetGeneratedFilesRelDir(const std::string&)
{
    return "artifacts";
}
