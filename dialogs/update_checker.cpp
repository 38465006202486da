// The update check: fetching the manifest, reading this platform's keys, comparing versions.
#include "dialogs/update_checker.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <exception>
#include <vector>

#include "app/base/ascii_case.h"
#include "app/base/https_connect.h"
#include "app/base/vt_ssl.h"
#include "models/service_hosts.h"

namespace UpdateChecker {
namespace {

// Downloads a small JSON manifest over HTTPS, picks out one platform's keys and decides whether
// the announced version beats the running one. CheckBlocking drives it: Fetch fills the body, the
// body is screened and parsed, TextOf reads the values and IsNewer compares them. A failure on the
// way becomes an UpdateInfo from Fail, with `ok` left false and a message to show.
// VtIsTrustedUpdateUrl is a separate step that CheckBlocking does not apply to the url it returns.
constexpr size_t kReadPiece = 8192;
constexpr int kTimeoutSeconds = 8;

UpdateInfo Fail(std::string error)
{
    UpdateInfo info;
    info.error = std::move(error);
    return info;
}

// Fetches the manifest body; empty `failure` on success. Network failures throw.
std::string Fetch(std::string& body)
{
    auto session = vt_https::OpenHttpsSession(vt_service_hosts::kVendorHost, 443, Poco::Timespan(kTimeoutSeconds, 0),
                                              [](int) { return true; });
    if (!session)
        return "Could not reach the update server (no connection).";
    session->setTimeout(Poco::Timespan(kTimeoutSeconds, 0));
    Poco::Net::HTTPRequest get(Poco::Net::HTTPRequest::HTTP_GET, kManifestPath, Poco::Net::HTTPMessage::HTTP_1_1);
    get.setHost(vt_service_hosts::kVendorHost, 443);
    get.set("User-Agent", "Vantorell-UpdateCheck");
    session->sendRequest(get);
    Poco::Net::HTTPResponse response;
    session->receiveResponse(response);
    const int status = static_cast<int>(response.getStatus());
    // Only 200 is accepted, so a redirect is reported as a failure and not followed.
    if (status != 200)
        return "Update server returned HTTP " + std::to_string(status) + ".";
    vt_https::BodyReader reader(*session, response);
    char piece[kReadPiece];
    for (;;) {
        size_t size = 0;
        const auto state = reader.Next(piece, sizeof piece, size);
        if (state == vt_https::BodyReader::Status::Broken)
            return "Could not reach the update server (the connection broke while reading).";
        if (state == vt_https::BodyReader::Status::End)
            break;
        body.append(piece, size);
        // Measured on the bytes received, not on the announced length, so a reply that announces
        // none is bounded too. The body passes the cap by at most one piece before reading stops.
        if (body.size() > kMaxManifestBytes)
            return "Update manifest is unexpectedly large.";
    }
    // Catches a stream that ended normally but with a different size than announced; a negative
    // length skips the test.
    if (reader.ContentLength() >= 0 && static_cast<int64_t>(body.size()) != reader.ContentLength())
        return "Could not reach the update server (the response was cut short).";
    return {};
}

// A manifest value as text: strings as they are, numbers and booleans in their JSON spelling;
// missing, null, arrays and objects are empty.
std::string TextOf(const Poco::JSON::Object& object, const std::string& key)
{
    if (!object.has(key))
        return {};
    const Poco::Dynamic::Var value = object.get(key);
    if (value.isEmpty() || value.isArray() || value.isStruct())
        return {};
    // The parser holds nested objects and arrays as shared pointers, so the held type is compared
    // as well.
    if (value.type() == typeid(Poco::JSON::Object::Ptr) || value.type() == typeid(Poco::JSON::Array::Ptr))
        return {};
    try {
        // A value that will not convert is treated like a missing key instead of failing the whole
        // check.
        return value.convert<std::string>();
    } catch (...) {
        return {};
    }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Core numbers as digit strings without leading zeros ("0" for none).
std::vector<std::string> CoreNumbers(std::string text)
{
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V'))
        text.erase(0, 1);
    // Cuts off pre-release and build parts, so "v1.02.0-rc.1" yields 1, 2 and 0.
    text = text.substr(0, text.find_first_of("+-"));
    std::vector<std::string> numbers;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        const std::string piece = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        std::string digits;
        for (char c : piece) {
            // Zeros are dropped only while no other digit has been kept: "010" becomes "10".
            // Characters that are not digits are skipped, so "3b" reads as 3.
            if (c >= '0' && c <= '9' && !(digits.empty() && c == '0'))
                digits += c;
        }
        // An empty piece still takes a place, so later numbers keep their position; an empty text
        // gives a single "0".
        numbers.push_back(digits.empty() ? "0" : digits);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return numbers;
}

// -1, 0 or 1 for two digit strings without leading zeros.
int CompareDigits(const std::string& a, const std::string& b)
{
    // Without leading zeros the longer string is the larger number ("10" over "9"), and at equal
    // length text order is number order. Nothing is converted to an integer, so no length can
    // overflow.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a < b ? -1 : (a == b ? 0 : 1);
}

std::vector<std::string> PreRelease(std::string text, bool& has)
{
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V'))
        text.erase(0, 1);
    // The build part goes first, so that a dash inside it is not taken for a pre-release:
    // "1.0.0+a-b" has none, while "1.0.0-rc.2+5" gives "rc" and "2".
    text = text.substr(0, text.find('+'));
    const size_t dash = text.find('-');
    has = dash != std::string::npos;
    std::vector<std::string> ids;
    if (!has)
        return ids;
    size_t start = dash + 1;
    for (;;) {
        const size_t dot = text.find('.', start);
        ids.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return ids;
}

bool IsNumeric(const std::string& id)
{
    // An empty identifier, as in "1.0-", is therefore compared as text.
    if (id.empty())
        return false;
    for (char c : id) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Brings an identifier into the form CompareDigits requires: "007" becomes "7", and "000" becomes
// "0", not an empty string.
std::string StripZeros(const std::string& digits)
{
    const size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

}  // namespace

UpdateInfo CheckBlocking(const std::string& runningVersion)
{
    std::string body;
    try {
        // Runs before the session is opened, and inside the try so that an exception from it also
        // becomes an error result.
        vt::EnsureSSLInitialized();
        std::string failure = Fetch(body);
        if (!failure.empty())
            return Fail(std::move(failure));
    } catch (const Poco::Exception& e) {
        return Fail("Could not reach the update server (" + e.displayText() + ").");
    } catch (const std::exception& e) {
        return Fail("Could not reach the update server (" + std::string(e.what()) + ").");
    } catch (...) {
        return Fail("Could not reach the update server (unknown error).");
    }

    // A UTF-8 byte order mark would otherwise hide the first real character from the tests below.
    if (body.size() >= 3 && body.compare(0, 3, "\xEF\xBB\xBF") == 0)
        body.erase(0, 3);
    size_t first = 0;
    while (first < body.size() && IsBlank(body[first]))
        ++first;
    if (first == body.size())
        return Fail("Update manifest was empty.");
    // A server can answer 200 with an HTML page; testing for it before parsing gives a clearer
    // message than a syntax error.
    if (body[first] == '<')
        return Fail(std::string(vt_service_hosts::kVendorHost) +
                    "/version.json returned a web page, not JSON (is version.json deployed at the site root?).");

    Poco::JSON::Object::Ptr manifest;
    try {
        Poco::JSON::Parser parser;
        // `extract` throws when the top level is, say, an array, and the handler below reports
        // that; the test after it covers a null pointer.
        manifest = parser.parse(body).extract<Poco::JSON::Object::Ptr>();
        if (!manifest)
            return Fail("Could not parse update manifest: the top level is not an object");
    } catch (const Poco::Exception& e) {
        return Fail("Could not parse update manifest: " + e.displayText());
    } catch (...) {
        return Fail("Could not parse update manifest.");
    }

    const std::string prefix = kManifestKeyPrefix;
    UpdateInfo info;
    info.ok = true;
    const std::string version = TextOf(*manifest, prefix + "version");
    // No version for this platform is a successful check without an update: `ok` stays true and
    // url, notes and digest stay empty.
    if (version.empty()) {
        info.version = runningVersion;
        return info;
    }
    info.version = version;
    info.url = TextOf(*manifest, prefix + "url");
    info.notes = TextOf(*manifest, prefix + "notes");
    info.sha256 = TextOf(*manifest, prefix + "sha256");
    // Only A to F are lowered; the digest's length and characters are not checked here.
    for (char& c : info.sha256) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    info.updateAvailable = IsNewer(info.version, runningVersion);
    return info;
}

bool IsNewer(const std::string& a, const std::string& b)
{
    const auto coreA = CoreNumbers(a);
    const auto coreB = CoreNumbers(b);
    for (size_t i = 0; i < std::max(coreA.size(), coreB.size()); ++i) {
        // Missing numbers count as zero, so 1.2 equals 1.2.0. The conditional makes a temporary
        // string, which the reference keeps alive for the loop pass.
        const std::string& x = i < coreA.size() ? coreA[i] : "0";
        const std::string& y = i < coreB.size() ? coreB[i] : "0";
        if (const int c = CompareDigits(x, y); c != 0)
            return c > 0;
    }
    bool hasA = false;
    bool hasB = false;
    const auto idsA = PreRelease(a, hasA);
    const auto idsB = PreRelease(b, hasB);
    // With equal cores a release beats its pre-releases: "1.0.0" is newer than "1.0.0-rc.1". Two
    // releases are equal, so the answer is false.
    if (!hasA)
        return hasB;
    if (!hasB)
        return false;
    for (size_t i = 0; i < std::min(idsA.size(), idsB.size()); ++i) {
        const std::string& x = idsA[i];
        const std::string& y = idsB[i];
        const bool numX = IsNumeric(x);
        const bool numY = IsNumeric(y);
        int c = 0;
        // Numeric identifiers compare as numbers ("rc.10" over "rc.9"), others byte by byte, and a
        // numeric one ranks below text ("1.0.0-1" is older than "1.0.0-alpha").
        if (numX && numY)
            c = CompareDigits(StripZeros(x), StripZeros(y));
        else if (!numX && !numY)
            c = x < y ? -1 : (x == y ? 0 : 1);
        else
            c = numX ? -1 : 1;
        if (c != 0)
            return c > 0;
    }
    // When the shared identifiers are equal the longer list wins ("rc.1" over "rc"); identical
    // versions give false.
    return idsA.size() > idsB.size();
}

}  // namespace UpdateChecker

bool VtIsTrustedUpdateUrl(const std::string& url)
{
    std::string scheme;
    std::string host;
    try {
        const Poco::URI uri(url);
        scheme = vt_ascii::Lower(uri.getScheme());
        host = vt_ascii::Lower(uri.getHost());
    } catch (...) {
        return false;
    }
    // Whole host names are compared, so a name that merely contains a vendor host fails. Only the
    // address was lowered, so the host constants must be lower case.
    return scheme == "https" && (host == vt_service_hosts::kVendorHost || host == vt_service_hosts::kVendorWwwHost ||
                                 host == vt_service_hosts::kVendorDownloadHost);
}

std::string VtUpdateFallbackUrl() { return std::string("https://") + vt_service_hosts::kVendorHost; }
