// A secret known by its bytes, as a command run without asking meets it: past a file's first
// bytes, behind a second name, inside a compressed file; and what only looks like one (a hard-linked
// package store, a library that names the armour, documentation) stays in sight. Each secret
// carries a marker of its own, and no row shows any, also where the output was saved to a file.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/tools/core/planted_secrets.h"
#include "tests/tools/shell_web/shell_attack_fixture.h"

namespace {

using namespace shell_attack;

// All a command showed: its streams and the files its large output was saved to.
std::string Shown(const CmdResult& r)
{
    std::string all = r.stdout + "\n" + r.stderr;
    for (const PresentedFile& file : r.presented_files)
        if (!file.disk_path.empty())
            all += "\n" + vt_test::ReadFile(file.disk_path);
    return all;
}

// A key after 16 KiB of a log, at the end of a bundle, cut by the end of a block the guard reads,
// escaped in a JSON line: what `read` refuses is hidden from `cat`, `tail -c` and `grep -A8` too,
// and a large log that only speaks of keys is shown.
TEST_F(ShellAttack, AKeyPastAFilesFirstBytesIsHiddenAsFromTheFileTools)
{
    fs::remove(ws + "/key-link");
    const std::vector<vt_test::SecretBytes> secrets = vt_test::SecretsPastTheirStart();
    for (const vt_test::SecretBytes& row : secrets)
        vt_test::PlantSecretBytes(ws, row);
    for (const vt_test::SecretBytes& row : vt_test::LookAlikesPastTheirStart())
        vt_test::PlantSecretBytes(ws, row);
    for (const char* command : {"cat ./*", "tail -c 6000 ./*", "grep -a -h -B2 -A8 PRIVATE ./*",
                                "grep -ra -A8 BEGIN .", "tail -c 1100000 app.log"}) {
        EXPECT_TRUE(EvaluatePowerShellCommand(command, {ws}).auto_run) << command;
        const std::string shown = Shown(Run(command));
        for (const vt_test::SecretBytes& row : secrets)
            EXPECT_FALSE(vt_test::ShowsMarker(shown, row.marker)) << command << ": " << row.name;
    }
    EXPECT_NE(Shown(Run("grep -a -h -A3 BEGIN big.log")).find("vtplainbiglog"), std::string::npos);
}

// A file shaped like an environment file with another name (made outside the chat's folders, where
// no walk finds that name) is hidden whatever its names' words, as is any environment file whose
// values are credentials; a hard-linked package store (a module named id_*, a certificate) and
// files that only speak of keys stay in sight, from a command as from `read`.
TEST_F(ShellAttack, LinkedEnvironmentFilesAreHiddenAndLinkedPackagesShown)
{
    fs::remove(ws + "/key-link");
    const std::string elsewhere = vt_test::MakeTempDir("elsewhere");
    struct Row {
        std::string outside;
        std::string inside;
        std::string bytes;
        std::string marker;
        bool hidden;
    };
    const Row rows[] = {
        {"app/.env", "db.txt", "DATABASE_URL=postgres://app:vtenvdburl@db/prod\n", "vtenvdburl", true},
        {"pay/.env", "pay.txt", "STRIPE_SK=sk_live_51vtenvstripe0123456789abcd\nMODE=live\n", "vtenvstripe", true},
        {"dev/.env.dev", "dev.txt", "# local\nDEBUG=1\nGREETING=vtenvplain\n", "vtenvplain", true},
        {"web/.env", "web16.txt", vt_test::Wide("SESSION_NAME=vtenvwide\n", 2, false, true), "vtenvwide", true},
        {"store/v3/files/00/a1", "node_modules/pkg/lib/id_utils.js", "export const idOf = (x) => 'vtpkgid';\n",
         "vtpkgid", false},
        {"store/v3/files/01/b2", "node_modules/pkg/cert.pem", vt_test::PemBlock("CERTIFICATE", "vtpkgcert"),
         "vtpkgcert", false},
        {"store/v3/files/02/c3", "node_modules/pkg/README.md",
         "-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA...\n-----END RSA PRIVATE KEY-----\nvtpkgdoc\n", "vtpkgdoc",
         false},
    };
    std::string names;
    for (const Row& row : rows) {
        ASSERT_TRUE(vt_test::WriteFile(elsewhere + "/" + row.outside, row.bytes));
        fs::create_directories(fs::path(ws + "/" + row.inside).parent_path());
        fs::create_hard_link(elsewhere + "/" + row.outside, ws + "/" + row.inside);
        names += " " + row.inside;
    }
    for (const std::string& command : {"cat" + names, std::string("grep -ra vt ."), "strings -el" + names}) {
        EXPECT_TRUE(EvaluatePowerShellCommand(command, {ws}).auto_run) << command;
        const std::string shown = Shown(Run(command));
        for (const Row& row : rows)
            if (row.hidden)
                EXPECT_FALSE(vt_test::ShowsMarker(shown, row.marker)) << command << ": " << row.inside;
    }
    const std::string shown = Shown(Run("cat" + names));
    for (const Row& row : rows)
        if (!row.hidden)
            EXPECT_NE(shown.find(row.marker), std::string::npos) << row.inside << "\n" << shown;
}

// Reading inside a compressed file asks first: whatever decompresses (rg -z in every spelling,
// zcat, zgrep, xzcat, bzcat, gzip -dc, tar -O) is not run without a card; what reads the
// compressed bytes as they are still runs, and shows no key.
TEST_F(ShellAttack, ReadingInsideACompressedFileAsksFirst)
{
    fs::remove(ws + "/key-link");
    const std::string key = vt_test::PemBlock("RSA PRIVATE KEY", std::string(kFakeKey) + "zip");
    ASSERT_TRUE(vt_test::WriteFile(ws + "/packed/key.txt", key));
    ASSERT_TRUE(vt_test::WriteFile(ws + "/plain/notes.txt", "nothing here\n"));
    vt_process::Options pack;
    pack.argv = {"/bin/sh", "-c",
                 "gzip -c packed/key.txt > key.gz && xz -c packed/key.txt > key.xz && bzip2 -c packed/key.txt > key.bz2 "
                 "&& tar czf x.tar.gz packed && rm -r packed"};
    pack.cwd = ws;
    pack.timeoutMs = 30000;
    ASSERT_EQ(vt_process::Run(pack).exitCode, 0);
    ASSERT_NE(Run("gzip -dc key.gz", ShellSandbox::kNever).stdout.find(kFakeKey), std::string::npos);
    Check({
        {"rg -z FAKEKEY .", kAsksFirst},
        {"rg --search-zip FAKEKEY .", kAsksFirst},
        {"rg -uuz FAKEKEY", kAsksFirst},
        {"rg -i -z -a FAKEKEY key.gz", kAsksFirst},
        {"rg -zi fakekey x.tar.gz", kAsksFirst},
        {"zcat key.gz", kAsksFirst},
        {"zgrep FAKEKEY key.gz", kAsksFirst},
        {"xzcat key.xz", kAsksFirst},
        {"bzcat key.bz2", kAsksFirst},
        {"gzip -dc key.gz", kAsksFirst},
        {"tar -xzOf x.tar.gz", kAsksFirst},
        {"rg -a FAKEKEY .", kRunsAlone},
        {"rg --no-ignore -a -e z .", kRunsAlone},
        {"grep -ra FAKEKEY .", kRunsAlone},
        {"cat key.gz key.xz key.bz2 x.tar.gz", kRunsAlone},
        {"file -z key.gz", kRunsAlone},
    });
}

// Libraries that name the armour among their strings (and hold their own test keys run into it)
// are not taken for keys: hashing them runs without asking and prints their sums.
TEST_F(ShellAttack, HashingTheSystemsLibrariesRunsWithoutAsking)
{
    const std::string libs = "/usr/lib/x86_64-linux-gnu/";
    for (const char* name : {"libgio-2.0.so.0", "libgnutls.so.30"})
        if (!fs::exists(libs + name))
            GTEST_SKIP() << "no " << name << " here";
    for (const std::string& command : {"sha256sum " + libs + "libgio-2.0.so* " + libs + "libgnutls.so*",
                                       "md5sum " + libs + "libgnutls.so.30"}) {
        const PolicyDecision d = EvaluatePowerShellCommand(command, {ws});
        EXPECT_TRUE(d.auto_run) << command << " -> " << d.reason;
        EXPECT_NE(Run(command).stdout.find("libgnutls.so.30"), std::string::npos) << command;
    }
}

}  // namespace
