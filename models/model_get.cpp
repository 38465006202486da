// The model library's GET exchange and redirect rules.
#include "models/model_get.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "inference/chat_request_control.h"

namespace vt_model_download {

ModelGet::~ModelGet()
{
    // Detached before the session closes the socket.
    if (session_)
        control_.DetachSocket();
}

// Session() dereferences the pointer set here, so it may be used only after this returned true.
bool ModelGet::Send(const Poco::URI& uri, Poco::Timespan timeout, const std::string& range)
{
    // The callback hands the socket to the control as the connection is made, so a cancel can
    // reach it before the request is sent.
    session_ = vt_https::OpenHttpsSession(uri.getHost(), uri.getPort(), timeout,
                                          [this](int fd) { return control_.AttachSocket(fd); }, vt_https::Reads::Bulk);
    if (!session_)
        return false;
    std::string target = uri.getPathAndQuery();
    // An address with only a host has an empty path, but the request line needs at least "/".
    if (target.empty())
        target = "/";
    Poco::Net::HTTPRequest get(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
    get.setHost(uri.getHost(), uri.getPort());
    get.set("User-Agent", "Vantorell/1.0");
    get.set("Accept", "*/*");
    if (!range.empty())
        get.set("Range", range);
    session_->sendRequest(get);
    session_->receiveResponse(response_);
    return true;
}

bool IsRedirectStatus(int status)
{
    // Other 3xx codes, such as 304, are not followed, and Transfer reports them as failures.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string RedirectTarget(const std::string& current, const std::string& location)
{
    if (location.compare(0, 4, "http") == 0)
        return location;
    // From path "/a/b", the location "c" leads to "/a/c" and "/c" to "/c" on the same host.
    Poco::URI next(current);
    next.resolve(location);
    return next.toString();
}

}  // namespace vt_model_download
