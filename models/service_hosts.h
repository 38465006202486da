// The outside hosts the model library talks to, in one place.
#pragma once

namespace vt_service_hosts {

// The vendor's site (catalogue, update manifest). Until the project settles on its own domain
// this is a reserved name that never resolves, so no request can reach a stranger's server.
inline constexpr const char* kVendorHost = "vantorell.invalid";
// The same site under its "www." name; the catalogue follows a redirect there.
inline constexpr const char* kVendorWwwHost = "www.vantorell.invalid";
// Where the vendor's larger downloads live.
inline constexpr const char* kVendorDownloadHost = "downloads.vantorell.invalid";

// The model-hosting site: its main host (download addresses are built on it), its "www." form
// and its short host.
inline constexpr const char* kModelHubHost = "huggingface.co";
inline constexpr const char* kModelHubWwwHost = "www.huggingface.co";
inline constexpr const char* kModelHubShortHost = "hf.co";

}  // namespace vt_service_hosts
