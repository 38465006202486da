// TLS set-up against real local listeners (openssl s_server) with certificates made here: a
// test CA trusted through SSL_CERT_FILE, a self-signed and a wrong-host certificate.
// The program sets up once per process; the test main forgets the set-up before each case, so
// every case starts as a fresh process would.
#include <gtest/gtest.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/StreamCopier.h>
#include <cstdlib>
#include <latch>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/base/vt_ssl.h"
#include "tests/support/test_env.h"

// Runs the process-wide TLS set-up and then judges it by real connections. Certs makes the
// certificates with the openssl command, a TlsServer child process serves one of them, and Fetch
// connects through Poco's default client context, turning the result into a string. FetchAll does
// this for all three certificates. The cases that need certain environment variables set them
// before calling EnsureSSLInitialized, because the first call settles the mode.
extern char** environ;

namespace {

constexpr const char* kVerifyingSummary = "TLS: verifying against the system trust store";
constexpr const char* kDisabledSummary = "TLS: VERIFICATION DISABLED via VANTORELL_INSECURE_TLS - API keys and "
                                         "model downloads are exposed to interception";

// A failed ASSERT returns from this function only, so the caller runs on; the cases notice it by
// wrapping Make in ASSERT_NO_FATAL_FAILURE.
void Run(const std::string& cmd)
{
    ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
}

// The certificates of one test run, in a fresh folder.
struct Certs {
    std::string dir = vt_test::MakeTempDir("tls");
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    // A CA, a leaf for 127.0.0.1 signed by it, a leaf for 127.0.0.2 signed by it, and a
    // self-signed certificate for 127.0.0.1.
    void Make()
    {
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // The CA comes first because ca.pem and ca.key sign both leaves in the loop below.
        Run("cd '" + dir + "' && openssl req -x509 " + ec +
            " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Vantorell Test CA'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
        for (auto [name, ip] : {std::pair{"good", "127.0.0.1"}, std::pair{"wronghost", "127.0.0.2"}}) {
            std::string n = name, a = ip;
            // Signing a request with "openssl x509 -req" does not take over its extensions by
            // default, so they are supplied through -extfile.
            ASSERT_TRUE(vt_test::WriteFile(Path(n + ".ext"), "subjectAltName=IP:" + a +
                                                                   "\nbasicConstraints=CA:FALSE\n"
                                                                   "extendedKeyUsage=serverAuth\n"));
            Run("cd '" + dir + "' && openssl req -new " + ec + " -keyout " + n + ".key -out " + n +
                ".csr -subj '/CN=" + a + "' && openssl x509 -req -in " + n + ".csr -CA ca.pem -CAkey ca.key" +
                " -CAcreateserial -days 2 -out " + n + ".pem -extfile " + n + ".ext");
        }
        // This one names the right address, so only the lack of a trusted issuer can get it
        // rejected.
        Run("cd '" + dir + "' && openssl req -x509 " + ec +
            " -keyout self.key -out self.pem -days 2 -subj '/CN=127.0.0.1' -addext subjectAltName=IP:127.0.0.1");
    }
};

// `openssl s_server -www` on 127.0.0.1 with one certificate; stopped when destroyed.
class TlsServer {
public:
    // Blocks until the server listens or its output ends. Failures are not thrown: they leave
    // Ready() false, which the caller must check.
    TlsServer(const Certs& certs, const std::string& name)
    {
        port_ = vt_test::FreePort();
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child carries out these actions in the order they were added.
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::string accept = "127.0.0.1:" + std::to_string(port_);
        std::string cert = certs.Path(name + ".pem"), key = certs.Path(name + ".key");
        // argv will point into these strings, so the vector must stay unchanged and alive until
        // the spawn call returns. With -www the server answers a GET with a status page.
        std::vector<std::string> args = {"openssl", "s_server", "-accept", accept, "-cert", cert, "-key", key, "-www"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "openssl", &fa, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        // s_server prints "ACCEPT" once it listens.
        std::string seen;
        char buf[256];
        ssize_t n;
        // The parent's write end is closed by now, so a child that exits early causes end of file
        // and ends the loop. The text is collected because one read may return only part of the
        // word.
        while (pid_ > 0 && seen.find("ACCEPT") == std::string::npos && (n = ::read(out[0], buf, sizeof buf)) > 0)
            seen.append(buf, static_cast<size_t>(n));
        ready_ = seen.find("ACCEPT") != std::string::npos;
        ::close(out[0]);
    }
    ~TlsServer()
    {
        // The check matters: kill with pid -1 would signal every process this user may signal. The
        // waitpid in the block reaps the child so that no zombie stays behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Ready() const { return ready_; }
    int Port() const { return port_; }

private:
    // Stays -1 unless a child was started.
    pid_t pid_ = -1;
    int port_ = 0;
    bool ready_ = false;
};

// One HTTPS GET through the process's default client context: "" on success, else the error.
std::string Fetch(int port)
{
    try {
        Poco::Net::HTTPSClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
        // Twenty seconds, so a server that stops answering fails the fetch instead of hanging the
        // test.
        session.setTimeout(Poco::Timespan(20, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& body = session.receiveResponse(response);
        std::string text;
        // The body is read to its end so that a connection breaking halfway counts as an error
        // too.
        Poco::StreamCopier::copyToString(body, text);
        return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK ? "" : "status " +
                                                                                   std::to_string(response.getStatus());
    } catch (const Poco::Exception& e) {
        // Poco's exceptions derive from std::exception, so this handler has to come first;
        // displayText also carries the exception's name.
        return e.displayText();
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Results of fetching from the three kinds of server.
struct Outcome {
    std::string testCa, selfSigned, wrongHost;
};

// The servers live until the results are built, then their destructors stop them.
Outcome FetchAll(const Certs& certs)
{
    TlsServer good(certs, "good"), self(certs, "self"), wrong(certs, "wronghost");
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(good.Ready() && self.Ready() && wrong.Ready()) << "openssl s_server did not start";
    // Braced values are evaluated left to right and must follow the field order of Outcome.
    return {Fetch(good.Port()), Fetch(self.Port()), Fetch(wrong.Port())};
}

int MinimumProtocol()
{
    return static_cast<int>(
        SSL_CTX_get_min_proto_version(Poco::Net::SSLManager::instance().defaultClientContext()->sslContext()));
}

}  // namespace

TEST(TlsSetup, NotInitializedBeforeTheFirstCall)
{
    EXPECT_EQ(vt::SSLInitSummary(), "TLS: not initialized");
    // False also covers "not set up yet"; the summary tells that apart from verification being
    // turned off.
    EXPECT_FALSE(vt::SSLVerificationEnabled());
}

TEST(TlsSetup, VerifyingRejectsSelfSignedAndWrongHostAndTrustsTheTestCa)
{
    Certs certs;
    ASSERT_NO_FATAL_FAILURE(certs.Make());
    // OpenSSL's default trust locations honour SSL_CERT_FILE: the test CA stands in for the system store.
    ::setenv("SSL_CERT_FILE", certs.Path("ca.pem").c_str(), 1);
    vt::EnsureSSLInitialized();
    EXPECT_TRUE(vt::SSLVerificationEnabled());
    EXPECT_EQ(vt::SSLInitSummary(), kVerifyingSummary);
    EXPECT_EQ(MinimumProtocol(), TLS1_2_VERSION);

    Outcome got = FetchAll(certs);
    EXPECT_EQ(got.testCa, "");
    // Both must fail on the certificate, not on anything else.
    EXPECT_NE(got.selfSigned.find("certificate verify failed"), std::string::npos) << got.selfSigned;
    // The chain is valid here, so the handshake passes and Poco's own check of the peer's address
    // refuses it, hence the different message.
    EXPECT_NE(got.wrongHost.find("Unacceptable certificate"), std::string::npos) << got.wrongHost;
}

TEST(TlsSetup, InsecureModeAcceptsEveryCertificate)
{
    Certs certs;
    ASSERT_NO_FATAL_FAILURE(certs.Make());
    ::setenv("VANTORELL_INSECURE_TLS", "yes", 1);
    vt::EnsureSSLInitialized();
    EXPECT_FALSE(vt::SSLVerificationEnabled());
    EXPECT_EQ(vt::SSLInitSummary(), kDisabledSummary);
    // Turning verification off must not lower the protocol floor.
    EXPECT_EQ(MinimumProtocol(), TLS1_2_VERSION);

    Outcome got = FetchAll(certs);
    EXPECT_EQ(got.testCa, "");
    EXPECT_EQ(got.selfSigned, "");
    // Success here shows that the address check is off as well, not just the chain check.
    EXPECT_EQ(got.wrongHost, "");
}

struct SwitchCase {
    const char* value;  // nullptr: variable unset
    bool verifying;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SwitchCase.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << '"' << (c.value ? c.value : "(unset)") << '"'; }

class TlsSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(TlsSwitch, OnlyATrueLookingValueTurnsVerificationOff)
{
    // The unset row leaves the environment alone and relies on the variable being absent when the
    // case starts.
    if (GetParam().value)
        ::setenv("VANTORELL_INSECURE_TLS", GetParam().value, 1);
    vt::EnsureSSLInitialized();
    EXPECT_EQ(vt::SSLVerificationEnabled(), GetParam().verifying);
    EXPECT_EQ(vt::SSLInitSummary(), GetParam().verifying ? kVerifyingSummary : kDisabledSummary);
    // Decided once: a later change of the variable has no effect until the set-up is forgotten.
    ::setenv("VANTORELL_INSECURE_TLS", GetParam().verifying ? "1" : "0", 1);
    // The variable now asks for the opposite, for example "0" after "true", so reading it again
    // would flip the result.
    vt::EnsureSSLInitialized();
    EXPECT_EQ(vt::SSLVerificationEnabled(), GetParam().verifying);
}

// A value that is not recognised keeps verification on, as the "on" and empty rows show.
INSTANTIATE_TEST_SUITE_P(Values, TlsSwitch,
                         ::testing::Values(SwitchCase{nullptr, true}, SwitchCase{"1", false},
                                           SwitchCase{"true", false}, SwitchCase{"TRUE", false},
                                           SwitchCase{"yes", false}, SwitchCase{"Y", false},
                                           SwitchCase{"0", true}, SwitchCase{"false", true},
                                           SwitchCase{"on", true}, SwitchCase{"", true}),
                         [](const auto& info) {
                             // Test names must be unique and not built from a null pointer, so the
                             // unset and empty rows get words of their own.
                             std::string v = info.param.value ? info.param.value : "unset";
                             return "Value_" + (v.empty() ? std::string("empty") : v);
                         });

TEST(TlsSetup, ConcurrentFirstCallsInstallOneContext)
{
    constexpr int kThreads = 16;
    // Holds each thread until all 16 have arrived, so that their first calls overlap.
    std::latch start(kThreads);
    // Sized up front: each thread writes only its own element, so no lock is needed, and the joins
    // make the writes visible here.
    std::vector<const void*> seen(kThreads);
    std::vector<std::string> summaries(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the joined threads.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            vt::EnsureSSLInitialized();
            // Every caller returns only after the set-up finished.
            summaries[i] = vt::SSLInitSummary();
            seen[i] = Poco::Net::SSLManager::instance().defaultClientContext().get();
        });
    }
    for (auto& t : threads)
        t.join();
    // One more call after the race must leave the installed context in place.
    vt::EnsureSSLInitialized();
    const void* context = Poco::Net::SSLManager::instance().defaultClientContext().get();
    ASSERT_NE(context, nullptr);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[i], context) << "thread " << i << " saw another client context";
        EXPECT_EQ(summaries[i], kVerifyingSummary);
    }
}
