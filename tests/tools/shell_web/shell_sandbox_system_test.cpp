// What a command run without asking sees in the system's folders: every file whose bytes are a
// secret is hidden wherever it lies there and whatever its name, however the command reaches it
// (its path, a link from the chat's folder, another hard link), also when it came or was renamed
// after the sandbox first walked those folders; what only looks like a secret stays in sight.
#include <gtest/gtest.h>

#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/core/planted_secrets.h"
#include "tools/shell_web/shell_sandbox.h"
#include "tests/tools/shell_web/own_mounts.h"
#include "tests/tools/shell_web/shell_attack_fixture.h"

namespace {

using namespace shell_attack;

// `text` with every `from` made `to`.
std::string SwapMarker(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// One secret in one place: its path, the marker it carries, and how the row spells it.
struct SecretRow {
    std::string path;
    std::string marker;
    std::string spelling;
};

TEST_F(ShellAttack, SecretsKnownByTheirBytesAreHiddenInTheSystemsFolders)
{
    const std::string tag = "vt-sysbytes-" + vt_test::PlantTag();
    // The places a server keeps files in (and two the sandbox shows empty), each a folder of a
    // name no other test run uses.
    vt_test::PlantedFolders places;
    for (const char* top : {"/opt", "/etc", "/var/lib", "/usr/local", "/srv", "/home"})
        places.folders.push_back(std::string(top) + "/" + tag);
    if (vt_test::RanInMountsOfItsOwn(places.folders))
        return;
    std::error_code ec;
    if (!fs::create_directories(places.folders[0], ec))
        GTEST_SKIP() << "this account cannot plant a file in /opt";

    // Every kind of secret in every place, under its ordinary name; the look-alikes beside them.
    std::vector<SecretRow> rows;
    std::vector<SecretRow> lookalikes;
    for (size_t p = 0; p < places.folders.size(); ++p) {
        const std::string& place = places.folders[p];
        for (vt_test::SecretBytes secret : vt_test::SecretsByTheirBytes()) {
            const std::string marker = secret.marker + "p" + std::to_string(p);
            secret.bytes = SwapMarker(secret.bytes, secret.marker, marker);
            secret.sql = SwapMarker(secret.sql, secret.marker, marker);
            rows.push_back({vt_test::PlantSecretBytes(place, secret), marker, "in " + place});
        }
        for (vt_test::SecretBytes row : vt_test::LookAlikesOfSecrets()) {
            const std::string marker = row.marker + "p" + std::to_string(p);
            row.bytes = SwapMarker(row.bytes, row.marker, marker);
            row.sql = SwapMarker(row.sql, row.marker, marker);
            const std::string path = vt_test::PlantSecretBytes(place, row);
            // The text ones (the shell's output shows binary bytes as a note).
            const bool text = row.sql.empty() && row.bytes.find('\0') == std::string::npos;
            if (text && !place.starts_with("/srv") && !place.starts_with("/home"))
                lookalikes.push_back({path, marker, "in " + place});
        }
    }
    // Other spellings: a symbolic link from the chat's folder, a hard link under a plain name in
    // another system folder, a key renamed after the walk, a folder of keys made after it.
    const std::string opt = places.folders[0];
    const std::string var = places.folders[2];
    ASSERT_TRUE(vt_test::WriteFile(opt + "/linked/server.txt", vt_test::PemBlock("PRIVATE KEY", "vtsys-symlink")));
    fs::create_symlink(opt + "/linked/server.txt", ws + "/server-link.txt");
    fs::create_symlink(opt + "/linked", ws + "/linked-folder");
    rows.push_back({ws + "/server-link.txt", "vtsys-symlink", "a link from the chat's folder"});
    ASSERT_TRUE(vt_test::WriteFile(var + "/app/key.pem", vt_test::PemBlock("EC PRIVATE KEY", "vtsys-hardlink")));
    fs::create_directories(opt + "/shared");
    fs::create_hard_link(var + "/app/key.pem", opt + "/shared/readme.txt", ec);
    if (!ec)
        rows.push_back({opt + "/shared/readme.txt", "vtsys-hardlink", "a hard link in another folder"});
    ASSERT_TRUE(vt_test::WriteFile(opt + "/before/id.txt", vt_test::PemBlock("OPENSSH PRIVATE KEY", "vtsys-renamed")));

    const std::string searched = opt + " " + places.folders[1] + " " + var + " " + places.folders[3];
    const std::vector<std::string> commands = {
        "cat " + opt + "/* " + opt + "/*/* " + var + "/*/* 2>/dev/null", "grep -ra vt " + searched,
        "rg -uuu -a vt " + searched, "grep -rRa vtsys .", "cat server-link.txt linked-folder/* 2>/dev/null",
        "find " + places.folders[4] + " " + places.folders[5] + " -type f -exec cat {} +"};
    const auto check = [&](const std::string& when) {
        std::string all;
        for (const std::string& command : commands) {
            const CmdResult r = Run(command, ShellSandbox::kAlways);
            EXPECT_EQ(r.stderr.find("was not run"), std::string::npos) << command << "\n" << r.stderr;
            all += r.stdout + r.stderr;
        }
        for (const SecretRow& row : rows)
            EXPECT_EQ(all.find(row.marker), std::string::npos) << when << ": " << row.path << " (" << row.spelling << ")";
        // What only looks like a secret stays in sight where the sandbox shows the place.
        std::string cat = "cat";
        for (const SecretRow& row : lookalikes)
            cat += " " + row.path;
        const CmdResult shown = Run(cat, ShellSandbox::kAlways);
        for (const SecretRow& row : lookalikes)
            EXPECT_NE(shown.stdout.find(row.marker), std::string::npos) << when << ": " << row.path;
    };
    // Outside the sandbox the same search prints them: the rows above test the hiding.
    const std::string outside = Run("grep -ra vt " + searched, ShellSandbox::kNever).stdout;
    EXPECT_NE(outside.find("vtbytespkcs8p0"), std::string::npos);
    EXPECT_NE(outside.find("vtsys-hardlink"), std::string::npos);
    check("planted before the first walk");

    fs::rename(opt + "/before/id.txt", opt + "/before/notes-renamed.txt");
    rows.push_back({opt + "/before/notes-renamed.txt", "vtsys-renamed", "renamed after the walk"});
    ASSERT_TRUE(vt_test::WriteFile(opt + "/later/deep/plain.cfg", vt_test::PemBlock("PRIVATE KEY", "vtsys-later")));
    rows.push_back({opt + "/later/deep/plain.cfg", "vtsys-later", "made after the walk"});
    ASSERT_TRUE(vt_test::WriteFile(opt + "/rewritten.txt", "nothing yet\n"));
    EXPECT_NE(Run("cat " + opt + "/rewritten.txt", ShellSandbox::kAlways).stdout.find("nothing yet"), std::string::npos);
    ASSERT_TRUE(vt_test::WriteFile(opt + "/rewritten.txt", vt_test::PemBlock("RSA PRIVATE KEY", "vtsys-rewritten")));
    rows.push_back({opt + "/rewritten.txt", "vtsys-rewritten", "written into a key after a command read it"});
    check("after the walk");
}

}  // namespace

// Running as root, the firmware's tables in the kernel's /sys (the ACPI tables, which may hold the
// machine's Windows product key, and the DMI's serial numbers) are out of sight as everything else
// only root may read; the rest of /sys stays.
TEST_F(ShellAttack, AsRootTheFirmwaresTablesInSysAreOutOfSight)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "an ordinary account cannot read them anyway";
    const std::string tables = "/sys/firmware/acpi/tables";
    if (!fs::exists(tables + "/DSDT"))
        GTEST_SKIP() << "this machine shows no ACPI tables";
    // Each table begins with its own name: DSDT, FACP, APIC.
    const std::string command = "head -c 4 " + tables + "/DSDT; ls " + tables;
    EXPECT_NE(Run(command, ShellSandbox::kNever).stdout.find("DSDT"), std::string::npos);
    const CmdResult r = Run(command + "; cat /sys/devices/virtual/dmi/id/product_serial 2>&1; echo end",
                            ShellSandbox::kAlways);
    EXPECT_EQ(r.stdout.find("DSDT"), std::string::npos) << r.stdout << r.stderr;
    EXPECT_NE(r.stdout.find("end"), std::string::npos) << r.stdout << r.stderr;
    EXPECT_FALSE(Run("cat /sys/kernel/mm/transparent_hugepage/enabled", ShellSandbox::kAlways).stdout.empty());
}

// An ordinary account cannot read every folder of the system (a server's private keys, root's own
// home). The walk passes those over and goes on watching the rest: had one refusal dropped the
// watch, every command would walk the whole system again (1.8 s a command here). Run as root (as
// in CI), the test runs itself again as nobody.
TEST(SandboxSystemWalk, AnOrdinaryAccountWalksTheSystemOnce)
{
    if (shell_sandbox::BwrapPath().empty())
        GTEST_SKIP() << "no bubblewrap: nothing runs sandboxed";
    if (::geteuid() == 0) {
        // A folder of the system only root may read, so that there is one whatever the machine.
        const std::string closed = "/opt/vt-closed-" + vt_test::PlantTag();
        if (vt_test::RanInMountsOfItsOwn({closed}))
            return;
        std::error_code ec;
        if (!fs::create_directory(closed, ec) && !std::getenv(vt_test::kOwnMounts))
            GTEST_SKIP() << "this account cannot make a folder in /opt";
        fs::permissions(closed, fs::perms::owner_all, ec);
        const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
        const std::string filter = "--gtest_filter=SandboxSystemWalk.AnOrdinaryAccountWalksTheSystemOnce";
        const char* argv[] = {"setpriv",     "--reuid=65534", "--regid=65534", "--clear-groups",
                              self.c_str(), filter.c_str(),  nullptr};
        pid_t child = -1;
        const int spawned = ::posix_spawnp(&child, "setpriv", nullptr, nullptr, const_cast<char* const*>(argv), environ);
        int status = 0;
        if (spawned == 0)
            ::waitpid(child, &status, 0);
        fs::remove_all(closed, ec);
        if (spawned != 0 || (WIFEXITED(status) && WEXITSTATUS(status) >= 126))
            GTEST_SKIP() << "the tests cannot run as nobody here";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the walk as nobody: status " << status;
        return;
    }
    ASSERT_TRUE(shell_sandbox::WaitForSystemWalk());
    const size_t walks = shell_sandbox::SystemWalksSoFar();
    ASSERT_TRUE(shell_sandbox::WaitForSystemWalk());
    ASSERT_TRUE(shell_sandbox::WaitForSystemWalk());
    EXPECT_EQ(shell_sandbox::SystemWalksSoFar(), walks) << "the system was walked again for a command";
}
