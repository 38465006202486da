// Image files to data URIs. Decoding and re-encoding need no display (see picture.h); the cache
// lock is never held while a file is read or encoded.
#include "conversation/image_data_uri.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <vector>

#include <Poco/Base64Encoder.h>
#include <Poco/Timestamp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "conversation/picture.h"

namespace {

// Turns an image file into a base64 data URI of limited picture size and remembers the result by
// path. A request reads the file first, then looks for an entry with the same modification time,
// size and requested MIME type. On a miss the header's dimensions are checked, the picture is
// decoded, scaled, turned or re-encoded where needed, and the URI is built and stored. The cache
// map, its byte total and its counters share one mutex, taken once for the lookup and again for
// storing. A separate scan measures such URIs inside JSON text.
constexpr uint64_t kCacheLimitBytes = 64ull * 1024 * 1024;
constexpr int kMaxSide = 1600;
// A picture that needs neither scaling nor turning is re-encoded only when its file is larger than
// this.
constexpr size_t kMaxUnchangedBytes = 1572864;
// Larger files, or pictures with more pixels than this, are not sent: decoding them would cost
// far more memory than any model takes in.
constexpr uint64_t kMaxImageFileBytes = 50ull * 1024 * 1024;
constexpr uint64_t kMaxImagePixels = 50'000'000;

// A finished URI with the state of the file it was made from. `mime` is the type the caller asked
// for, which may differ from the one inside `uri` after re-encoding; a repeated request matches
// only because the asked type is kept.
struct CachedImageUri {
    Poco::Timestamp modified;
    uint64_t size = 0;
    std::string mime;
    std::string uri;
    uint64_t last_use = 0;
};

std::unordered_map<std::string, CachedImageUri> g_imageUriCache;
// The sum of the `uri` sizes in the map, so each insertion and removal must adjust it. Paths and
// MIME types are not counted.
uint64_t g_imageUriCacheBytes = 0;
// Advances on each hit and each store, so the entry with the lowest stamp is the one unused for
// longest.
uint64_t g_imageUriCacheTick = 0;
uint64_t g_imageUriEncodes = 0;
std::mutex g_imageUriCacheMutex;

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

// `start` is the segment's 0xFF byte: marker (2), length (2) and the Exif signature (6) put the
// TIFF header 10 bytes further on. The caller's minimum length of 16 guarantees that the 8 header
// bytes lie before `end`. Data that does not fit together gives 1, meaning upright.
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
    // The offset counts from the TIFF header. The sum is 64 bits wide, so a huge 32-bit offset
    // fails the bounds check instead of wrapping round.
    const uint64_t count_pos = tiff + offset;
    if (count_pos + 2 > end)
        return 1;
    const uint16_t count = Read16(b + count_pos, little);
    for (uint16_t i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the 2-byte count, so entry 1 starts at count_pos + 14.
        const uint64_t entry = count_pos + 2 + 12ull * i;
        if (entry + 12 > end)
            return 1;
        // Tag 0x0112 is the orientation. Its 16-bit value fills the first two bytes of the value
        // field, 8 bytes into the entry, in either byte order.
        if (Read16(b + entry, little) == 0x0112) {
            const uint16_t value = Read16(b + entry + 8, little);
            return value >= 1 && value <= 8 ? value : 1;
        }
    }
    return 1;
}

// Tells the caller whether to refuse the file, send its own bytes, or send the newly encoded ones;
// only kChanged makes the output arguments meaningful.
enum class Normalised { kUndecodable, kUnchanged, kChanged };

// New bytes and their MIME type when the image must be scaled, turned or re-encoded to be
// smaller (kChanged); kUnchanged when the file is best sent as it is (or `keep` asks for that).
Normalised NormaliseImage(const std::string& bytes, bool keep, std::string& out, std::string& out_mime)
{
    std::optional<vt_image::Picture> decoded = vt_image::Picture::Decode(bytes);
    if (!decoded || decoded->Width() <= 0 || decoded->Height() <= 0)
        return Normalised::kUndecodable;
    if (keep)
        return Normalised::kUnchanged;
    vt_image::Picture image = *decoded;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const int orientation = bytes.size() > 2 && b[0] == 0xFF && b[1] == 0xD8
                                ? ReadJpegExifOrientation(b, bytes.size())
                                : 1;
    const int width = image.Width();
    const int height = image.Height();
    const int longer = std::max(width, height);
    const bool untouched = longer <= kMaxSide && orientation == 1;
    if (untouched && bytes.size() <= kMaxUnchangedBytes)
        return Normalised::kUnchanged;
    if (!untouched) {
        if (longer > kMaxSide) {
            // 4000 x 3000 gives a factor of 0.4 and 1600 x 1200. For 5000 x 1 the height would
            // round to 0, so it is raised to 1.
            const double factor = static_cast<double>(kMaxSide) / longer;
            const int w = std::max(1, static_cast<int>(width * factor + 0.5));
            const int h = std::max(1, static_cast<int>(height * factor + 0.5));
            image = image.Scaled(w, h);
        }
        // Quarter turns swap width and height but leave the longer side as it is, so the limit
        // still holds after scaling.
        switch (orientation) {
        case 2: image = image.Mirrored(true); break;
        case 3: image = image.Turned(180); break;
        case 4: image = image.Mirrored(false); break;
        case 5: image = image.Turned(90).Mirrored(true); break;
        case 6: image = image.Turned(90); break;
        case 7: image = image.Turned(270).Mirrored(true); break;
        case 8: image = image.Turned(270); break;
        default: break;
        }
    }
    // JPEG cannot store transparency, so a picture with an alpha channel becomes a PNG.
    if (image.HasAlpha()) {
        out = image.Png();
        out_mime = "image/png";
    } else {
        out = image.Jpeg(90);
        out_mime = "image/jpeg";
    }
    // Re-encoding an untouched picture pays only if it gets smaller. A scaled or turned one is
    // kept even when it has more bytes than the file, because its pixels had to change.
    if (out.empty() || (untouched && out.size() >= bytes.size()))
        return Normalised::kUnchanged;
    return Normalised::kChanged;
}

// The bytes of a regular file of at most kMaxImageFileBytes, with its modification time and
// size. Devices, pipes and folders are refused on the opened descriptor, so neither an endless
// device nor a pipe without a writer can hold the caller.
bool ReadImageFile(const std::string& path, std::string& bytes, Poco::Timestamp& modified, uint64_t& size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<uint64_t>(st.st_size) > kMaxImageFileBytes)
        return false;
    // Poco counts microseconds: 2 s and 500,000 ns become 2,000,500.
    modified = Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000 +
                               st.st_mtim.tv_nsec / 1000);
    size = static_cast<uint64_t>(st.st_size);
    bytes.resize(size + 1);  // one byte more shows a file that grew while it was read
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got == 0 || got > size)
        return false;
    bytes.resize(got);
    return true;
}

// The URI must be no larger than kCacheLimitBytes, or the whole cache would be evicted and the
// limit still exceeded. The caller checks this.
void StoreInCache(const std::string& path, const Poco::Timestamp& modified, uint64_t size, const std::string& mime,
                  const std::string& uri)
{
    std::lock_guard<std::mutex> lock(g_imageUriCacheMutex);
    // The path's former entry goes first, so that its bytes are not counted twice and it cannot
    // cause other entries to be evicted. It may be out of date, or come from another thread that
    // missed at the same time.
    if (auto it = g_imageUriCache.find(path); it != g_imageUriCache.end()) {
        g_imageUriCacheBytes -= it->second.uri.size();
        g_imageUriCache.erase(it);
    }
    // Drops the least recently used entry until the new one fits; each round scans the whole map.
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

// The picture's width and height from its header, for the formats a model takes (PNG, JPEG, GIF,
// WebP, BMP); false for anything else.
bool ReadImageDimensions(const std::string& bytes, uint64_t& width, uint64_t& height)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    if (n >= 24 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0 && std::memcmp(b + 12, "IHDR", 4) == 0) {
        width = Read32(b + 16, false);
        height = Read32(b + 20, false);
    } else if (n >= 10 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) {
        width = Read16(b + 6, true);
        height = Read16(b + 8, true);
    } else if (n >= 26 && b[0] == 'B' && b[1] == 'M') {
        // A negative BMP height marks rows stored from the top down, so only the magnitude counts.
        // Widening before negating keeps the lowest 32-bit value from overflowing.
        const int32_t w = static_cast<int32_t>(Read32(b + 18, true));
        const int32_t h = static_cast<int32_t>(Read32(b + 22, true));
        width = static_cast<uint64_t>(w < 0 ? -static_cast<int64_t>(w) : w);
        height = static_cast<uint64_t>(h < 0 ? -static_cast<int64_t>(h) : h);
    } else if (n >= 30 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) {
        if (std::memcmp(b + 12, "VP8X", 4) == 0) {
            // The extended WebP header stores each side minus one in 24 bits, low byte first: 0x7F
            // 0x07 0x00 is 1919, a width of 1920.
            width = 1 + (b[24] | (b[25] << 8) | (static_cast<uint32_t>(b[26]) << 16));
            height = 1 + (b[27] | (b[28] << 8) | (static_cast<uint32_t>(b[29]) << 16));
        } else if (std::memcmp(b + 12, "VP8 ", 4) == 0 && b[23] == 0x9d && b[24] == 0x01 && b[25] == 0x2a) {
            // The low 14 bits are the size; the upper two are a scaling hint.
            width = Read16(b + 26, true) & 0x3FFF;
            height = Read16(b + 28, true) & 0x3FFF;
        } else if (std::memcmp(b + 12, "VP8L", 4) == 0 && n >= 25 && b[20] == 0x2f) {
            // Lossless WebP packs both sides, each minus one, into 14 bits apiece, with the width
            // lowest.
            const uint32_t bits = Read32(b + 21, true);
            width = 1 + (bits & 0x3FFF);
            height = 1 + ((bits >> 14) & 0x3FFF);
        } else {
            return false;
        }
    } else if (n >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
        size_t pos = 2;
        for (;;) {
            while (pos < n && b[pos] == 0xFF && pos + 1 < n && b[pos + 1] == 0xFF)
                ++pos;  // fill bytes
            if (pos + 4 > n || b[pos] != 0xFF)
                return false;
            const unsigned char marker = b[pos + 1];
            const size_t length = (static_cast<size_t>(b[pos + 2]) << 8) | b[pos + 3];
            // C4, C8 and CC lie within the range of frame headers but carry tables or are
            // reserved, so reading dimensions from them would give nonsense.
            const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (frame) {
                if (pos + 9 > n)
                    return false;
                // After marker and length comes one byte of sample precision, then the height and
                // only then the width.
                height = Read16(b + pos + 5, false);
                width = Read16(b + pos + 7, false);
                break;
            }
            if (marker == 0xD9 || marker == 0xDA || length < 2)
                return false;
            // The length includes its own two bytes but not the two of the marker.
            pos += 2 + length;
        }
    } else {
        return false;
    }
    return width > 0 && height > 0;
}

bool IsWebp(const std::string& bytes)
{
    return bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WEBP") == 0;
}

}  // namespace

// Walks the segments before the compressed data and hands the first Exif one to
// OrientationFromExif. It stops at the start of scan or end of image, and a damaged or missing
// segment gives 1, so a result from 1 to 8 is certain.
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
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Filled with '=' up front, so the tail below need not write its padding. Four bytes take (4 +
    // 2) / 3 * 4 = 8 characters, and no bytes give an empty string.
    std::string out((size + 2) / 3 * 4, '=');
    char* o = out.data();
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[v >> 12 & 63];
        *o++ = kAlphabet[v >> 6 & 63];
        *o++ = kAlphabet[v & 63];
    }
    // One byte left over yields two characters and "==", two yield three and "=": "Ma" becomes
    // "TWE=".
    if (i < size) {
        const uint32_t v = uint32_t{bytes[i]} << 16 | (i + 1 < size ? uint32_t{bytes[i + 1]} << 8 : 0);
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[v >> 12 & 63];
        if (i + 1 < size)
            o[2] = kAlphabet[v >> 6 & 63];
    }
    return out;
}

// Counts the requests that read their file but found no matching entry, including those whose
// picture was refused afterwards.
uint64_t ImageDataUriEncodeCount()
{
    std::lock_guard<std::mutex> lock(g_imageUriCacheMutex);
    return g_imageUriEncodes;
}

std::string LoadImageAsDataUriCached(const std::string& path, const std::string& mime)
{
    Poco::Timestamp modified;
    uint64_t size = 0;
    std::string bytes;
    // The time and size come from the same open descriptor as the bytes, and the lookup compares
    // exactly these. A hit therefore saves the decoding and encoding, not the read.
    if (!ReadImageFile(path, bytes, modified, size))
        return {};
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

    // Only a picture is sent as one: its header must give its size, within the pixel limit,
    // before anything is decoded, and then it must decode (WebP, which no decoder here takes,
    // is sent as it is once its header is sound).
    uint64_t width = 0;
    uint64_t height = 0;
    // PNG sides have up to 32 bits each, so their product still fits into 64 bits. 8000 x 6000
    // passes with 48 million pixels.
    if (!ReadImageDimensions(bytes, width, height) || width * height > kMaxImagePixels)
        return {};
    std::string out_mime = mime.empty() ? std::string("image/png") : mime;
    std::string base64;
    if (!IsWebp(bytes)) {
        std::string normalised;
        std::string normalised_mime;
        Normalised result = Normalised::kUndecodable;
        try {
            // A file requested as image/gif must decode, but then goes out with its own bytes,
            // whatever its size in pixels.
            result = NormaliseImage(bytes, out_mime == "image/gif", normalised, normalised_mime);
        } catch (...) {
            result = Normalised::kUndecodable;
        }
        if (result == Normalised::kUndecodable)
            return {};
        if (result == Normalised::kChanged) {
            base64 = Base64NoWrap(reinterpret_cast<const unsigned char*>(normalised.data()), normalised.size());
            out_mime = normalised_mime;
        }
    }
    // Empty here means that no new bytes were made, so the file's own are encoded under the
    // requested type.
    if (base64.empty())
        base64 = Base64NoWrap(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    if (base64.empty())
        return {};
    std::string uri = "data:" + out_mime + ";base64," + base64;
    // A 50 MiB file sent unchanged grows by a third to more than 64 MiB; such a URI is returned
    // but not stored.
    if (uri.size() <= kCacheLimitBytes)
        StoreInCache(path, modified, size, mime, uri);
    return uri;
}

namespace vt_elision {

// Returns the total length and the number of image URIs that are member values in JSON text.
// `found`, if given, receives the position of each opening quote and the length between the
// quotes: {"url":"data:image/png;base64,AA"} adds (7, 24).
std::pair<uint64_t, uint64_t> ScanImageDataUris(std::string_view body, std::vector<std::pair<size_t, uint64_t>>* found)
{
    static constexpr std::string_view kNeedle = "\"data:image";
    uint64_t total = 0;
    uint64_t count = 0;
    size_t pos = body.find(kNeedle);
    while (pos != std::string::npos) {
        // Only a quote directly after a colon opens a member value. This passes over escaped
        // quotes inside strings, which follow a backslash, and array elements; testing for 0 first
        // keeps the index from going below the start.
        if (pos == 0 || body[pos - 1] != ':') {
            pos = body.find(kNeedle, pos + kNeedle.size());
            continue;
        }
        // The URI ends at the next quote, as base64 contains none. Without one the text is cut
        // off, and the totals so far are returned.
        const size_t close = body.find('"', pos + 1);
        if (close == std::string::npos)
            break;
        if (found)
            found->emplace_back(pos, close - pos - 1);
        total += close - pos - 1;
        ++count;
        pos = body.find(kNeedle, close + 1);
    }
    return {total, count};
}

}  // namespace vt_elision
