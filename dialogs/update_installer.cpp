// Installing downloaded updates.
#include "dialogs/update_installer.h"

void UpdateInstaller::CleanupStaleDownloads() {}
