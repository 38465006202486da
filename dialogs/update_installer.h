// Installing downloaded updates.
#pragma once

class UpdateInstaller {
public:
    // Removes leftovers of interrupted update downloads. Updates are not installed by the
    // program on this platform, so there is nothing to remove.
    static void CleanupStaleDownloads();
};
