// Images as data URIs for request bodies: normalised (at most 1600 pixels on the long side,
// upright by EXIF orientation) and cached process-wide, so unchanged files are encoded once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// "data:<mime>;base64,<text>" for the file, or empty when it is missing, unreadable, not a
// regular file, larger than 50 MiB, not a picture (PNG, JPEG, GIF, BMP or WebP that decodes), or
// larger than 50 million pixels. An empty `mime` means "image/png" for files sent unchanged.
// Safe on any thread.
std::string LoadImageAsDataUriCached(const std::string& path, const std::string& mime);

// The EXIF orientation (1..8) of a JPEG held in memory; 1 when there is none or it is unreadable.
int ReadJpegExifOrientation(const unsigned char* bytes, size_t size);

// Standard Base64 with padding and without line breaks.
std::string Base64NoWrap(const unsigned char* bytes, size_t size);

// How many times a file was read and encoded because the cache had no current record.
uint64_t ImageDataUriEncodeCount();

namespace vt_elision {

// Total bytes and number of image data URIs written as JSON values directly after a colon; with
// `found`, the offset and byte count of each go there.
std::pair<uint64_t, uint64_t> ScanImageDataUris(std::string_view body,
                                                std::vector<std::pair<size_t, uint64_t>>* found = nullptr);

}  // namespace vt_elision
