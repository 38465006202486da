/*
 * Scales images down to a box and keeps the scaled results on disk. LoadImageThumbnailCached tries
 * the file named by ThumbCachePath first, and otherwise decodes the source and stores a PNG if it
 * had to shrink it. The name is built from the source's current stat data, so a changed source
 * leads to a new name and its old entry is no longer looked up.
 */
#include "ui/transcript/gui/thumbnail_cache.h"

#include <sys/stat.h>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include <algorithm>

#include "app/base/fnv_hash.h"
#include "app/base/path_text.h"

namespace {

void EnsureImageHandlers()
{
    // The PNG handler stands for the whole set: if it is present, the others are taken as
    // registered too.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxInitAllImageHandlers();
}

}  // namespace

std::string ThumbCacheDir()
{
    const wxString dir = wxStandardPaths::Get().GetUserLocalDataDir() + wxFileName::GetPathSeparator() + "thumbcache";
    return dir.utf8_string();
}

std::string ThumbCachePath(const std::string& sourcePath, int boxWidth, int boxHeight)
{
    struct stat st {};
    if (::stat(sourcePath.c_str(), &st) != 0)
        return {};
    // 5 s and 250000000 ns give 5250.
    const long long mtimeMs = static_cast<long long>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    if (mtimeMs <= 0)
        return {};
    const std::string key = sourcePath + "|" + std::to_string(mtimeMs) + "|" +
                            std::to_string(static_cast<long long>(st.st_size)) + "|" + std::to_string(boxWidth) +
                            "x" + std::to_string(boxHeight);
    return vt_path::Join(ThumbCacheDir(), vt::Fnv1a64Hex(key) + ".png");
}

bool LoadImageThumbnailCached(const std::string& sourcePath, int boxWidth, int boxHeight, wxImage& out)
{
    EnsureImageHandlers();
    const std::string cachePath = ThumbCachePath(sourcePath, boxWidth, boxHeight);
    if (!cachePath.empty() && wxFileExists(wxString::FromUTF8(cachePath))) {
        // A cache file that does not load is not reported, as the source is decoded instead.
        wxLogNull quiet;
        if (out.LoadFile(wxString::FromUTF8(cachePath), wxBITMAP_TYPE_ANY) && out.GetWidth() > 0 &&
            out.GetHeight() > 0)
            return true;
        out = wxImage();
    }
    if (!out.LoadFile(wxString::FromUTF8(sourcePath), wxBITMAP_TYPE_ANY) || out.GetWidth() <= 0 ||
        out.GetHeight() <= 0)
        return false;
    const int w = out.GetWidth();
    const int h = out.GetHeight();
    if (w > boxWidth || h > boxHeight) {
        // 800 x 600 in a 200 x 200 box gives 0.25 and 0.333; the smaller makes it 200 x 150.
        const double factor = std::min(double(boxWidth) / w, double(boxHeight) / h);
        const int nw = std::max(1, int(w * factor));
        const int nh = std::max(1, int(h * factor));
        out.Rescale(nw, nh, wxIMAGE_QUALITY_HIGH);
        if (!cachePath.empty()) {
            wxLogNull quiet;
            const wxString dir = wxString::FromUTF8(ThumbCacheDir());
            if (!wxDirExists(dir))
                wxFileName::Mkdir(dir, 0777, wxPATH_MKDIR_FULL);
            // The save's result is not needed: the caller gets the scaled image either way.
            out.SaveFile(wxString::FromUTF8(cachePath), wxBITMAP_TYPE_PNG);
        }
    }
    return true;
}
