// Scripted loopback HTTP/HTTPS server for tests.
#include "tests/support/local_web_server.h"

#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "app/base/vt_ssl.h"
#include "tests/support/test_env.h"

namespace vt_test {
namespace {

// Only ASCII letters change, whatever the locale. That is enough for header names and host names,
// and the other bytes keep their values and positions.
std::string Lower(std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A status outside the list still gets a phrase, so 418 goes out as "HTTP/1.1 418 Status".
std::string Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

WebExchange::WebExchange(Poco::Net::StreamSocket socket, std::string head, const std::atomic<bool>& stopping,
                         std::mutex& mutex, std::condition_variable& stop_cv)
    : socket_(std::move(socket)), head_(std::move(head)), stopping_(stopping), mutex_(mutex), stop_cv_(stop_cv)
{
    // The target lies between the first two spaces of the head: in "GET /a?x=1 HTTP/1.1" they are
    // at 3 and 10, so six characters from 4 give "/a?x=1". With fewer than two spaces the target
    // stays empty and only a "*" route can match.
    const size_t sp = head_.find(' ');
    const size_t sp2 = sp == std::string::npos ? std::string::npos : head_.find(' ', sp + 1);
    if (sp2 != std::string::npos)
        target_ = head_.substr(sp + 1, sp2 - sp - 1);
}

std::string WebExchange::Header(const std::string& name) const
{
    // Starts at the first line break, which skips the request line. Each round takes the text up
    // to the next break, and the first header with a matching name wins. The blank line that ends
    // the head has no colon and so matches nothing.
    size_t pos = head_.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head_.size()) {
        const size_t end = head_.find("\r\n", pos + 2);
        const std::string line = head_.substr(pos + 2, end - pos - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos && Lower(line.substr(0, colon)) == Lower(name)) {
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ')
                ++v;
            return line.substr(v);
        }
        pos = end;
    }
    return {};
}

bool WebExchange::Write(std::string_view bytes)
{
    try {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // A send may take fewer bytes than offered, so the loop goes on from what was really
            // sent. Pieces of at most 65536 bytes keep the length within an int: a body of 150000
            // bytes is offered as 65536, 65536 and 18928 if each send takes all.
            const int n = socket_.sendBytes(bytes.data() + sent, static_cast<int>(std::min<size_t>(bytes.size() - sent, 65536)));
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Each line in `headers` must end with its own "\r\n", because the next header is appended
// directly after it. A caller that passes its own Content-Length can announce a length that
// differs from the body.
void WebExchange::Respond(int status, const std::string& headers, std::string_view body)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n" + headers;
    const std::string lower = Lower(headers);
    if (lower.find("content-length:") == std::string::npos && lower.find("chunked") == std::string::npos)
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (Write(head))
        Write(body);
}

void WebExchange::Reset()
{
    const int fd = socket_.impl()->sockfd();
    if (fd < 0)
        return;
    // Linger switched on with a time of zero makes closing drop unsent data and send a reset. It
    // must be set before the descriptor is replaced below, since that replacement is what closes
    // the connection.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    // Swapping an unconnected socket in closes the connection abortively, and whatever the
    // socket layer does afterwards (a TLS close alert, a shutdown) goes nowhere.
    const int spare = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // dup2 closes the connection and puts the spare socket under the same descriptor number. The
    // Poco socket therefore still owns a valid descriptor, and its later close releases the spare.
    if (spare >= 0) {
        ::dup2(spare, fd);
        ::close(spare);
    }
}

// A handler that stalls on purpose should wait here: the server's destructor joins the connection
// threads, and this wait ends as soon as stopping begins. It takes the server's mutex, so the
// caller must not hold it.
bool WebExchange::WaitForStop(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    return stop_cv_.wait_for(lock, limit, [&] { return stopping_.load(); });
}

LocalWebServer::LocalWebServer(Options options) : options_(std::move(options))
{
    const bool tls = !options_.cert_file.empty();
    if (tls) {
        Poco::Net::initializeSSL();
        context_ = new Poco::Net::Context(Poco::Net::Context::SERVER_USE, options_.key_file, options_.cert_file, "",
                                          Poco::Net::Context::VERIFY_NONE, 9, false,
                                          "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
    }
    // The first address binds port 0, so the system picks a free port, and the others must then
    // bind that same number. If one of them finds it taken, all listeners are dropped and a new
    // port is tried, up to eight times. After eight failures the list is empty and Ready() is
    // false.
    for (int attempt = 0; attempt < 8 && listeners_.size() < options_.addresses.size(); ++attempt) {
        listeners_.clear();
        int port = 0;
        try {
            for (const auto& address : options_.addresses) {
                Poco::Net::SocketAddress where(address, static_cast<Poco::UInt16>(port));
                std::unique_ptr<Poco::Net::ServerSocket> socket;
                if (tls)
                    socket = std::make_unique<Poco::Net::SecureServerSocket>(where, 64, context_);
                else
                    socket = std::make_unique<Poco::Net::ServerSocket>(where, 64);
                port = socket->address().port();
                listeners_.push_back(std::move(socket));
            }
            port_ = port;
        } catch (const Poco::Exception&) {
            listeners_.clear();
        }
    }
    ready_ = !listeners_.empty();
    // Threads start only once the list of listeners is complete, because AcceptLoop reads it
    // without the lock.
    for (size_t i = 0; i < listeners_.size(); ++i)
        accept_threads_.emplace_back([this, i] { AcceptLoop(i); });
}

LocalWebServer::~LocalWebServer()
{
    {
        // The flag is atomic, yet it is set under the mutex so that a handler in WaitForStop
        // cannot test it, miss the notification and then sleep for its full limit.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    // Accept threads go first: once they have ended, nothing can add another connection thread.
    for (auto& t : accept_threads_)
        t.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // The threads are moved out and joined without the lock, since a running Serve or
        // WaitForStop needs that mutex to finish. A client that connected and sent nothing can
        // hold up the join until its receive timeout of ten seconds.
        threads.swap(connection_threads_);
    }
    for (auto& t : threads)
        t.join();
    if (context_)
        Poco::Net::uninitializeSSL();
}

// Routes may be added or replaced while the server runs. A request already being answered keeps
// the copy of the handler it started with.
void LocalWebServer::Route(const std::string& target, Handler handler)
{
    std::lock_guard lock(mutex_);
    routes_[target] = std::move(handler);
}

std::string LocalWebServer::Base(const std::string& host) const
{
    return std::string(context_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

std::vector<LocalWebServer::Seen> LocalWebServer::Requests() const
{
    std::lock_guard lock(mutex_);
    return seen_;
}

// `address` is compared with the text given in Options, so it must be spelled the same way.
int LocalWebServer::RequestCount(const std::string& address) const
{
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& s : seen_)
        n += s.address == address;
    return n;
}

int LocalWebServer::RequestCountForHost(const std::string& host) const
{
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& s : seen_) {
        const std::string head = Lower(s.head);
        // The leading line break ties the match to the start of a header line, and its seven
        // characters are skipped to reach the value. "Host: Example.com:8080" is cut at the colon
        // and compares as "example.com".
        const size_t at = head.find("\r\nhost:");
        if (at == std::string::npos)
            continue;
        size_t v = at + 7;
        while (v < head.size() && head[v] == ' ')
            ++v;
        const size_t end = head.find_first_of(":\r", v);
        n += head.substr(v, end - v) == Lower(host);
    }
    return n;
}

int LocalWebServer::ConnectionCount(const std::string& address) const
{
    std::lock_guard lock(mutex_);
    auto it = connections_.find(address);
    return it == connections_.end() ? 0 : it->second;
}

void LocalWebServer::AcceptLoop(size_t index)
{
    Poco::Net::ServerSocket& listener = *listeners_[index];
    const std::string address = options_.addresses[index];
    while (!stopping_) {
        try {
            // Waiting at most 20 ms at a time lets the loop notice stopping_ soon, even when no
            // client connects.
            if (!listener.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ))
                continue;
            Poco::Net::StreamSocket socket = listener.acceptConnection();
            std::lock_guard lock(mutex_);
            ++connections_[address];
            // The lambda holds its own copy of the socket, which shares the connection, so it
            // stays open after this round ends. The count is raised first under the same lock, so
            // a request seen in Requests() already has its connection counted.
            connection_threads_.emplace_back([this, socket, address] { Serve(socket, address); });
        } catch (const Poco::Exception&) {
        }
    }
}

void LocalWebServer::Serve(Poco::Net::StreamSocket socket, std::string address)
{
    try {
        socket.setReceiveTimeout(Poco::Timespan(10, 0));
        socket.setSendTimeout(Poco::Timespan(10, 0));
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            const int n = socket.receiveBytes(buf, sizeof buf);
            // A peer that closes before its head is complete leaves no entry in Requests(), though
            // ConnectionCount has counted it.
            if (n <= 0)
                return;
            head.append(buf, static_cast<size_t>(n));
        }
        head.resize(head.find("\r\n\r\n") + 4);
        Handler handler;
        WebExchange exchange(socket, head, stopping_, mutex_, stop_cv_);
        {
            // The request is recorded before its handler runs, so a client that has its answer
            // will find the request listed. The handler is copied and called after the lock is
            // released, because WaitForStop locks the same mutex and other connections need it
            // too.
            std::lock_guard lock(mutex_);
            seen_.push_back({address, head});
            auto it = routes_.find(exchange.Target());
            if (it == routes_.end())
                it = routes_.find("*");
            if (it != routes_.end())
                handler = it->second;
        }
        if (handler)
            handler(exchange);
        else
            exchange.Respond(404, "Content-Type: text/plain\r\n", "no route");
        socket.shutdown();
    } catch (...) {
    }
    // Closing has its own try block so that it still happens when the handler or the shutdown
    // threw. Nothing may escape here, since an exception leaving a thread's function ends the
    // process.
    try {
        socket.close();
    } catch (...) {
    }
}

// Port 0 lets the system choose. Nothing calls accept, so connections stay in the kernel's queue.
SilentListener::SilentListener() : socket_(Poco::Net::SocketAddress("127.0.0.1", 0), 16)
{
    port_ = socket_.address().port();
}

bool TestCertificates::Make(const std::vector<std::string>& names)
{
    dir = MakeTempDir("certs");
    ca_file = dir + "/ca.pem";
    auto run = [](const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; };
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The CA comes first because each leaf below is signed with its key. Keys are written without
    // a passphrase, so openssl and the server can load them without a prompt.
    if (!run("cd '" + dir + "' && openssl req -x509 " + ec +
             " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Vantorell Web Test CA'"
             " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"))
        return false;
    for (const auto& name : names) {
        if (!WriteFile(dir + "/" + name + ".ext", "subjectAltName=DNS:" + name +
                                                       "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"))
            return false;
        if (!run("cd '" + dir + "' && openssl req -new " + ec + " -keyout " + name + ".key -out " + name +
                 ".csr -subj '/CN=" + name + "' && openssl x509 -req -in " + name +
                 ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " + name + ".pem -extfile " + name +
                 ".ext"))
            return false;
    }
    return true;
}

bool TestCertificates::MakeLeaf(const std::string& stem, const std::vector<std::string>& names)
{
    // Two names "a.test" and "b.test" become "DNS:a.test,DNS:b.test". The first also serves as the
    // common name, so `names` must not be empty.
    std::string alt;
    for (const auto& name : names)
        alt += (alt.empty() ? "DNS:" : ",DNS:") + name;
    if (!WriteFile(dir + "/" + stem + ".ext",
                   "subjectAltName=" + alt + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"))
        return false;
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string cmd = "cd '" + dir + "' && openssl req -new " + ec + " -keyout " + stem + ".key -out " + stem +
                            ".csr -subj '/CN=" + names.front() + "' && openssl x509 -req -in " + stem +
                            ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " + stem + ".pem -extfile " +
                            stem + ".ext";
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

bool TestCertificates::Trust() const
{
    ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
    // The variable has to be set before this call, which may be the one that reads it. If the
    // set-up ran earlier, loading the CA straight into the stores of both client contexts below
    // does the work instead.
    vt::EnsureSSLInitialized();
    for (const Poco::Net::Context::Ptr& context :
         {Poco::Net::SSLManager::instance().defaultClientContext(), vt::BulkClientContext()}) {
        if (X509_STORE_load_file(SSL_CTX_get_cert_store(context->sslContext()), ca_file.c_str()) != 1)
            return false;
    }
    return true;
}

}  // namespace vt_test
