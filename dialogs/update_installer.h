// Installing downloaded updates. The program does not download or install updates itself on
// this platform: the download and the launch answer so, and the user is sent to the download
// page instead. The digest check is real.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class UpdateInstaller {
public:
    struct DownloadResult {
        bool ok = false;
        bool cancelled = false;
        std::wstring path;  // the downloaded installer
        std::string error;
    };
    // Called with bytes done and bytes total (0 when unknown).
    using Progress = std::function<void(uint64_t done, uint64_t total)>;

    // The text both answers below begin with.
    static constexpr const char* kNotAvailable = "In-app install is not available on Linux yet.";

    // Removes leftovers of interrupted update downloads. Updates are not installed by the
    // program on this platform, so there is nothing to remove.
    static void CleanupStaleDownloads();

    // True when `text` is exactly 64 hexadecimal digits (either case).
    static bool IsValidSha256Hex(const std::string& text);

    // Downloads nothing here: answers not ok, not cancelled, with the reason and where to get
    // the new version. Never calls `progress`.
    static DownloadResult DownloadAndVerify(const std::string& url, const std::string& sha256,
                                            const std::string& version, const Progress& progress,
                                            const std::shared_ptr<std::atomic<bool>>& cancel);

    // Starts the installer; here always false with the reason in `error`.
    static bool LaunchInstaller(const std::wstring& installerPath, std::string& error);
};
