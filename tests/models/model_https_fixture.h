// The outside hosts of the model library, played by one scripted HTTPS server on 127.0.0.1:
// a test CA trusted through SSL_CERT_FILE, one certificate for every name, and each name mapped
// to the server through the connect-to map, so host names, SNI and certificate checks run as
// they would against the real sites.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/base/https_connect.h"
#include "models/model_transfers.h"
#include "tests/support/local_web_server.h"
#include "tests/support/test_env.h"

namespace vt_models_test {

// One case cuts the open transfers short as exit does; every case starts accepting them again.
inline const bool kTransfersOpen = vt_test::ResetBeforeEachTest(ReopenModelTransfers);

inline const std::vector<std::string>& HostNames()
{
    static const std::vector<std::string> names{"vantorell.invalid", "www.vantorell.invalid", "huggingface.co",
                                                "www.huggingface.co", "hf.co", "cdn.test", "mirror.test"};
    return names;
}

class ModelHttps {
public:
    // Sets everything up; false when the certificates could not be made or the server not started.
    bool Start()
    {
        if (!certs_.Make({}) || !certs_.MakeLeaf("hosts", HostNames()))
            return false;
        ::setenv("SSL_CERT_FILE", certs_.ca_file.c_str(), 1);
        vt_test::LocalWebServer::Options options;
        options.cert_file = certs_.Cert("hosts");
        options.key_file = certs_.Key("hosts");
        server_ = std::make_unique<vt_test::LocalWebServer>(options);
        if (!server_->Ready())
            return false;
        for (const auto& name : HostNames()) {
            vt_https::SetConnectOverride(name, 443, static_cast<uint16_t>(server_->Port()));
            vt_https::SetConnectOverride(name, 8443, static_cast<uint16_t>(server_->Port()));
        }
        return true;
    }
    vt_test::LocalWebServer& Server() { return *server_; }
    void Route(const std::string& target, vt_test::LocalWebServer::Handler handler)
    {
        server_->Route(target, std::move(handler));
    }
    // A redirect answer to `location`.
    void Redirect(const std::string& target, const std::string& location, int status = 302)
    {
        server_->Route(target, [location, status](vt_test::WebExchange& ex) {
            ex.Respond(status, "Location: " + location + "\r\n", "");
        });
    }

private:
    vt_test::TestCertificates certs_;
    std::unique_ptr<vt_test::LocalWebServer> server_;
};

}  // namespace vt_models_test
