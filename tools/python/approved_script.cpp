/*
 * Holds an approved Python script as a sealed in-memory copy, so an edit to the file after the
 * digest check does not change what runs. Prepare reads the file once, checks those bytes and
 * fills the descriptor; InterpreterArgs then gives the arguments whose bootstrap reads the copy
 * from descriptor 3. The path still supplies the script's name and import folder.
 */
#include "tools/python/approved_script.h"

#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/base/atomic_file.h"
#include "app/base/vt_sha256.h"
#include "tools/core/tool_approval.h"

namespace {

// Reads descriptor 3 whole, then runs it as the script named by the first argument would run.
constexpr const char* kBootstrap = R"(import os, sys, types
_path = sys.argv.pop(1)
sys.argv[0] = _path
_chunks = []
while True:
    _chunk = os.read(3, 1 << 20)
    if not _chunk:
        break
    _chunks.append(_chunk)
os.close(3)
_folder = os.path.dirname(os.path.realpath(_path))
if sys.path and sys.path[0] == "":
    sys.path[0] = _folder
else:
    sys.path.insert(0, _folder)
_main = types.ModuleType("__main__")
_main.__file__ = _path
_main.__builtins__ = __builtins__
sys.modules["__main__"] = _main
exec(compile(b"".join(_chunks), _path, "exec"), _main.__dict__)
)";

}  // namespace

ApprovedScript::~ApprovedScript()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Empty means success; otherwise the text says why nothing ran.
std::string ApprovedScript::Prepare(const std::string& path, const std::string& approved_sha256)
{
    const std::string bytes = tool_approval::ReadScriptForApproval(path);
    if (bytes.size() > tool_approval::kScriptReadLimit)
        return "Nothing ran: " + path + " is larger than " + std::to_string(tool_approval::kScriptReadLimit) +
               " bytes, more than an approval card can stand for.";
    if (vt_sha256::HexDigestOf(bytes) != approved_sha256)
        return "Nothing ran: " + path +
               " changed after its approval card was shown, so it is no longer the script the user approved. Call "
               "python_run_script again to ask the user about the script as it is now.";
    fd_ = ::memfd_create("approved-script", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // WriteAll's result goes into errno so the message below can name a failed write. Sealing must
    // follow the write, which F_SEAL_WRITE would block. Without the rewind the bootstrap would
    // start reading at the end and run an empty script.
    if (fd_ < 0 || (errno = vt::WriteAll(fd_, bytes)) != 0 ||
        ::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
        ::lseek(fd_, 0, SEEK_SET) != 0)
        return std::string("Nothing ran: could not hold a private copy of the approved script (") +
               std::strerror(errno) + ").";
    return {};
}

std::vector<std::string> ApprovedScript::InterpreterArgs(const std::string& path)
{
    return {"-c", kBootstrap, path};
}
