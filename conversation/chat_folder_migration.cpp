// Moves chat folders of the older layout ("Workflows"/"chat_<id>") into the Chats root under
// dated, titled names, once per start; the conversation files themselves stay as they are.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

#include <iterator>

#include "app/base/ascii_case.h"
#include "app/base/atomic_file.h"
#include "conversation/chat_folders.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_file_json.h"
#include "app/base/path_text.h"
#include "app/base/local_time.h"

namespace {

// Uses stat, which follows symbolic links, so a link to a directory counts as a folder. A missing
// path or any other stat failure gives false.
bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "YYYY-MM-DD" by shape (digits and dashes), as the dated chat-folder names use it.
bool IsDateShape(const std::string& text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!IsDigit(text[i]))
            return false;
    }
    return true;
}

// Names of the visible sub-folders of `root`, read completely before anything is renamed.
bool ListSubFolders(const std::string& root, std::vector<std::string>& names)
{
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr)
        return false;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // The leading-dot test drops "." and ".." together with hidden folders, so neither can
        // reach the migration loop.
        if (name.empty() || name[0] == '.')
            continue;
        if (IsFolder(vt_path::Join(root, name)))
            names.push_back(std::move(name));
    }
    ::closedir(dir);
    // An empty folder is a success with no names added; false means that the folder could not be
    // opened.
    return true;
}

// Hidden entries count as content here, unlike in ListSubFolders. A folder that cannot be opened
// is reported as not empty, which keeps the caller from trying to remove it.
bool IsEmptyFolder(const std::string& path)
{
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
        return false;
    bool empty = true;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// Title and creation date recorded in the chat's conversation file, when it has them.
void ReadConversationFile(const std::string& path, std::string& title, std::string& date)
{
    // Both outputs keep the caller's value unless a usable one is found. The title is assigned
    // before the date is looked at, so an exception while converting "created_at" still leaves the
    // title in place.
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Poco::Dynamic::Var root = conversation_json::ParseFileText(text);
        if (root.type() != typeid(Poco::JSON::Object::Ptr))
            return;
        const Poco::JSON::Object& object = *root.extract<Poco::JSON::Object::Ptr>();
        if (object.has("title") && !object.isNull("title"))
            title = object.get("title").convert<std::string>();
        if (object.has("created_at") && !object.isNull("created_at")) {
            std::string created = object.get("created_at").convert<std::string>();
            // Keeps just the day of a longer timestamp: "2024-03-05T10:20:30" yields "2024-03-05",
            // while "05.03.2024" fails the shape test and leaves the date unset.
            if (created.size() >= 10 && IsDateShape(created.substr(0, 10)))
                date = created.substr(0, 10);
        }
    } catch (...) {
        // An unreadable conversation file only means the folder is named from other sources.
    }
}

// Returns an empty string when the file is missing or empty. getline already removes the newline,
// so the loop below mainly strips the '\r' of a CRLF ending.
std::string FirstLineOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line;
}

// The folder's birth time as a local date; empty when the file system does not record one.
std::string CreationDateLocal(const std::string& path)
{
    struct statx st {};
    // statx can succeed without supplying a birth time, so the returned mask has to be checked
    // before stx_btime is used.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME))
        return {};
    return VtLocalTimeText(static_cast<time_t>(st.stx_btime.tv_sec), "%Y-%m-%d");
}

}  // namespace

// Can be run repeatedly: a moved folder is gone from the legacy root, while skipped and failed
// ones stay there and are tried again by the next call. Without a readable legacy root it returns
// early and leaves the folder index alone.
ChatHistory::ChatFolderMigrationResult ChatHistory::MigrateLegacyChatFolders()
{
    ChatFolderMigrationResult result;
    const std::string legacy_root = GetLegacyChatsRootDir();
    if (!IsFolder(legacy_root))
        return result;
    const std::string chats_root = GetChatsRootDir();
    std::vector<std::string> names;
    if (!ListSubFolders(legacy_root, names))
        return result;

    const std::string conversations_dir = GetConversationsDir();
    for (const std::string& name : names) {
        std::string chat_id = chat_folders::ChatIdFromFolderName(name);
        // Folders without the "chat_" prefix, in any letter case, or without a chat id stay where
        // they are and enter none of the counts.
        if (!vt_ascii::StartsWithNoCase(name, "chat_") || chat_id.empty())
            continue;
        const std::string source = vt_path::Join(legacy_root, name);
        std::string title;
        std::string date;
        // The conversation file is found by the old folder name, so "chat_42" reads
        // "chat_42.json". The title from this file wins over the first line of "_title.txt".
        ReadConversationFile(vt_path::Join(conversations_dir, name + ".json"), title, date);
        if (title.empty())
            title = FirstLineOf(vt_path::Join(source, "_title.txt"));
        // The date falls back from the recorded creation day to the folder's birth time and then
        // to today, so the target name always gets a date.
        if (date.empty())
            date = CreationDateLocal(source);
        if (date.empty())
            date = TodayYmdLocal();

        const std::string target = vt_path::Join(chats_root, chat_folders::BuildChatFolderName(date, title, chat_id));
        // An existing target is never merged into; the source stays in the legacy root and counts
        // as skipped.
        if (IsFolder(target)) {
            ++result.skipped;
        } else if (vt::RenameNoReplace(source, target) == 0) {
            ++result.moved;
        } else {
            ++result.failed;
            result.failed_paths.push_back(source);
        }
    }

    // Skipped, failed or unrelated entries keep the legacy root alive; it goes only once nothing
    // at all is left in it.
    if (IsEmptyFolder(legacy_root))
        ::rmdir(legacy_root.c_str());
    // The mutex is taken after the renames and covers the index reset, which runs even when no
    // folder was moved.
    std::lock_guard<std::mutex> lock(chat_folders::ChatFolderMutex());
    chat_folders::ResetChatFolderIndexLocked();
    return result;
}
