// Image files to data URIs. Decoding and re-encoding use the toolkit's image class, which needs
// no display; the cache lock is never held while a file is read or encoded.
#include "conversation/image_data_uri.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

#include <Poco/Base64Encoder.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Timestamp.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

namespace {

constexpr uint64_t kCacheLimitBytes = 64ull * 1024 * 1024;
constexpr int kMaxSide = 1600;
constexpr size_t kMaxUnchangedBytes = 1572864;

struct CachedImageUri {
    Poco::Timestamp modified;
    uint64_t size = 0;
    std::string mime;
    std::string uri;
    uint64_t last_use = 0;
};

std::unordered_map<std::string, CachedImageUri> g_imageUriCache;
uint64_t g_imageUriCacheBytes = 0;
uint64_t g_imageUriCacheTick = 0;
uint64_t g_imageUriEncodes = 0;
std::mutex g_imageUriCacheMutex;

void EnsureImageHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG) || !wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
            wxInitAllImageHandlers();
    });
}

uint16_t Read16(const unsigned char* p, bool little)
{
    return little ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t Read32(const unsigned char* p, bool little)
{
    if (little)
        return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

int OrientationFromExif(const unsigned char* b, size_t start, size_t end)
{
    const size_t tiff = start + 10;
    bool little;
    if (b[tiff] == 'I' && b[tiff + 1] == 'I')
        little = true;
    else if (b[tiff] == 'M' && b[tiff + 1] == 'M')
        little = false;
    else
        return 1;
    const uint64_t offset = tiff + 8 <= end ? Read32(b + tiff + 4, little) : 0;
    const uint64_t count_pos = tiff + offset;
    if (count_pos + 2 > end)
        return 1;
    const uint16_t count = Read16(b + count_pos, little);
    for (uint16_t i = 0; i < count; ++i) {
        const uint64_t entry = count_pos + 2 + 12ull * i;
        if (entry + 12 > end)
            return 1;
        if (Read16(b + entry, little) == 0x0112) {
            const uint16_t value = Read16(b + entry + 8, little);
            return value >= 1 && value <= 8 ? value : 1;
        }
    }
    return 1;
}

// New bytes and their MIME type when the image must be scaled, turned or re-encoded to be
// smaller; nothing when the file is best sent as it is.
bool NormaliseImage(const std::string& bytes, std::string& out, std::string& out_mime)
{
    EnsureImageHandlers();
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxImage image;
    if (!image.LoadFile(in, wxBITMAP_TYPE_ANY) || !image.IsOk())
        return false;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const int orientation = bytes.size() > 2 && b[0] == 0xFF && b[1] == 0xD8
                                ? ReadJpegExifOrientation(b, bytes.size())
                                : 1;
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const int longer = std::max(width, height);
    const bool untouched = longer <= kMaxSide && orientation == 1;
    if (untouched && bytes.size() <= kMaxUnchangedBytes)
        return false;
    if (!untouched) {
        if (longer > kMaxSide) {
            const double factor = static_cast<double>(kMaxSide) / longer;
            const int w = std::max(1, static_cast<int>(width * factor + 0.5));
            const int h = std::max(1, static_cast<int>(height * factor + 0.5));
            image = image.Scale(w, h, wxIMAGE_QUALITY_HIGH);
        }
        switch (orientation) {
        case 2: image = image.Mirror(true); break;
        case 3: image = image.Rotate180(); break;
        case 4: image = image.Mirror(false); break;
        case 5: image = image.Rotate90(true).Mirror(true); break;
        case 6: image = image.Rotate90(true); break;
        case 7: image = image.Rotate90(false).Mirror(true); break;
        case 8: image = image.Rotate90(false); break;
        default: break;
        }
    }
    wxMemoryOutputStream saved;
    bool ok;
    if (image.HasAlpha() || image.HasMask()) {
        ok = image.SaveFile(saved, wxBITMAP_TYPE_PNG);
        out_mime = "image/png";
    } else {
        image.SetOption(wxIMAGE_OPTION_QUALITY, 90);
        ok = image.SaveFile(saved, wxBITMAP_TYPE_JPEG);
        out_mime = "image/jpeg";
    }
    const size_t length = saved.GetLength();
    if (!ok || length == 0 || (untouched && length >= bytes.size()))
        return false;
    out.resize(length);
    saved.CopyTo(out.data(), length);
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    try {
        Poco::FileInputStream in(path, std::ios::in | std::ios::binary);
        char buffer[8192];
        while (in) {
            in.read(buffer, sizeof buffer);
            bytes.append(buffer, static_cast<size_t>(in.gcount()));
        }
        return !in.bad();
    } catch (...) {
        return false;
    }
}

void StoreInCache(const std::string& path, const Poco::Timestamp& modified, uint64_t size, const std::string& mime,
                  const std::string& uri)
{
    std::lock_guard<std::mutex> lock(g_imageUriCacheMutex);
    if (auto it = g_imageUriCache.find(path); it != g_imageUriCache.end()) {
        g_imageUriCacheBytes -= it->second.uri.size();
        g_imageUriCache.erase(it);
    }
    while (g_imageUriCacheBytes + uri.size() > kCacheLimitBytes && !g_imageUriCache.empty()) {
        auto oldest = g_imageUriCache.begin();
        for (auto it = g_imageUriCache.begin(); it != g_imageUriCache.end(); ++it) {
            if (it->second.last_use < oldest->second.last_use)
                oldest = it;
        }
        g_imageUriCacheBytes -= oldest->second.uri.size();
        g_imageUriCache.erase(oldest);
    }
    g_imageUriCache[path] = CachedImageUri{modified, size, mime, uri, ++g_imageUriCacheTick};
    g_imageUriCacheBytes += uri.size();
}

}  // namespace

int ReadJpegExifOrientation(const unsigned char* b, size_t n)
{
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return 1;
    size_t pos = 2;
    while (pos + 4 <= n) {
        if (b[pos] != 0xFF)
            return 1;
        const unsigned char marker = b[pos + 1];
        if (marker == 0xD9 || marker == 0xDA)
            return 1;
        const size_t length = (static_cast<size_t>(b[pos + 2]) << 8) | b[pos + 3];
        if (length < 2)
            return 1;
        const size_t end = pos + 2 + length;
        if (end > n)
            return 1;
        if (marker == 0xE1 && length >= 16 && std::memcmp(b + pos + 4, "Exif\0\0", 6) == 0)
            return OrientationFromExif(b, pos, end);
        pos = end;
        if (end + 4 > n)
            return 1;
    }
    return 1;
}

std::string Base64NoWrap(const unsigned char* bytes, size_t size)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.rdbuf()->setLineLength(0);
    encoder.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    encoder.close();
    return out.str();
}

uint64_t ImageDataUriEncodeCount()
{
    std::lock_guard<std::mutex> lock(g_imageUriCacheMutex);
    return g_imageUriEncodes;
}

std::string LoadImageAsDataUriCached(const std::string& path, const std::string& mime)
{
    Poco::Timestamp modified;
    uint64_t size = 0;
    try {
        Poco::File file(path);
        if (!file.exists())
            return {};
        modified = file.getLastModified();
        size = file.getSize();
    } catch (...) {
        return {};
    }
    {
        std::lock_guard<std::mutex> lock(g_imageUriCacheMutex);
        auto it = g_imageUriCache.find(path);
        if (it != g_imageUriCache.end() && it->second.modified == modified && it->second.size == size &&
            it->second.mime == mime) {
            it->second.last_use = ++g_imageUriCacheTick;
            return it->second.uri;
        }
        ++g_imageUriEncodes;
    }

    std::string bytes;
    if (!ReadWholeFile(path, bytes) || bytes.empty())
        return {};
    std::string out_mime = mime.empty() ? std::string("image/png") : mime;
    std::string base64;
    if (out_mime != "image/gif") {
        std::string normalised;
        std::string normalised_mime;
        bool made = false;
        try {
            wxLogNull quiet;
            made = NormaliseImage(bytes, normalised, normalised_mime);
        } catch (...) {
            made = false;
        }
        if (made) {
            base64 = Base64NoWrap(reinterpret_cast<const unsigned char*>(normalised.data()), normalised.size());
            out_mime = normalised_mime;
        }
    }
    if (base64.empty())
        base64 = Base64NoWrap(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    if (base64.empty())
        return {};
    std::string uri = "data:" + out_mime + ";base64," + base64;
    if (uri.size() <= kCacheLimitBytes)
        StoreInCache(path, modified, size, mime, uri);
    return uri;
}

namespace vt_elision {

std::pair<uint64_t, uint64_t> ScanImageDataUris(const std::string& body)
{
    static constexpr std::string_view kNeedle = "\"data:image";
    uint64_t total = 0;
    uint64_t count = 0;
    size_t pos = body.find(kNeedle);
    while (pos != std::string::npos) {
        if (pos == 0 || body[pos - 1] != ':') {
            pos = body.find(kNeedle, pos + kNeedle.size());
            continue;
        }
        const size_t close = body.find('"', pos + 1);
        if (close == std::string::npos)
            break;
        total += close - pos - 1;
        ++count;
        pos = body.find(kNeedle, close + 1);
    }
    return {total, count};
}

}  // namespace vt_elision
