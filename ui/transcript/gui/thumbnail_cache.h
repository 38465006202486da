// Thumbnails of images shown in the transcript: a source larger than the box is scaled once and
// kept as a small PNG in the "thumbcache" folder, keyed by path, modification time, size and box,
// so a later call for the same unchanged file decodes only the small file.
#pragma once

#include <string>

class wxImage;

// The cache folder: "thumbcache" in the per-user local data folder (UTF-8).
std::string ThumbCacheDir();

// The cache file for a source, or empty when no cache is used (the file is missing or its
// modification time cannot be read).
std::string ThumbCachePath(const std::string& sourcePath, int boxWidth, int boxHeight);

// Loads `sourcePath` (UTF-8) scaled to fit boxWidth x boxHeight (an image that fits is returned
// unscaled and never cached). False when the source cannot be decoded.
bool LoadImageThumbnailCached(const std::string& sourcePath, int boxWidth, int boxHeight, wxImage& out);
