// The system-call filter of the sandbox: no socket can be created inside it, so nothing in it
// reaches a listening socket outside (a session bus, an ssh or gpg agent, a local server), however
// it learns the path or name. A connected pair of anonymous stream sockets stays allowed: it
// reaches only the process that made it (Python's asyncio and multiprocessing build their wake-up
// pipes that way), and plain pipes need no socket at all.
#include "tools/shell_web/shell_sandbox.h"

#include <seccomp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace shell_sandbox {

namespace {

// The socket type within socketpair's type argument (the rest are SOCK_NONBLOCK and SOCK_CLOEXEC).
constexpr scmp_datum_t kSocketTypeMask = 0xf;

// The filter as classic BPF, built once per process; empty when libseccomp cannot build it.
std::string BuildProgram()
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx)
        return {};
    // Only the native calling convention: a 32-bit system call (int 0x80, where socketcall hides
    // the socket calls behind one number) or an x32 one ends the process.
    int rc = seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
    if (rc == 0)
        rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket), 0);
    if (rc == 0)
        rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socketpair), 1,
                              SCMP_A0(SCMP_CMP_NE, static_cast<scmp_datum_t>(AF_UNIX)));
    // A datagram end could still send to any datagram socket by its path (sendto, or connect
    // again): only a stream pair, which stays connected to its peer, is allowed.
    for (scmp_datum_t type = 0; type <= kSocketTypeMask; ++type)
        if (rc == 0 && type != SOCK_STREAM)
            rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socketpair), 1,
                                  SCMP_A1(SCMP_CMP_MASKED_EQ, kSocketTypeMask, type));
    // io_uring opens sockets of its own (IORING_OP_SOCKET) without the socket call.
    for (const int call : {SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register)})
        if (rc == 0)
            rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), call, 0);
    std::string program;
    if (rc == 0) {
        // seccomp_export_bpf writes to a descriptor: an anonymous in-memory file is read back.
        const int fd = ::memfd_create("vt-filter-build", MFD_CLOEXEC);
        if (fd >= 0) {
            if (seccomp_export_bpf(ctx, fd) == 0) {
                const off_t size = ::lseek(fd, 0, SEEK_END);
                if (size > 0) {
                    program.resize(static_cast<size_t>(size));
                    if (::pread(fd, program.data(), program.size(), 0) != size)
                        program.clear();
                }
            }
            ::close(fd);
        }
    }
    seccomp_release(ctx);
    return program;
}

}  // namespace

const std::string& SocketFilterProgram()
{
    static const std::string program = BuildProgram();
    return program;
}

SocketFilterFile::SocketFilterFile()
{
    const std::string& program = SocketFilterProgram();
    if (program.empty())
        return;
    fd_ = ::memfd_create("vt-sandbox-filter", MFD_CLOEXEC);
    if (fd_ < 0)
        return;
    if (::write(fd_, program.data(), program.size()) != static_cast<ssize_t>(program.size())
        || ::lseek(fd_, 0, SEEK_SET) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

SocketFilterFile::~SocketFilterFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

}  // namespace shell_sandbox
