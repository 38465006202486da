// Asking the vendor's site whether a newer build of the application exists for this platform,
// the version comparison behind it, and which download addresses may be opened.
#pragma once

#include <string>

namespace UpdateChecker {

// The result of one check.
struct UpdateInfo {
    bool ok = false;               // the manifest was fetched and read
    bool updateAvailable = false;  // the announced version is newer (never true without ok)
    std::string version;           // announced version; the running one when nothing is announced
    std::string url;               // download page of the new version (may be empty)
    std::string notes;             // release notes (may be empty)
    std::string downloadUrl;       // installer address for an in-app install; never set here
    std::string sha256;            // the installer's digest, hex letters lowered
    std::string error;             // why the check failed (when !ok)
};

// The manifest keys of this platform all start with this prefix ("linux_version", ...); keys of
// other platforms are ignored, so a user is never sent to another platform's build.
inline constexpr const char* kManifestKeyPrefix = "linux_";
// The manifest's path on the vendor's site, and the most of it that is read.
inline constexpr const char* kManifestPath = "/version.json";
inline constexpr size_t kMaxManifestBytes = 262144;

// Fetches and reads the manifest and compares it with `runningVersion`. Blocks for up to the
// network time-outs (8 seconds each) and never throws: failures come back in ok and error.
UpdateInfo CheckBlocking(const std::string& runningVersion);

// True when version text `a` is newer than `b` (semantic versions with pre-release parts; any
// text is accepted, core numbers of any length are compared exactly).
bool IsNewer(const std::string& a, const std::string& b);

}  // namespace UpdateChecker

// Whether an update address may be opened or downloaded from: https on one of the vendor's
// hosts (its site, the "www." form of it, its download host). Letter case of scheme and host
// does not matter; an address that cannot be parsed is not trusted.
bool VtIsTrustedUpdateUrl(const std::string& url);

// The vendor's home page, opened when no usable download page is known.
std::string VtUpdateFallbackUrl();
