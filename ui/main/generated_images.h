// Images a model returns inline as Base64 data URIs, stored in the chat's generated-files folder
// as "generated_<stamp>_<n>.<ext>". Remote links are only reported, never fetched.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace generated_images {

// The file extension for a data URI header (the text between "data:" and the comma): the image
// subtype when it is one of png, jpg (also for jpeg), gif, webp, bmp, tiff, avif or heic, in lower
// case; "png" for anything else, so a reply can never make the program write an executable or
// launcher file into the chat folder.
std::string ExtensionForHeader(std::string_view header);

// "20250307_140509": the local time of one call, shared by all its images.
std::string TimeStamp(std::time_t when);

// "generated_" + stamp + "_" + number + "." + extension.
std::string FileName(const std::string& stamp, int64_t number, const std::string& extension);

struct StoreResult {
    // The files written, absolute and relative to the chat folder ("artifacts/<name>").
    std::vector<std::string> absolute;
    std::vector<std::string> relative;
    // Messages for the user, in order (remote links, undecodable data, write failures).
    std::vector<std::string> messages;
};

// Stores every inline image of `images` in `folder` (which exists); `relative_folder` is its form
// relative to the chat folder. The number of the k-th entry (1-based, every entry counts) starts
// at k and moves on past names that exist. Each image is written whole into a staged sibling and
// then moved in under its name, so a failed or killed write leaves no partial file under one.
StoreResult StoreImages(const std::vector<std::string>& images, const std::string& folder,
                        const std::string& relative_folder, const std::string& stamp);

}  // namespace generated_images
