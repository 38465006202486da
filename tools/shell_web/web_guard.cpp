// Address guard of the web page tool: lookup, classification tables and the test seam.
#include "tools/shell_web/web_guard.h"

#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "app/base/ascii_case.h"
#include "app/base/text_convert.h"

namespace vt_web {
namespace {

// Decides whether a host may be contacted and collects the addresses it may be contacted at.
// ParseAndValidateUrl parses the URL and passes the host to IsBlockedHost, which looks it up,
// classifies the addresses in order and stops at the first one refused. A refusal travels as a
// message string, and an empty string means accepted. Lookup and classification go through hooks
// that the whole process shares and that are read and replaced under one mutex.
constexpr const char* kGuardSuffix = " blocked by the webpage inspector guardrail.";

std::string Refusal(const char* what) { return std::string(what) + kGuardSuffix; }

std::mutex& HooksMutex()
{
    static std::mutex m;
    return m;
}

AddressGuardHooks& Hooks()
{
    static AddressGuardHooks hooks;
    return hooks;
}

AddressGuardHooks CurrentHooks()
{
    // The hooks are copied under the lock and called after it is released, so a slow lookup does
    // not hold up other threads here, and a replacement made meanwhile affects only later calls.
    std::lock_guard lock(HooksMutex());
    AddressGuardHooks h = Hooks();
    if (!h.resolve)
        h.resolve = ResolveWithSystem;
    if (!h.classify)
        h.classify = ClassifyAddress;
    return h;
}

struct AddrInfoGuard {
    addrinfo* list = nullptr;
    ~AddrInfoGuard()
    {
        if (list)
            ::freeaddrinfo(list);
    }
};

}  // namespace

std::string ClassifyIPv4(const uint8_t b[4])
{
    if (b[0] == 0)
        return Refusal("0.0.0.0/8 addresses are");
    // The mask keeps the top four bits: 172.31 gives 31 & 0xF0 = 16 and is refused, 172.32 gives
    // 32 and goes on to the next tests.
    if ((b[0] == 192 && b[1] == 168) || b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16))
        return Refusal("private/LAN IPs are");
    if (b[0] == 127)
        return Refusal("local loopback IPs are");
    if (b[0] == 169 && b[1] == 254)
        return Refusal("link-local IPs are");
    // The two top bits select 100.64 to 100.127: 127 & 0xC0 is 64, while 128 & 0xC0 is 128.
    if (b[0] == 100 && (b[1] & 0xC0) == 64)
        return Refusal("carrier-grade NAT IPs are");
    if ((b[0] == 192 && b[1] == 0 && (b[2] == 0 || b[2] == 2)) || (b[0] == 198 && (b[1] & 0xFE) == 18) ||
        (b[0] == 198 && b[1] == 51 && b[2] == 100) || (b[0] == 203 && b[1] == 0 && b[2] == 113) ||
        (b[0] == 192 && b[1] == 88 && b[2] == 99))
        return Refusal("reserved/special-purpose IPs are");
    if (b[0] >= 224)
        return Refusal("multicast/reserved IPs are");
    return {};
}

std::string ClassifyIPv6(const uint8_t b[16])
{
    auto zero = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            if (b[i])
                return false;
        return true;
    };
    if (zero(0, 16))
        return Refusal("IPv6 unspecified addresses are");
    if (zero(0, 15) && b[15] == 1)
        return Refusal("IPv6 localhost is");
    if (b[0] == 0xFE && b[1] >= 0x80 && b[1] <= 0xBF)
        return Refusal("IPv6 link-local addresses are");
    if (b[0] == 0xFE && b[1] >= 0xC0)
        return Refusal("IPv6 site-local addresses are");
    if ((b[0] & 0xFE) == 0xFC)
        return Refusal("IPv6 unique-local/private addresses are");
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8)
        return Refusal("IPv6 documentation addresses are");
    if (b[0] == 0xFF)
        return Refusal("IPv6 multicast addresses are");
    const bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B;
    if (nat64 && b[4] == 0x00 && b[5] == 0x01)
        return Refusal("local-use NAT64 addresses are");
    if (nat64 && zero(4, 12))
        return ClassifyIPv4(b + 12);
    // Here the IPv4 address sits right after the two prefix bytes: 2002:7f00:1:: holds 127.0.0.1.
    if (b[0] == 0x20 && b[1] == 0x02)
        return ClassifyIPv4(b + 2);
    // Covers the mapped form (::ffff:a.b.c.d) and the compatible form (::a.b.c.d). "::" and "::1"
    // would match the second test too, so they are handled at the top to get their own messages.
    if ((zero(0, 10) && b[10] == 0xFF && b[11] == 0xFF) || zero(0, 12))
        return ClassifyIPv4(b + 12);
    return {};
}

std::string ClassifyAddress(const Poco::Net::IPAddress& address)
{
    const auto* raw = static_cast<const uint8_t*>(address.addr());
    if (address.family() == Poco::Net::IPAddress::IPv4)
        return ClassifyIPv4(raw);
    return ClassifyIPv6(raw);
}

AddressGuardHooks SetAddressGuardHooks(AddressGuardHooks hooks)
{
    std::lock_guard lock(HooksMutex());
    AddressGuardHooks previous = std::move(Hooks());
    Hooks() = std::move(hooks);
    return previous;
}

bool ResolveWithSystem(const std::string& host, AddressList& out, std::string& error)
{
    const std::string prefix = "Could not resolve host for webpage guardrail validation: ";
    addrinfo hints{};
    hints.ai_flags = 0;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // Frees the list on every return below, the one inside the loop included.
    AddrInfoGuard result;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result.list);
    if (rc != 0) {
        error = prefix + ::gai_strerror(rc);
        return false;
    }
    if (!result.list) {
        error = prefix + "no addresses";
        return false;
    }
    for (const addrinfo* ai = result.list; ai; ai = ai->ai_next) {
        if (!ai->ai_addr) {
            error = "Resolved host address was empty.";
            return false;
        }
        // Entries of other families are passed over, so a true return can come with nothing added;
        // IsBlockedHost checks for that.
        if (ai->ai_family == AF_INET)
            out.emplace_back(&reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, sizeof(in_addr));
        else if (ai->ai_family == AF_INET6)
            out.emplace_back(&reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr, sizeof(in6_addr));
    }
    return true;
}

bool IsBlockedHost(const std::wstring& host_text, std::string& error, AddressList* accepted)
{
    std::wstring host = host_text;
    StripBracketsInPlace(host);
    const std::string utf8 = vt_utf::WideToUtf8(host);
    const std::string lowered = vt_ascii::Lower(utf8);
    if (host.empty()) {
        error = "URL host is empty.";
        return true;
    }
    if (lowered == "localhost" || lowered == "localhost.") {
        error = Refusal("localhost is");
        return true;
    }
    const AddressGuardHooks hooks = CurrentHooks();
    AddressList addresses;
    if (!hooks.resolve(utf8, addresses, error))
        return true;
    for (const auto& address : addresses) {
        std::string refusal = hooks.classify(address);
        if (!refusal.empty()) {
            error = std::move(refusal);
            return true;
        }
    }
    if (addresses.empty()) {
        // Only entries of other families: nothing that could be connected to.
        error = "Could not resolve host for webpage guardrail validation: no addresses";
        return true;
    }
    if (accepted)
        *accepted = std::move(addresses);
    return false;
}

bool ParseAndValidateUrl(const std::string& url, ParsedUrl& out, std::string& error, AddressList* accepted)
{
    if (!ParseUrlOnly(url, out, error))
        return false;
    // The sense flips here: IsBlockedHost returns true for a refusal.
    return !IsBlockedHost(out.host, error, accepted);
}

}  // namespace vt_web
