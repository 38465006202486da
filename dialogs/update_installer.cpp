// Installing downloaded updates.
#include "dialogs/update_installer.h"

#include "models/service_hosts.h"

// Answers update requests where the program does not install by itself: the download and launch
// steps touch no network, file or process and only report why, while the digest test does real
// work.
void UpdateInstaller::CleanupStaleDownloads() {}

bool UpdateInstaller::IsValidSha256Hex(const std::string& text)
{
    // Rejects an empty digest too, before any character is looked at.
    if (text.size() != 64)
        return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

UpdateInstaller::DownloadResult UpdateInstaller::DownloadAndVerify(const std::string&, const std::string&,
                                                                   const std::string&, const Progress&,
                                                                   const std::shared_ptr<std::atomic<bool>>&)
{
    // `ok` and `cancelled` keep their false defaults, so the caller sees a failure, not a user's
    // abort.
    DownloadResult result;
    result.error = kNotAvailable;
    result.error += " Download the new version from ";
    result.error += vt_service_hosts::kVendorHost;
    result.error += ".";
    return result;
}

bool UpdateInstaller::LaunchInstaller(const std::wstring&, std::string& error)
{
    error = kNotAvailable;
    return false;
}
