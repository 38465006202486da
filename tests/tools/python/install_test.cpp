// A package install into a real managed environment, from a package index the test serves on
// 127.0.0.1 (no other index is reachable): the missing-package card before, the package after.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/base/vt_process.h"
#include "tests/support/local_web_server.h"
#include "tests/tools/python/python_test_support.h"
#include "tests/tools/python/runner_sink.h"
#include "tools/python/python_env.h"
#include "tools/python/python_runner.h"
#include "tools/python/run_failure_hints.h"

namespace {

// pip reads the name, the version and the compatibility tags from the file name: vtdemo, 1.0,
// Python 3, no ABI, any platform. They must agree with the metadata written into the wheel.
constexpr const char* kWheelName = "vtdemo-1.0-py3-none-any.whl";

// A tiny pure-Python wheel, written with Python's zipfile.
std::string BuildWheel(const std::string& folder)
{
    const std::string path = folder + "/" + kWheelName;
    // RECORD lists each file with its SHA-256 in URL-safe base64 without padding, then its size:
    // "VALUE = 42" and its newline give 11. RECORD's own row leaves both empty, since a file
    // cannot hold its own hash.
    const std::string code = R"PY(
import base64, hashlib, sys, zipfile
files = {"vtdemo/__init__.py": "VALUE = 42\n",
         "vtdemo-1.0.dist-info/METADATA": "Metadata-Version: 2.1\nName: vtdemo\nVersion: 1.0\n",
         "vtdemo-1.0.dist-info/WHEEL": "Wheel-Version: 1.0\nGenerator: test\nRoot-Is-Purelib: true\nTag: py3-none-any\n"}
record = []
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, text in files.items():
        data = text.encode()
        z.writestr(name, data)
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record.append("%s,sha256=%s,%d" % (name, digest, len(data)))
    record.append("vtdemo-1.0.dist-info/RECORD,,")
    z.writestr("vtdemo-1.0.dist-info/RECORD", "\n".join(record) + "\n")
)PY";
    vt_process::Options o;
    // The path travels as an argument, so it needs no quoting inside the Python text.
    o.argv = {"/usr/bin/python3", "-c", code, path};
    const vt_process::Result r = vt_process::Run(o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return vt_test::ReadFile(path);
}

TEST(PythonInstall, PackageFromALocalIndexReachesLaterRuns)
{
    vt_python::SetRuntimeCandidatesForTesting({"/usr"});
    const python_test::ChatTree tree = python_test::MakeChatTree();
    const std::string wheel = BuildWheel(vt_test::MakeTempDir("wheel"));
    ASSERT_FALSE(wheel.empty());
    vt_test::LocalWebServer index;
    // pip asks for /simple/ plus the package name and follows the links on that page. The link
    // starts with a slash, so it leads to the /files/ route of the same server.
    index.Route("/simple/vtdemo/", [](vt_test::WebExchange& x) {
        x.Respond(200, "Content-Type: text/html\r\n",
                  std::string("<html><body><a href=\"/files/") + kWheelName + "\">" + kWheelName + "</a></body></html>");
    });
    // The wheel is captured by reference. It is declared before the server and so outlives it.
    index.Route(std::string("/files/") + kWheelName, [&wheel](vt_test::WebExchange& x) {
        x.Respond(200, "Content-Type: application/octet-stream\r\n", wheel);
    });
    // Answers whatever has no route of its own, including the page of the unknown package at the
    // end. The 404 is what makes pip report no matching distribution.
    index.Route("*", [](vt_test::WebExchange& x) { x.Respond(404, "Content-Type: text/plain\r\n", "not here"); });
    ASSERT_TRUE(index.Ready());
    // The install inherits no PIP_* variable (a child gets the shell's environment), so the index
    // is named where pip looks in the test's home.
    ASSERT_TRUE(vt_test::WriteFile(vt_test::HomeDir() + "/.config/pip/pip.conf",
                                   "[global]\nindex-url = " + index.Base() + "/simple/\nretries = 0\n"));

    // openpyxl is imported before vtdemo, so the first run can only name vtdemo as missing if
    // openpyxl was found. The prefix line tells later which environment ran the script.
    vt_test::WriteFile(tree.scripts + "/usedemo.py",
                       "import sys, openpyxl\nimport vtdemo\nprint('value', vtdemo.VALUE)\nprint('prefix', sys.prefix)\n");
    python_test::Sink sink;
    PythonRunner runner(&sink.handler, sink.alive, sink.Answer());

    ASSERT_TRUE(runner.StartPythonRunScript("usedemo.py", tree.workspace, 0, ""));
    // WaitFor takes the total number of results so far, not the number still to come. Each job
    // here therefore waits for one more than the last.
    ASSERT_TRUE(sink.WaitFor(1));
    ToolInvocationResult tool;
    ApplyMissingPythonPackageRecovery(tool, sink.Last());
    EXPECT_EQ(tool.title, "Missing Python Package") << sink.Last().stderr_text;
    EXPECT_NE(tool.output.find("`python_install_package vtdemo`"), std::string::npos);

    ASSERT_TRUE(runner.StartPythonInstallPackage("vtdemo", tree.workspace, 0));
    ASSERT_TRUE(sink.WaitFor(2));
    EXPECT_EQ(sink.Last().exit_code, 0) << sink.Last().stdout_text << sink.Last().stderr_text;
    EXPECT_EQ(sink.Last().interpreter, "python3 (Vantorell environment)");
    // The first run used the system Python. From the install on, the managed environment is
    // chosen, and the same script is started again without any change.
    EXPECT_EQ(vt_python::RunInterpreter(), vt_python::VenvPython());

    ASSERT_TRUE(runner.StartPythonRunScript("usedemo.py", tree.workspace, 0, ""));
    ASSERT_TRUE(sink.WaitFor(3));
    EXPECT_EQ(sink.Last().exit_code, 0) << sink.Last().stderr_text;
    // Inside a virtual environment sys.prefix is the environment's folder, so this one text proves
    // both the installed value and the interpreter.
    EXPECT_NE(sink.Last().stdout_text.find("value 42\nprefix " + vt_python::VenvDir() + "\n"), std::string::npos)
        << "the managed interpreter runs it, and Debian's openpyxl is visible in it: " << sink.Last().stdout_text;

    // Comes last, when the environment exists, so the failure can only be about the package.
    ASSERT_TRUE(runner.StartPythonInstallPackage("nosuchpkg", tree.workspace, 0));
    ASSERT_TRUE(sink.WaitFor(4));
    EXPECT_NE(sink.Last().exit_code, 0);
    EXPECT_NE(sink.Last().stderr_text.find("No matching distribution found for nosuchpkg"), std::string::npos)
        << sink.Last().stderr_text;
}

}  // namespace
