// The application version the model catalogue sends with its requests; each main window records
// it when it is built.
#pragma once

#include <string>

void SetModelCatalogAppVersion(const std::string& version);
std::string GetModelCatalogAppVersion();
