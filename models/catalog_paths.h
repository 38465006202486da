// Where a catalogue entry comes from and where its files go.
#pragma once

#include <string>

#include "models/model_catalog.h"

// "https://" + the model-hosting site's main host + "/author/repo/resolve/main/" + `file`.
std::string BuildModelFileUrl(const DownloadableModel& entry, const std::string& file);

// The entry's file name up to its last "." (the whole name when it has none).
std::string BundleNameFor(const DownloadableModel& entry);

// modelsDir + "/" + file; in casual mode inside the entry's own folder (BundleNameFor).
std::string BuildModelFilePath(const std::string& modelsDir, bool casualMode, const DownloadableModel& entry,
                               const std::string& file);

// The projector's path in the current models folder; empty when the entry has none.
std::string BuildMmprojDestPath(const DownloadableModel& entry);
