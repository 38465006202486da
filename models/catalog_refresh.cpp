// The catalogue refresh worker and the cache writer.
#include "models/catalog_refresh.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <wx/event.h>
#include <wx/filename.h>
#include <wx/log.h>


#include "app/base/ascii_case.h"
#include "app/base/atomic_file.h"
#include "app/base/https_connect.h"
#include "app/base/vt_ssl.h"
#include "app/base/worker_requests.h"
#include "inference/chat_request_control.h"
#include "models/model_catalog.h"
#include "models/model_get.h"
#include "models/model_transfers.h"
#include "models/service_hosts.h"

namespace {

// Fetches the catalogue document, parses it, and replaces the cache file only when the bytes are
// valid and differ from what is cached. StartCatalogRefresh registers a cancel control and runs
// RunCatalogRefresh on a worker; that calls Fetch, then the parser, then WriteCatalogFile, and its
// bool travels back to the window's thread. Failures are turned into a log line and false, so the
// list in use stays. The control is shared between the transfer registry and the worker, and
// cancelling it cuts the open socket.
constexpr size_t kReadPiece = 16384;

Poco::Logger& Log() { return Poco::Logger::get("Vantorell"); }

// Fetches the catalogue document; empty `failure` on success.
std::string Fetch(const CatalogRefreshInputs& inputs, ChatRequestControl& control, std::string& body)
{
    vt::EnsureSSLInitialized();
    // With verification off the answer could come from any host, so nothing is requested at all.
    if (!vt::SSLVerificationEnabled())
        return "TLS verification is off (VANTORELL_INSECURE_TLS)";
    std::string host = vt_service_hosts::kVendorHost;
    std::string path = vt_model_catalog::kPath;
    const std::string agent =
        "Vantorell/" + (inputs.appVersion.empty() ? std::string("unknown") : inputs.appVersion) + " (model catalog)";
    // Each pass sends one request, so up to three redirects are followed; a fourth redirect answer
    // ends the loop as "too many redirects".
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The callback hands the socket to the control as the connection is made, so a cancel can
        // cut a connection that is still being set up.
        auto session = vt_https::OpenHttpsSession(host, 443, Poco::Timespan(inputs.timeoutSeconds, 0),
                                                  [&](int fd) { return control.AttachSocket(fd); });
        if (!session)
            return "cancelled";
        // Declared after the session and so destroyed before it: the control lets go of the socket
        // before the session closes it, on every return, continue or exception. Otherwise a late
        // cancel could act on a descriptor number already reused elsewhere.
        struct Detach {
            ChatRequestControl& control;
            ~Detach() { control.DetachSocket(); }
        } detach{control};
        Poco::Net::HTTPRequest get(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
        get.setHost(host, 443);
        get.set("User-Agent", agent);
        get.set("Accept", "application/json");
        get.set("Cache-Control", "no-cache");
        session->sendRequest(get);
        Poco::Net::HTTPResponse response;
        session->receiveResponse(response);
        const int status = static_cast<int>(response.getStatus());
        if (vt_model_download::IsRedirectStatus(status)) {
            if (!response.has("Location"))
                return "redirect without Location";
            // Resolving against the current address lets a relative Location work as well as an
            // absolute one.
            Poco::URI next("https://" + host + path);
            next.resolve(response.get("Location"));
            const std::string nextHost = vt_ascii::Lower(next.getHost());
            // A redirect may move only between the two vendor hosts, over https on port 443. Hosts
            // are compared in lower case because host names are case-insensitive.
            const bool sameSite = nextHost == vt_service_hosts::kVendorHost || nextHost == vt_service_hosts::kVendorWwwHost;
            if (vt_ascii::Lower(next.getScheme()) != "https" || !sameSite || next.getPort() != 443)
                return "refused redirect to " + next.toString();
            host = nextHost;
            path = next.getPathAndQuery();
            // A Location naming just a host has no path, and a request line needs at least "/".
            if (path.empty())
                path = "/";
            continue;
        }
        if (status != 200)
            return "HTTP " + std::to_string(status);
        vt_https::BodyReader reader(*session, response);
        // Refuses an oversized document before reading it. The length is negative when the
        // response declares none, so the loop below has to enforce the limit again on the bytes
        // that really arrive.
        if (reader.ContentLength() > static_cast<int64_t>(vt_model_catalog::kMaxDocumentBytes))
            return "response too large";
        char piece[kReadPiece];
        body.clear();
        for (;;) {
            size_t size = 0;
            const auto state = reader.Next(piece, sizeof piece, size);
            if (state == vt_https::BodyReader::Status::Broken)
                return "read failed";
            if (state == vt_https::BodyReader::Status::End)
                break;
            body.append(piece, size);
            // Checked after each piece, so the body exceeds the limit by at most one piece of
            // 16384 bytes before the fetch gives up.
            if (body.size() > vt_model_catalog::kMaxDocumentBytes)
                return "response too large";
        }
        // A connection that ends early can look like a normal end; comparing with the declared
        // length keeps half a document from reaching the parser.
        if (reader.ContentLength() >= 0 && static_cast<int64_t>(body.size()) != reader.ContentLength())
            return "truncated response";
        if (body.empty())
            return "empty response";
        return {};
    }
    return "too many redirects";
}

}  // namespace

bool RunCatalogRefresh(const CatalogRefreshInputs& inputs, ChatRequestControl& control)
{
    // Nothing may escape: this runs as the body of a worker thread, where an uncaught exception
    // would end the program.
    try {
        std::string body;
        const std::string failure = Fetch(inputs, control, body);
        // Looked at before the failure text, so that a cancelled fetch, whatever it returned, is
        // not logged as a failure.
        if (control.IsCancelled())
            return false;
        if (!failure.empty()) {
            Log().warning("Model catalog: fetch failed: " + failure + "; keeping the current list");
            return false;
        }
        const auto result = vt_model_catalog::Parse(body, inputs.appVersion);
        // At most five skipped entries are logged, so a badly broken document cannot flood the
        // log.
        for (size_t i = 0; i < result.skipped.size() && i < 5; ++i)
            Log().warning("Model catalog: skipped " + result.skipped[i]);
        if (!result.ok) {
            Log().warning("Model catalog: site file rejected (" + result.error + "); keeping the current list");
            return false;
        }
        std::string summary = std::to_string(result.models.size()) + " models";
        if (result.needNewerApp > 0)
            summary += ", " + std::to_string(result.needNewerApp) + " need a newer app";
        // Byte-for-byte comparison: an unchanged document gives false, and the window does not
        // reload a list it already has. A missing or unreadable cache counts as different.
        std::string cached;
        if (vt_model_catalog::ReadCatalogFile(inputs.cachePath, cached) && cached == body) {
            Log().information("Model catalog: up to date (" + summary + ")");
            return false;
        }
        if (!WriteCatalogFile(inputs.cachePath, body)) {
            Log().warning("Model catalog: could not save " + inputs.cachePath);
            return false;
        }
        Log().information("Model catalog: saved new list (" + summary + ")");
        return true;
    } catch (const Poco::Exception& e) {
        // Cutting the socket on cancel surfaces here as a network exception, which is expected and
        // stays silent. This handler must come before the std::exception one, since
        // Poco::Exception derives from it.
        if (!control.IsCancelled())
            Log().warning("Model catalog: fetch failed: " + e.displayText());
    } catch (const std::exception& e) {
        if (!control.IsCancelled())
            Log().warning(std::string("Model catalog: fetch failed: ") + e.what());
    } catch (...) {
        Log().warning("Model catalog: fetch failed (unknown error)");
    }
    return false;
}

void StartCatalogRefresh(wxEvtHandler* target, vantorell_ui_event_post::WeakAlive alive, std::string cachePath,
                         std::string appVersion, std::function<void()> refreshed)
{
    // Shared ownership, because the worker may still use the control after this function has
    // returned.
    auto control = std::make_shared<ChatRequestControl>();
    // Registered before the thread starts, so the transfer can already be cancelled when its first
    // connection opens; a refused registration starts nothing.
    if (!RegisterModelTransfer(control))
        return;
    // No thread: no refresh this time. A refresh that fails has logged why; the window keeps its list.
    vt::RunWorker(
        target, std::move(alive),
        [cachePath = std::move(cachePath), appVersion = std::move(appVersion), control] {
            // timeoutSeconds keeps its default of 8.
            CatalogRefreshInputs inputs;
            inputs.cachePath = cachePath;
            inputs.appVersion = appVersion;
            return RunCatalogRefresh(inputs, *control);
        },
        [refreshed = std::move(refreshed)](bool replaced) {
            // False covers failure, cancel and "up to date" alike. The second test matters because
            // calling an empty std::function throws.
            if (replaced && refreshed)
                refreshed();
        });
}

bool WriteCatalogFile(const std::string& path, const std::string& bytes)
{
    // Silences wxWidgets' own messages about a failed Mkdir; the caller learns of it from the
    // return value.
    wxLogNull quiet;
    const size_t slash = path.rfind('/');
    // A path without a slash has no folder to create, and the check below is skipped.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    if (!folder.empty() && !wxFileName::DirExists(wxString::FromUTF8(folder)) &&
        !wxFileName::Mkdir(wxString::FromUTF8(folder), 0777, wxPATH_MKDIR_FULL))
        return false;
    return vt::StagedWriteFile(path, bytes, 0644) == 0;
}
