// Test names for the web page tool's address guard: "site.test" and "other.test" resolve to
// 127.0.0.1, "private.test" to 127.0.0.2, and only 127.0.0.1 counts as public. With rebinding on,
// every lookup after the first answers 127.0.0.2. Numeric spellings still go through the system
// resolver and the strict tables. Restores the production hooks when destroyed.
#pragma once

#include <atomic>

#include "tools/shell_web/web_guard.h"

class WebTestNames {
public:
    WebTestNames()
    {
        vt_web::AddressGuardHooks hooks;
        hooks.resolve = [this](const std::string& host, vt_web::AddressList& out, std::string& error) {
            if (host == "site.test" || host == "other.test") {
                out.emplace_back(lookups++ == 0 || !rebinding ? "127.0.0.1" : "127.0.0.2");
                return true;
            }
            if (host == "private.test") {
                out.emplace_back("127.0.0.2");
                return true;
            }
            return vt_web::ResolveWithSystem(host, out, error);
        };
        hooks.classify = [](const Poco::Net::IPAddress& a) {
            return a.toString() == "127.0.0.1" ? std::string() : vt_web::ClassifyAddress(a);
        };
        vt_web::SetAddressGuardHooks(hooks);
    }
    ~WebTestNames() { vt_web::SetAddressGuardHooks({}); }
    WebTestNames(const WebTestNames&) = delete;
    WebTestNames& operator=(const WebTestNames&) = delete;

    std::atomic<int> lookups{0};
    std::atomic<bool> rebinding{false};
};
