// Opening and saving the settings file.
#include "app/base/settings_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <wx/convauto.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <dirent.h>

#include "app/base/atomic_file.h"

namespace {

// The toolkit's own save removes the settings file and then renames its temporary file in: a
// crash between the two started the program with no settings at all. This one writes the whole
// text into a staged sibling, flushes it and renames it over the old file in one step, and only
// when the text changed since it was read or last saved.
class StagedSettingsFile final : public wxFileConfig {
public:
    StagedSettingsFile()
        : wxFileConfig("Vantorell", wxEmptyString, wxEmptyString, wxEmptyString,
                       wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE, wxConvAuto()),
          path_(GetLocalFileName("Vantorell").utf8_string())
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
        struct stat st {};
        const mode_t mode = ::stat(path_.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
        if (vt::StagedWriteFile(path_, text, mode) != 0) {
            wxLogDebug("Settings could not be saved to %s", path_);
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
    return std::make_unique<StagedSettingsFile>();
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
    const std::string folder = wxFileName(wxFileConfig::GetLocalFileName("Vantorell")).GetPath().utf8_string();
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
