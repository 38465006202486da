// The model catalogue's record of the application version.
#include "models/model_catalog_version.h"

#include <mutex>

namespace {
std::mutex g_versionMutex;
std::string g_version;
}  // namespace

void SetModelCatalogAppVersion(const std::string& version)
{
    std::lock_guard<std::mutex> lock(g_versionMutex);
    g_version = version;
}

std::string GetModelCatalogAppVersion()
{
    std::lock_guard<std::mutex> lock(g_versionMutex);
    return g_version;
}
