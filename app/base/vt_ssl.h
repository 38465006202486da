// Process-wide TLS set-up: one client context for every HTTPS connection, certificate
// verification on unless VANTORELL_INSECURE_TLS switches it off, and a one-line summary for the log.
#pragma once

#include <Poco/Net/Context.h>

#include <string>

namespace vt {

// Runs the set-up once per process (thread-safe); later calls return at once. Call it before
// opening any HTTPS session that uses the default client context.
void EnsureSSLInitialized();

// Forgets the set-up: the next EnsureSSLInitialized runs it again with the environment as it is
// then (its trust store and VANTORELL_INSECURE_TLS). Contexts handed out before stay valid.
// The program sets up once; tests forget before each case, so no case sees another's trust.
void ForgetSSLSetUp();

// A client context with the same policy for long bulk transfers (model downloads), with no TLS
// read-ahead: its connections put a read buffer of their own under the TLS layer. Runs the
// set-up.
Poco::Net::Context::Ptr BulkClientContext();

// False until the set-up has run, then true unless verification was switched off.
bool SSLVerificationEnabled();

// "TLS: not initialized" before the set-up, then the verifying or the disabled text.
std::string SSLInitSummary();

}  // namespace vt
