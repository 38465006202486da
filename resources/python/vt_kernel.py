"""The persistent Python kernel of Vantorell's py tool.

Started as: python3 -X utf8 -B -u vt_kernel.py <folder>, in the conversation workspace.
Requests and replies are JSON objects in frames: b"VTPY1 <length>\\n" + payload. The protocol
runs on private descriptors; descriptors 0, 1 and 2 belong to the code that runs: 0 reads
/dev/null, 1 and 2 append to <folder>/out.log and <folder>/err.log, truncated for each exec.
"""

# Only what the ping needs is imported up front; the rest on first use, so a kernel is ready sooner.
import builtins
import io
import json
import os
import sys

MAGIC = b"VTPY1 "
MAX_FRAME = 33554432
STREAM_CAP = 4 * 1024 * 1024
KERNEL_FILE = os.path.abspath(__file__)


class _Protocol:
    """The frame stream, moved off descriptors 0 and 1 so that nothing the code does reaches it."""

    def __init__(self):
        self.rfd = os.dup(0)
        self.wfd = os.dup(1)
        os.set_inheritable(self.rfd, False)
        os.set_inheritable(self.wfd, False)
        null = os.open(os.devnull, os.O_RDWR)
        os.dup2(null, 0)
        os.dup2(null, 1)
        os.close(null)
        self.buffer = b""

    def _fill(self):
        chunk = os.read(self.rfd, 65536)
        if not chunk:
            raise EOFError
        self.buffer += chunk

    def read(self):
        while b"\n" not in self.buffer:
            if len(self.buffer) > 64:
                raise ValueError("no frame header")
            self._fill()
        header, _, rest = self.buffer.partition(b"\n")
        if not header.startswith(MAGIC):
            raise ValueError("bad frame header")
        length = int(header[len(MAGIC):])
        if length < 0 or length > MAX_FRAME:
            raise ValueError("bad frame length")
        self.buffer = rest
        while len(self.buffer) < length:
            self._fill()
        payload, self.buffer = self.buffer[:length], self.buffer[length:]
        return json.loads(payload.decode("utf-8", "replace"))

    def write(self, obj):
        payload = json.dumps(obj, ensure_ascii=False).encode("utf-8", "replace")
        data = MAGIC + str(len(payload)).encode("ascii") + b"\n" + payload
        view = memoryview(data)
        while view:
            written = os.write(self.wfd, view)
            view = view[written:]


class _Peek(str):
    def __repr__(self):
        return str(self)


def load(path):
    """A file of the workspace: JSON parsed, CSV or TSV as a list of row dicts, else text."""
    import csv
    lower = str(path).lower()
    if lower.endswith(".json"):
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    if lower.endswith(".csv") or lower.endswith(".tsv"):
        with open(path, encoding="utf-8", newline="") as f:
            return list(csv.DictReader(f, delimiter="\t" if lower.endswith(".tsv") else ","))
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def ws(pattern="*"):
    """Sorted workspace paths matching a glob pattern ("**" matches folders recursively)."""
    import glob
    return sorted(glob.glob(pattern, recursive=True))


def peek(obj, n=5):
    """A short look at a value: its type, size and first keys, items or lines."""
    kind = type(obj).__name__
    if isinstance(obj, dict):
        keys = list(obj.keys())[:n]
        more = ", ..." if len(obj) > n else ""
        return _Peek(f"{kind}, {len(obj)} keys: " + ", ".join(repr(k) for k in keys) + more)
    if isinstance(obj, str):
        lines = obj.splitlines()
        head = "\n".join(lines[:n])
        more = "\n..." if len(lines) > n else ""
        return _Peek(f"{kind}, {len(obj)} chars, {len(lines)} lines:\n{head}{more}")
    if isinstance(obj, (list, tuple, set, frozenset)):
        items = list(obj)[:n]
        more = "\n..." if len(obj) > n else ""
        return _Peek(f"{kind}, {len(obj)} items:\n" + "\n".join(repr(i) for i in items) + more)
    try:
        size = f", len {len(obj)}"
    except Exception:
        size = ""
    text = repr(obj)
    if len(text) > 500:
        text = text[:500] + "..."
    return _Peek(f"{kind}{size}: {text}")


class Kernel:
    def __init__(self, folder):
        self.folder = folder
        self.out_path = os.path.join(folder, "out.log")
        self.err_path = os.path.join(folder, "err.log")
        self.protocol = _Protocol()
        sys.stdin = open(os.devnull, encoding="utf-8")
        sys.argv = [""]
        self.count = 0
        self.namespace = {"__name__": "__main__", "__builtins__": builtins,
                          "load": load, "ws": ws, "peek": peek}

    def _redirect(self):
        for path, fd in ((self.out_path, 1), (self.err_path, 2)):
            opened = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_APPEND, 0o600)
            os.dup2(opened, fd)
            os.close(opened)
        sys.stdout = io.TextIOWrapper(io.FileIO(1, "w", closefd=False), encoding="utf-8",
                                      errors="backslashreplace", write_through=True)
        sys.stderr = io.TextIOWrapper(io.FileIO(2, "w", closefd=False), encoding="utf-8",
                                      errors="backslashreplace", write_through=True)

    @staticmethod
    def _read_back(path):
        try:
            with open(path, "rb") as f:
                data = f.read(STREAM_CAP + 1)
        except OSError:
            return "", False
        cut = len(data) > STREAM_CAP
        return data[:STREAM_CAP].decode("utf-8", "replace"), cut

    def _run(self, code):
        import ast
        import linecache
        self.count += 1
        name = f"<py#{self.count}>"
        linecache.cache[name] = (len(code), None, code.splitlines(True), name)
        tree = ast.parse(code, name, "exec")
        last = None
        if tree.body and isinstance(tree.body[-1], ast.Expr):
            last = ast.Expression(tree.body.pop().value)
        exec(compile(tree, name, "exec"), self.namespace)
        if last is not None:
            value = eval(compile(last, name, "eval"), self.namespace)
            if value is not None:
                print(repr(value))
                self.namespace["_"] = value

    def _exec(self, request):
        reply = {"id": request.get("id", 0), "ok": True, "exc_type": "", "exc_message": "", "traceback": ""}
        self._redirect()
        try:
            self._run(str(request.get("code", "")))
        except BaseException as exc:  # the code's own SystemExit and KeyboardInterrupt too
            import traceback
            tb = exc.__traceback__
            while tb is not None and os.path.abspath(tb.tb_frame.f_code.co_filename) == KERNEL_FILE:
                tb = tb.tb_next
            if isinstance(exc, SyntaxError) and tb is not None and not tb.tb_frame.f_code.co_filename.startswith("<py#"):
                tb = None  # raised while compiling the code: only the offending line matters
            reply["ok"] = False
            reply["exc_type"] = type(exc).__name__
            reply["exc_message"] = str(exc)
            reply["traceback"] = "".join(traceback.format_exception(type(exc), exc, tb))
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except Exception:
                pass
        reply["stdout"], reply["stdout_truncated"] = self._read_back(self.out_path)
        reply["stderr"], reply["stderr_truncated"] = self._read_back(self.err_path)
        return reply

    def serve(self):
        while True:
            try:
                request = self.protocol.read()
            except EOFError:
                return
            if not isinstance(request, dict):
                raise ValueError("request is not an object")
            if request.get("op") == "ping":
                self.protocol.write({"id": request.get("id", 0), "ok": True,
                                     "python": sys.version.split()[0]})
            elif request.get("op") == "exec":
                self.protocol.write(self._exec(request))
            else:
                self.protocol.write({"id": request.get("id", 0), "ok": False,
                                     "exc_type": "ValueError", "exc_message": "unknown op"})


def main():
    # The kernel's own failures go to the stream the program watches, not to err.log.
    diag = os.dup(2)
    os.set_inheritable(diag, False)
    try:
        Kernel(sys.argv[1]).serve()
    except BaseException:
        import traceback
        os.write(diag, traceback.format_exc().encode("utf-8", "replace"))
        os._exit(70)


if __name__ == "__main__":
    main()
