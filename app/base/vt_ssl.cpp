// One-time TLS set-up: the process's default client context and its certificate policy.
#include "app/base/vt_ssl.h"

#include <Poco/Net/AcceptCertificateHandler.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <atomic>
#include <openssl/ssl.h>
#include <cstdlib>
#include <mutex>

namespace vt {
namespace {

constexpr const char* kNotInitialized = "TLS: not initialized";
constexpr const char* kVerifying = "TLS: verifying against the system trust store";
constexpr const char* kDisabled = "TLS: VERIFICATION DISABLED via VANTORELL_INSECURE_TLS - API keys and model "
                                  "downloads are exposed to interception";
constexpr const char* kCipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";

// Guards the set-up; g_done turns true once it ran (until ForgetSSLSetUp).
std::mutex g_setUpMutex;
std::atomic<bool> g_done{false};
// Written once inside the set-up; atomics so that early readers on other threads see either
// the initial or the final value, never a torn one.
std::atomic<bool> g_verificationEnabled{false};
std::atomic<const char*> g_summary{kNotInitialized};

bool InsecureRequested()
{
    const char* v = std::getenv("VANTORELL_INSECURE_TLS");
    if (!v)
        return false;
    switch (v[0]) {
    case '1': case 'T': case 't': case 'Y': case 'y': return true;
    default: return false;
    }
}

// Written inside the set-up, read under g_setUpMutex, and not released at exit: detached workers
// may still use it then. A repeated set-up (after ForgetSSLSetUp) releases the one it replaces;
// connections that took it keep their own references.
Poco::Net::Context* g_bulkContext = nullptr;

// A client context with the process's certificate policy.
Poco::Net::Context::Ptr MakeClientContext(bool verify)
{
    using Poco::Net::Context;
    // Strict rather than relaxed: for a client both demand a verified chain, but the TLS library
    // skips the host-name check for loopback hosts unless verification is strict, and a local
    // endpoint must not pass with a certificate made out for another host.
    Context::Ptr context = new Context(Context::TLS_CLIENT_USE, "",
                                       verify ? Context::VERIFY_STRICT : Context::VERIFY_NONE, 9,
                                       /*loadDefaultCAs=*/verify, kCipherList);
    // Older protocol versions have known weaknesses; no peer of ours needs them.
    context->requireMinimumProtocol(Context::PROTO_TLSV1_2);
    // Read whole socket buffers rather than a record header and then its body: half the system
    // calls.
    SSL_CTX_set_read_ahead(context->sslContext(), 1);
    if (verify)
        context->enableExtendedCertificateVerification(true);  // the host name must match too
    return context;
}

void SetUp()
{
    Poco::Net::initializeSSL();
    const bool verify = !InsecureRequested();
    Poco::Net::Context::Ptr context = MakeClientContext(verify);
    Poco::Net::Context::Ptr bulk = MakeClientContext(verify);
    // Its connections gather socket reads in a buffer of their own; the TLS layer then takes
    // each record from there exactly, with no read-ahead bytes to move about.
    SSL_CTX_set_read_ahead(bulk->sslContext(), 0);
    if (g_bulkContext)
        g_bulkContext->release();
    g_bulkContext = bulk.duplicate();
    Poco::Net::SSLManager::InvalidCertificateHandlerPtr handler;
    if (verify)
        handler = new Poco::Net::RejectCertificateHandler(false);
    else
        handler = new Poco::Net::AcceptCertificateHandler(false);
    Poco::Net::SSLManager::instance().initializeClient(nullptr, handler, context);
    g_verificationEnabled.store(verify, std::memory_order_release);
    g_summary.store(verify ? kVerifying : kDisabled, std::memory_order_release);
}

}  // namespace

void EnsureSSLInitialized()
{
    if (g_done.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(g_setUpMutex);
    if (g_done.load(std::memory_order_relaxed))
        return;
    SetUp();
    g_done.store(true, std::memory_order_release);
}

void ForgetSSLSetUp()
{
    std::lock_guard<std::mutex> lock(g_setUpMutex);
    g_done.store(false, std::memory_order_release);
    g_verificationEnabled.store(false, std::memory_order_release);
    g_summary.store(kNotInitialized, std::memory_order_release);
}

Poco::Net::Context::Ptr BulkClientContext()
{
    EnsureSSLInitialized();
    std::lock_guard<std::mutex> lock(g_setUpMutex);
    return Poco::Net::Context::Ptr(g_bulkContext, /*shared=*/true);
}

bool SSLVerificationEnabled() { return g_verificationEnabled.load(std::memory_order_acquire); }

std::string SSLInitSummary() { return g_summary.load(std::memory_order_acquire); }

}  // namespace vt
