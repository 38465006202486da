// Download addresses and destination paths of catalogue entries.
#include "models/catalog_paths.h"

#include "models/service_hosts.h"
#include "server/server_manager.h"
#include "app/base/path_text.h"

// Derives addresses and local paths purely from an entry's fields, touching neither network nor
// disk; the fields are joined unescaped, so they must already be fit for a URL.
std::string BuildModelFileUrl(const DownloadableModel& entry, const std::string& file)
{
    return std::string("https://") + vt_service_hosts::kModelHubHost + "/" + entry.author + "/" + entry.repo +
           "/resolve/main/" + file;
}

std::string BundleNameFor(const DownloadableModel& entry)
{
    // The last dot counts because model names contain dots: "Llama-3.2-3B-Instruct-Q4_K_M.gguf"
    // gives "Llama-3.2-3B-Instruct-Q4_K_M".
    const size_t dot = entry.file.rfind('.');
    return dot == std::string::npos ? entry.file : entry.file.substr(0, dot);
}

std::string BuildModelFilePath(const std::string& modelsDir, bool casualMode, const DownloadableModel& entry,
                               const std::string& file)
{
    // The folder is named after entry.file even when `file` is the projector, which keeps both
    // together.
    if (casualMode)
        return modelsDir + "/" + BundleNameFor(entry) + "/" + file;
    return vt_path::Join(modelsDir, file);
}

std::string BuildMmprojDestPath(const DownloadableModel& entry)
{
    if (entry.mmproj.empty())
        return {};
    return BuildModelFilePath(ServerManager::GetModelsDir(), ServerManager::IsCasualMode(), entry, entry.mmproj);
}
