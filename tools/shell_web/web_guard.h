// The web page tool's address guard: a URL may be fetched only when every address its host
// resolves to is public. The accepted addresses are handed to the fetch, which connects to
// exactly those, so a second, different DNS answer can never reach the machine or the LAN.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <Poco/Net/IPAddress.h>

#include "tools/shell_web/web_url.h"

namespace vt_web {

using AddressList = std::vector<Poco::Net::IPAddress>;

// The refusal message of an address, empty when the address is public.
std::string ClassifyIPv4(const uint8_t bytes[4]);
std::string ClassifyIPv6(const uint8_t bytes[16]);
std::string ClassifyAddress(const Poco::Net::IPAddress& address);

// The name lookup and the address classification of the guard. The defaults are getaddrinfo
// and the tables above; tests replace them to map test names to loopback addresses. Release
// code never replaces them.
struct AddressGuardHooks {
    // Fills the addresses of `host` (UTF-8, no brackets) in the resolver's order; on false
    // `error` holds the complete refusal message.
    std::function<bool(const std::string& host, AddressList& out, std::string& error)> resolve;
    // The refusal message of one address, empty when it may be contacted.
    std::function<std::string(const Poco::Net::IPAddress&)> classify;
};

// Replaces the hooks; members left empty fall back to the defaults. Returns the previous hooks.
AddressGuardHooks SetAddressGuardHooks(AddressGuardHooks hooks);

// The default lookup (getaddrinfo, any family, TCP).
bool ResolveWithSystem(const std::string& host, AddressList& out, std::string& error);

// True with `error` set when the host may not be fetched; otherwise `accepted` (when given)
// receives the checked addresses in resolver order.
bool IsBlockedHost(const std::wstring& host, std::string& error, AddressList* accepted = nullptr);

// ParseUrlOnly, then IsBlockedHost on the host. True means the URL may be fetched from
// `accepted`.
bool ParseAndValidateUrl(const std::string& url, ParsedUrl& out, std::string& error,
                         AddressList* accepted = nullptr);

}  // namespace vt_web
