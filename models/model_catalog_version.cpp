// The model catalogue's record of the application version.
#include "models/model_catalog_version.h"

#include "models/model_catalog.h"

void SetModelCatalogAppVersion(const std::string& version) { vt_model_catalog::SetAppVersion(version); }

std::string GetModelCatalogAppVersion() { return vt_model_catalog::GetAppVersion(); }
