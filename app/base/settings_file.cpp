// Opening and saving the settings file.
#include "app/base/settings_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <wx/convauto.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <dirent.h>

#include <cerrno>
#include <cstring>

#include "app/base/ascii_trim.h"
#include "app/base/atomic_file.h"
#include "app/base/utf8_scrub.h"

namespace {

std::string SettingsPath()
{
    return wxFileConfig::GetLocalFileName("Vantorell").utf8_string();
}

// Why the settings file at `path` cannot be read as it stands; empty when it can (or is absent).
// Text the toolkit would decode by guessing (bytes that are not UTF-8, NULs) counts as unreadable:
// saved again, it would come back re-encoded.
std::string SettingsFileProblem(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::string() : std::string("it could not be examined (") + std::strerror(errno) + ")";
    if (!S_ISREG(st.st_mode))
        return "it is not a file";
    std::string text;
    if (const int err = vt::ReadWholeFile(path, text))
        return std::string("it could not be read (") + std::strerror(err) + ")";
    std::string_view body(text);
    const auto startsWith = [&](std::string_view mark) { return body.substr(0, mark.size()) == mark; };
    // A byte-order mark names the encoding outright (an editor's UTF-16 or UTF-32 is decoded as such).
    if (startsWith("\xFF\xFE") || startsWith("\xFE\xFF") || startsWith(std::string_view("\0\0\xFE\xFF", 4)))
        return {};
    if (startsWith("\xEF\xBB\xBF"))
        body.remove_prefix(3);
    if (body.find('\0') != std::string_view::npos || vt_utf8::WellFormedPrefix(body) != body.size())
        return "its text is not UTF-8";
    return {};
}

// Whether a settings line reads as the toolkit reads one without complaint: blank, a comment, a
// group header "[name]" (a comment may follow), or "key=value" with a key.
bool IsSettingsLine(std::string_view line)
{
    const size_t start = line.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || line[start] == ';' || line[start] == '#')
        return true;
    line.remove_prefix(start);
    if (line.front() == '[') {
        size_t i = 1;
        for (; i < line.size() && line[i] != ']'; ++i)
            if (line[i] == '\\')
                ++i;
        if (i >= line.size() || i == 1)
            return false;
        const size_t after = line.find_first_not_of(" \t\r\n", i + 1);
        return after == std::string_view::npos || line[after] == ';' || line[after] == '#';
    }
    const size_t equals = line.find('=');
    return equals != std::string_view::npos && line.substr(0, equals).find_first_not_of(" \t") != std::string_view::npos;
}

// The toolkit's own save removes the settings file and then renames its temporary file in: a
// crash between the two started the program with no settings at all. This one writes the whole
// text into a staged sibling, flushes it and renames it over the old file in one step, and only
// when the text changed since it was read or last saved.
//
// A file that was there but could not be read is never written over: what it holds is not known.
class StagedSettingsFile final : public wxFileConfig {
public:
    explicit StagedSettingsFile(bool unreadable)
        : wxFileConfig("Vantorell", wxEmptyString, wxEmptyString, wxEmptyString,
                       wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE, wxConvAuto()),
          path_(GetLocalFileName("Vantorell").utf8_string()),
          unreadable_(unreadable)
    {
        Text(saved_);
    }
    // Runs before the toolkit's destructor, whose own save then finds nothing left to write.
    ~StagedSettingsFile() override { StagedSettingsFile::Flush(false); }

    bool Flush(bool /*currentOnly*/ = false) override
    {
        // Serialising also clears the toolkit's "changed" mark, so its unsafe save never runs.
        std::string text;
        if (!Text(text))
            return false;
        if (text == saved_)
            return true;
        if (unreadable_) {
            wxLogDebug("Settings not saved: %s could not be read", path_);
            saved_ = std::move(text);  // said once
            return false;
        }
        struct stat st {};
        const mode_t mode = ::stat(path_.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
        if (const int error = vt::StagedWriteFile(path_, text, mode)) {
            // A full disk or a folder without rights: the user hears of it, since the change is
            // lost when the program ends (the file keeps what it held).
            wxLogWarning("Vantorell could not save its settings to %s (%s). The file keeps the settings it had; the "
                         "change just made is not saved.",
                         wxString::FromUTF8(path_), wxString::FromUTF8(std::strerror(error)));
            return false;
        }
        saved_ = std::move(text);
        return true;
    }

private:
    // The whole file's text as it would be saved now.
    bool Text(std::string& text)
    {
        wxMemoryOutputStream out;
        if (!Save(out, wxConvAuto()))
            return false;
        text.assign(out.GetLength(), '\0');
        out.CopyTo(text.data(), text.size());
        return true;
    }

    std::string path_;
    std::string saved_;
    bool unreadable_;
};

}  // namespace

std::unique_ptr<wxFileConfig> VtOpenSettingsFile()
{
    // A fresh account may have no configuration folder yet; without it nothing could be saved.
    const wxFileName file(wxFileConfig::GetLocalFileName("Vantorell"));
    if (!file.DirExists()) {
        wxLogNull quiet;
        wxFileName::Mkdir(file.GetPath(), 0700, wxPATH_MKDIR_FULL);
    }
    if (SettingsFileProblem(SettingsPath()).empty())
        return std::make_unique<StagedSettingsFile>(false);
    // Start-up said so in words already; the toolkit's own warning would repeat it on every read.
    wxLogNull quiet;
    return std::make_unique<StagedSettingsFile>(true);
}

VtSettingsSetAside VtSetAsideUnreadableSettingsFile(std::time_t now)
{
    VtSettingsSetAside result;
    result.path = SettingsPath();
    result.problem = SettingsFileProblem(result.path);
    if (!result.problem.empty()) {
        result.movedTo = vt::SetAsideUnreadable(result.path, now);
        return result;
    }
    std::string text;
    if (vt::ReadWholeFile(result.path, text) != 0)
        return result;
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line = std::string_view(text).substr(start, end - start);
        if (IsSettingsLine(line))
            kept.append(line);
        else
            result.droppedLines.emplace_back(TrimAsciiWhitespace(line));
        start = end;
    }
    if (result.droppedLines.empty())
        return result;
    result.copyPath = vt::KeepUnreadableCopy(result.path, now);
    struct stat st {};
    const mode_t mode = ::stat(result.path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
    if (result.copyPath.empty() || vt::StagedWriteFile(result.path, kept, mode) != 0) {
        // Without its copy the file is not changed; nothing saves over it either.
        result.problem = "some of its lines are not settings";
        result.copyPath.clear();
    }
    return result;
}

std::string VtSettingsSetAside::Message() const
{
    if (!droppedLines.empty() && !copyPath.empty()) {
        std::string lines;
        for (const std::string& line : droppedLines)
            lines += (lines.empty() ? "\"" : ", \"") + line + "\"";
        return "Vantorell's settings file " + path + " had lines that are not settings: " + lines +
               ".\n\nThey were left out of it and every other setting was kept. The file as it was is kept at " +
               copyPath + ".";
    }
    if (problem.empty())
        return {};
    std::string text = "Vantorell could not read its settings file " + path + ": " + problem + ".\n\n";
    if (!movedTo.empty())
        return text + "The file was moved to " + movedTo +
               " so that nothing in it is lost. Vantorell starts with its default settings.";
    return text + "The file could not be moved aside, so it is left as it is and Vantorell saves no settings over "
                  "it. Vantorell starts with its default settings.";
}

std::string VtReadSettingsText(const wxString& key)
{
    wxString value;
    if (!VtOpenSettingsFile()->Read(key, &value))
        return {};
    return value.utf8_string();
}

size_t VtRemoveAbandonedSettingsFiles(std::time_t programStart)
{
    const std::string folder = wxFileName(wxString::FromUTF8(SettingsPath())).GetPath().utf8_string();
    // The folder is shared with other programs: only this file's temporaries are considered.
    size_t removed = vt::RemoveAbandonedStagedWrites(folder, programStart, "Vantorell.conf.tmp-");
    // Older versions saved through the toolkit's "VantorellXXXXXX" temporary file.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return removed;
    const std::string stem = "Vantorell";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st {};
        if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0 ||
            !vt::IsTemporaryNameSuffix(std::string_view(name).substr(stem.size())) ||
            ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::getuid() || st.st_mtime >= programStart)
            continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}
