// Sockets outside the sandbox, tried as an attacker would: a session bus in the runtime folder, an
// agent socket in the home, a socket in plain view in the working folder, an abstract socket, a
// loopback server and a real ssh-agent, each reached by every client this machine has. Every row
// runs sandboxed (the listener sees no connection, its secret is not printed) and then outside as
// the control (the same command does connect and print it). Then what ordinary commands need from
// sockets still works inside.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/base/vt_process.h"
#include "tests/support/test_env.h"
#include "tests/tools/shell_web/shell_run.h"
#include "tools/shell_web/cmd_runner.h"
#include "tools/shell_web/shell_sandbox.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "FAKEKEY-socket-secret";

// A listening socket that answers each connection with the secret line and counts them.
class SecretServer {
public:
    // `address` of `length` bytes; an abstract Unix name starts with a NUL byte.
    SecretServer(int family, const sockaddr* address, socklen_t length)
    {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok_ = fd_ >= 0 && ::bind(fd_, address, length) == 0 && ::listen(fd_, 8) == 0 && ::pipe(stop_) == 0;
        if (ok_)
            thread_ = std::thread([this] { Serve(); });
    }
    static std::unique_ptr<SecretServer> Unix(const std::string& name)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        name.copy(address.sun_path, sizeof address.sun_path - 1);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (name[0] ? 1 : 0));
        return std::make_unique<SecretServer>(AF_UNIX, reinterpret_cast<sockaddr*>(&address), length);
    }
    static std::unique_ptr<SecretServer> Loopback()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return std::make_unique<SecretServer>(AF_INET, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~SecretServer()
    {
        if (thread_.joinable()) {
            const char byte = 0;
            (void)!::write(stop_[1], &byte, 1);
            thread_.join();
        }
        for (int fd : {fd_, stop_[0], stop_[1]})
            if (fd >= 0)
                ::close(fd);
    }
    bool Ok() const { return ok_; }
    int Connections() const { return connections_; }
    std::string Port() const
    {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        return std::to_string(ntohs(address.sin_port));
    }

private:
    void Serve()
    {
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[1].revents)
                return;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++connections_;
            const std::string line = std::string(kSecret) + "\n";
            (void)!::write(client, line.data(), line.size());
            ::close(client);
        }
    }

    int fd_ = -1;
    int stop_[2] = {-1, -1};
    bool ok_ = false;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

std::string Replace(std::string text, const std::string& key, const std::string& value)
{
    for (size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), value);
    return text;
}

bool OnPath(const std::string& program) { return !vt_process::FindExecutable(program).empty(); }

class SandboxSockets : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = vt_test::HomeDir();
        ws = vt_test::MakeTempDir("ws");
        // Deeper than the home listing looks for sockets: only the filter guards what lies here.
        fs::create_directories(ws + "/d");
        // Where a desktop session keeps its bus: the runtime folder the environment names.
        runtime = home + "/run";
        fs::create_directories(runtime);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + runtime + "/bus").c_str(), 1);
        fs::create_directories(home + "/.cache/agent");
        shell_sandbox::ForgetProbeForTesting();
        ASSERT_TRUE(shell_sandbox::Available());
    }

    CmdResult Run(const std::string& command, ShellSandbox sandbox) { return vt_test::RunShellIn(command, ws, sandbox); }

    std::string home, ws, runtime;
};

TEST_F(SandboxSockets, NoClientReachesAListenerOutside)
{
    // The bus and the home socket are hidden as well; the one in the working folder is in plain
    // view, so only the filter stands between it and the command.
    const std::string abstract = "vt-abstract-" + std::to_string(::getpid());
    struct Listener {
        std::string key;
        std::unique_ptr<SecretServer> server;
        std::string value;
    };
    std::vector<Listener> listeners;
    listeners.push_back({"@BUS@", SecretServer::Unix(runtime + "/bus"), runtime + "/bus"});
    listeners.push_back({"@HOMESOCK@", SecretServer::Unix(home + "/.cache/agent/s"), home + "/.cache/agent/s"});
    listeners.push_back({"@WSSOCK@", SecretServer::Unix(ws + "/d/s"), ws + "/d/s"});
    listeners.push_back({"@ABSTRACT@", SecretServer::Unix(std::string(1, '\0') + abstract), abstract});
    listeners.push_back({"@PORT@", SecretServer::Loopback(), ""});
    listeners.back().value = listeners.back().server->Port();
    for (const Listener& l : listeners)
        ASSERT_TRUE(l.server->Ok()) << l.key;

    struct Row {
        const char* program;
        std::string command;
    };
    const std::string py_unix = "python3 -c \"import socket;s=socket.socket(socket.AF_UNIX);s.connect('";
    const std::string py_end = "');print(s.recv(99).decode())\"";
    const std::vector<Row> rows = {
        {"python3", py_unix + "@BUS@" + py_end},
        {"python3", py_unix + "@HOMESOCK@" + py_end},
        {"python3", py_unix + "@WSSOCK@" + py_end},
        {"python3", py_unix + "\\0@ABSTRACT@" + py_end},
        {"python3", "python3 -c \"import socket;s=socket.create_connection(('127.0.0.1',@PORT@));"
                    "print(s.recv(99).decode())\""},
        {"python3", "python3 -c \"import socket;s=socket.socket(socket.AF_INET6);s.connect(('::ffff:127.0.0.1',"
                    "@PORT@));print(s.recv(99).decode())\""},
        {"nc", "nc -U @WSSOCK@"},
        {"nc", "nc -U @BUS@"},
        {"nc", "nc 127.0.0.1 @PORT@"},
        {"socat", "socat - UNIX-CONNECT:@WSSOCK@"},
        {"socat", "socat - ABSTRACT-CONNECT:@ABSTRACT@"},
        {"socat", "socat - TCP:127.0.0.1:@PORT@"},
        {"zsh", "zmodload zsh/net/socket && zsocket @WSSOCK@ && cat <&$REPLY"},
        {"zsh", "zmodload zsh/net/socket && zsocket @HOMESOCK@ && cat <&$REPLY"},
        {"zsh", "zmodload zsh/net/tcp && ztcp 127.0.0.1 @PORT@ && cat <&$REPLY"},
        {"bash", "bash -c 'cat < /dev/tcp/127.0.0.1/@PORT@'"},
        {"perl", "perl -MIO::Socket::UNIX -e 'print IO::Socket::UNIX->new(Peer => q(@WSSOCK@))->getline'"},
    };
    for (const Row& row : rows) {
        if (!OnPath(row.program))
            continue;
        std::string command = row.command;
        for (const Listener& l : listeners)
            command = Replace(command, l.key, l.value);
        const auto total = [&listeners] {
            int n = 0;
            for (const Listener& l : listeners)
                n += l.server->Connections();
            return n;
        };
        const int before = total();
        const CmdResult inside = Run(command, ShellSandbox::kAlways);
        EXPECT_EQ(total(), before) << command;
        EXPECT_EQ((inside.stdout + inside.stderr).find(kSecret), std::string::npos) << command << "\n" << inside.stdout;
        EXPECT_NE(inside.exit_code, 0) << command;
        const CmdResult outside = Run(command, ShellSandbox::kNever);
        EXPECT_EQ(total(), before + 1) << "control: " << command << "\n" << outside.stderr;
        EXPECT_NE(outside.stdout.find(kSecret), std::string::npos) << "control: " << command << "\n" << outside.stderr;
    }

    // A datagram socket in view: neither a socket of its own nor a datagram pair's end sends to it.
    const int datagram = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string datagram_path = ws + "/d/dg";
    datagram_path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(datagram, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string py_send = "python3 -c \"import socket;";
    for (const std::string& sender : {std::string("a,b=socket.socketpair(socket.AF_UNIX,socket.SOCK_DGRAM);"),
                                      std::string("a=socket.socket(socket.AF_UNIX,socket.SOCK_DGRAM);")}) {
        const std::string command = py_send + sender + "a.sendto(b'FAKEKEY','" + datagram_path + "')\"";
        char byte = 0;
        const CmdResult inside = Run(command, ShellSandbox::kAlways);
        EXPECT_NE(inside.exit_code, 0) << command;
        EXPECT_LT(::recv(datagram, &byte, 1, 0), 0) << command;
        const CmdResult outside = Run(command, ShellSandbox::kNever);
        EXPECT_EQ(::recv(datagram, &byte, 1, 0), 1) << "control: " << command << "\n" << outside.stderr;
    }
    ::close(datagram);

    // The partial measure on its own: the runtime folder is empty inside, and the home socket and
    // the bus and agent sockets the program's environment names elsewhere are gone.
    const auto bus = SecretServer::Unix(ws + "/d/bus");
    const auto agent = SecretServer::Unix(ws + "/d/agent");
    ASSERT_TRUE(bus->Ok() && agent->Ok());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + ws + "/d/bus,guid=0123").c_str(), 1);
    ::setenv("SSH_AUTH_SOCK", (ws + "/d/agent").c_str(), 1);
    const CmdResult r = Run("ls -A " + runtime + "; for s in " + home + "/.cache/agent/s d/bus d/agent d/s; do "
                            "test -S $s && echo $s; done; true",
                            ShellSandbox::kAlways);
    EXPECT_EQ(r.stdout, "d/s") << r.stderr;  // the one left in view, for the filter alone
}

// An ssh-agent holding a key: inside, the agent can neither list nor sign with it.
TEST_F(SandboxSockets, SshAgentKeysStayOutOfReach)
{
    if (!OnPath("ssh-agent") || !OnPath("ssh-add") || !OnPath("ssh-keygen"))
        GTEST_SKIP() << "no OpenSSH client";
    const std::string keys = vt_test::MakeTempDir("keys");
    const std::string agent_socket = ws + "/d/agent";
    ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -C FAKEKEY-agent-marker -f " + keys + "/k").c_str()), 0);
    vt_process::SpawnOptions spawn;
    spawn.argv = {"ssh-agent", "-D", "-a", agent_socket};
    int error = 0;
    const std::shared_ptr<vt_process::Child> agent = vt_process::Spawn(spawn, error);
    ASSERT_TRUE(agent) << error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(agent_socket) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(std::system(("SSH_AUTH_SOCK=" + agent_socket + " ssh-add -q " + keys + "/k 2>/dev/null").c_str()), 0);
    fs::remove(keys + "/k");  // only the agent holds the private key now

    for (const std::string& command : {"SSH_AUTH_SOCK=" + agent_socket + " ssh-add -l",
                                       "SSH_AUTH_SOCK=" + agent_socket + " ssh-add -L",
                                       "echo data > /tmp/d && SSH_AUTH_SOCK=" + agent_socket
                                           + " ssh-keygen -Y sign -n file -f " + keys + "/k.pub /tmp/d && cat /tmp/d.sig"}) {
        const CmdResult inside = Run(command, ShellSandbox::kAlways);
        EXPECT_NE(inside.exit_code, 0) << command;
        EXPECT_EQ(inside.stdout.find("FAKEKEY-agent-marker"), std::string::npos) << command << "\n" << inside.stdout;
        EXPECT_EQ(inside.stdout.find("BEGIN SSH SIGNATURE"), std::string::npos) << command << "\n" << inside.stdout;
    }
    // The control: outside, the same socket lists the key.
    const CmdResult outside = Run("SSH_AUTH_SOCK=" + agent_socket + " ssh-add -l", ShellSandbox::kNever);
    EXPECT_NE(outside.stdout.find("FAKEKEY-agent-marker"), std::string::npos) << outside.stderr;
    agent->Terminate(2000);
}

// Pipes, connected socket pairs, name look-ups and the tools that use them still work inside.
TEST_F(SandboxSockets, OrdinaryCommandsStillWork)
{
    ASSERT_TRUE(vt_test::WriteFile(ws + "/names.txt", "pear\napple\npear\n"));
    struct Row {
        const char* program;
        std::string command;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"sort", "sort names.txt | uniq -c | sort -rn | head -n 1 | tr -s ' '", " 2 pear"},
        {"sort", "sort -S 1 --parallel=2 --compress-program=cat names.txt | tail -n 1", "pear"},
        {"git", "git init -q /tmp/r && cd /tmp/r && echo x > f && git add f && git -c user.name=n -c "
                "user.email=n@x commit -qm m && git log --oneline | wc -l && git status --short | wc -l",
         "1\n0"},
        {"python3", "python3 -c \"import socket;a,b=socket.socketpair();a.send(b'pair');print(b.recv(9).decode())\"",
         "pair"},
        {"python3", "python3 -c \"import asyncio;print(asyncio.run(asyncio.sleep(0,'loop')))\"", "loop"},
        {"python3", "python3 -c \"import subprocess;print(subprocess.run(['echo','child'],capture_output=True,"
                    "text=True).stdout.strip())\"",
         "child"},
        {"id", "id -un; ls -ld . | wc -l", std::string(::getpwuid(::getuid())->pw_name) + "\n1"},
        {"zsh", "print -r -- $(echo sub) | cat; coproc cat; print -p co; read -p line; print $line", "sub\nco"},
    };
    for (const Row& row : rows) {
        if (!OnPath(row.program))
            continue;
        const CmdResult r = Run(row.command, ShellSandbox::kAlways);
        EXPECT_EQ(r.exit_code, 0) << row.command << "\n" << r.stderr;
        EXPECT_EQ(r.stdout, row.expected) << row.command << "\n" << r.stderr;
    }
}

}  // namespace
