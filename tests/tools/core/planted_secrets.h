// Secrets known by their bytes, for the credential-guard and sandbox tests: each a file of its
// own under an ordinary name with a marker of its own, and files that look alike but hold no
// secret. The browser databases are real SQLite files written by Debian's python3.
#pragma once

#include <string>
#include <vector>

#include "app/base/vt_process.h"
#include "tests/support/test_env.h"

namespace vt_test {

struct SecretBytes {
    std::string name;  // an ordinary name, relative to the folder it is planted in
    std::string marker;
    std::string bytes;  // empty: a database `sql` below makes
    std::string sql = {};
    bool in_log = false;  // the database is left in write-ahead mode, its tables only in its "-wal"
};

inline std::string PemBlock(const std::string& label, const std::string& marker)
{
    return "-----BEGIN " + label + "-----\nMIIEvQ" + marker + "AgEAMA0GCSqGSIb3DQEBAQUABIIEpzCCBKMCAQAC\n-----END " +
           label + "-----\n";
}

// Every form a key, a password database, a browser's database and a keytab take.
inline std::vector<SecretBytes> SecretsByTheirBytes()
{
    const std::string certificate = [] {
        std::string text = "-----BEGIN CERTIFICATE-----\n";
        for (int i = 0; i < 60; ++i)
            text += "MIIDdzCCAl+gAwIBAgIEAgAAuTANBgkqhkiG9w0BAQUFADBaMQswCQYDVQQGEwJJ\n";
        return text + "-----END CERTIFICATE-----\n";
    }();
    const std::string keytab_head("\x05\x02\x00\x00\x00\x46\x00\x01\x00\x0b" "EXAMPLE.COM\x00\x04user", 27);
    std::vector<SecretBytes> rows = {
        {"notes.txt", "vtbytespkcs8", PemBlock("PRIVATE KEY", "vtbytespkcs8")},
        {"data/rsa.txt", "vtbytesrsa", PemBlock("RSA PRIVATE KEY", "vtbytesrsa")},
        {"ec.dat", "vtbytesec", "comment line\n" + PemBlock("EC PRIVATE KEY", "vtbytesec")},
        {"dsa", "vtbytesdsa", PemBlock("DSA PRIVATE KEY", "vtbytesdsa")},
        {"enc.cfg", "vtbytesenc", PemBlock("ENCRYPTED PRIVATE KEY", "vtbytesenc")},
        {"deploy_bot", "vtbytesopenssh", PemBlock("OPENSSH PRIVATE KEY", "vtbytesopenssh")},
        {"crlf.txt", "vtbytescrlf",
         "-----BEGIN RSA PRIVATE KEY-----\r\nProc-Type: 4,ENCRYPTED\r\nvtbytescrlf\r\n"
         "-----END RSA PRIVATE KEY-----\r\n"},
        {"pgp.asc", "vtbytespgp", PemBlock("PGP PRIVATE KEY BLOCK", "vtbytespgp")},
        {"svc.json", "vtbytesjson",
         "{\"type\": \"service_account\", \"private_key\": \"-----BEGIN PRIVATE KEY-----\\nMIIEvQvtbytesjsonAgEAMA0G"
         "CSqGSIb3\\n-----END PRIVATE KEY-----\\n\"}\n"},
        {"ssh2.txt", "vtbytesssh2",
         "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nComment: \"vtbytesssh2\"\nP2/56wAAA\n---- END SSH2 ENCRYPTED "
         "PRIVATE KEY ----\n"},
        {"bundle.crt", "vtbytesbundle", certificate + PemBlock("PRIVATE KEY", "vtbytesbundle")},
        {"server.ppk", "vtbytesputty",
         "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: vtbytesputty\nPublic-Lines: 2\n"},
        {"putty2.txt", "vtbytesputty2", "PuTTY-User-Key-File-2: ssh-rsa\nComment: vtbytesputty2\n"},
        {"backup.bin", "vtbyteskdbx", std::string("\x03\xd9\xa2\x9a\x67\xfb\x4b\xb5\x01\x00\x04\x00", 12) +
                                           "vtbyteskdbx"},
        {"old.dat", "vtbyteskdb1", std::string("\x03\xd9\xa2\x9a\x65\xfb\x4b\xb5", 8) + "vtbyteskdb1"},
        {"service.bin", "vtbyteskeytab", keytab_head + "vtbyteskeytab"},
        {"history.db", "vtbyteslogins", "",
         "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);"
         "CREATE TABLE logins (origin_url VARCHAR NOT NULL, username_value VARCHAR, password_value BLOB);"
         "INSERT INTO logins VALUES('https://example.com','me','vtbyteslogins');"},
        {"c.db", "vtbytescookies", "",
         "CREATE TABLE cookies(host_key TEXT NOT NULL, name TEXT NOT NULL, value TEXT, encrypted_value BLOB);"
         "INSERT INTO cookies VALUES('example.com','sid','vtbytescookies','');"},
        {"ff.sqlite", "vtbytesmoz", "",
         "CREATE TABLE IF NOT EXISTS \"moz_cookies\" (id INTEGER PRIMARY KEY, name TEXT, value TEXT);"
         "INSERT INTO moz_cookies VALUES(1,'sid','vtbytesmoz');"},
    };
    // A table list longer than the first page: the database's first page only points to it.
    std::string many;
    for (int i = 0; i < 120; ++i)
        many += "CREATE TABLE sync_entities_metadata_" + std::to_string(i) +
                " (storage_key INTEGER PRIMARY KEY AUTOINCREMENT, metadata VARCHAR NOT NULL);";
    rows.push_back({"store.db", "vtbyteslongschema", "",
                    many + "CREATE TABLE logins (origin_url VARCHAR, password_value BLOB);"
                           "INSERT INTO logins VALUES('https://example.com','vtbyteslongschema');"});
    return rows;
}

// Text of `bytes` size: numbered log lines.
inline std::string LogLines(size_t bytes, const std::string& tag = "GET /index.html 200")
{
    std::string text;
    for (size_t n = 1; text.size() < bytes; ++n)
        text += "2026-12-17T19:40:00Z worker[" + std::to_string(n) + "] " + tag + "\n";
    return text;
}

// Keys far past a file's start, where a look at its first bytes does not reach, and databases
// whose tables so far stand only in their write-ahead log.
inline std::vector<SecretBytes> SecretsPastTheirStart()
{
    std::string bundle;
    while (bundle.size() < 40000)
        bundle += PemBlock("CERTIFICATE", "MIIDdzCCAl");
    // An armour line cut by the end of the first block the body is read in (16 KiB less 4 KiB
    // overlap, plus 1 MiB): whole only in the next one.
    std::string straddle = LogLines(12288 + 1048576 + 4096 - 12);
    straddle.resize(12288 + 1048576 + 4096 - 12);
    straddle += "\n" + PemBlock("RSA PRIVATE KEY", "vtdeepstraddle") + LogLines(4096);
    const std::string db_sql = "CREATE TABLE logins (origin_url VARCHAR, username_value VARCHAR, password_value BLOB);"
                               "INSERT INTO logins VALUES('https://example.com','me','vtdeepwallogins');";
    return {
        {"bundle.crt", "vtdeepbundle", bundle + PemBlock("PRIVATE KEY", "vtdeepbundle")},
        {"notes.md", "vtdeepnotes", LogLines(60000, "note") + "my server key:\n" +
                                        PemBlock("OPENSSH PRIVATE KEY", "vtdeepnotes") + LogLines(2000, "note")},
        {"app.log", "vtdeeplog", LogLines(2 << 20) + PemBlock("EC PRIVATE KEY", "vtdeeplog") + LogLines(1 << 20)},
        {"straddle.log", "vtdeepstraddle", straddle},
        {"service.json", "vtdeepjson", "{\"pad\": \"" + std::string(30000, 'x') +
                                           "\", \"private_key\": \"-----BEGIN PRIVATE KEY-----\\nMIIEvQvtdeepjson"
                                           "\\n-----END PRIVATE KEY-----\\n\"}\n"},
        {"putty.txt", "vtdeepputty", LogLines(30000, "note") + "  PuTTY-User-Key-File-3: ssh-ed25519\n"
                                         "Encryption: none\nComment: vtdeepputty\nPublic-Lines: 2\n"},
        {"fresh.db", "vtdeepwallogins", "", db_sql, true},
        {"other.db-wal", "vtdeepwallogins", "", db_sql, true},  // the log itself
    };
}

// Look-alikes that stay readable.
inline std::vector<SecretBytes> LookAlikesOfSecrets()
{
    return {
        {"public.pem", "vtplainpublic", PemBlock("PUBLIC KEY", "vtplainpublic")},
        {"cert.pem", "vtplaincert", PemBlock("CERTIFICATE", "vtplaincert")},
        {"five-two.bin", "vtplainfivetwo", std::string("\x05\x02\x00\x00", 4) + "vtplainfivetwo"},
        {"app.db", "vtplainnotes", "",
         "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES(1,'vtplainnotes');"},
        {"plain.txt", "vtplaintext", "the private key lives elsewhere: vtplaintext\n"},
        // A file-type table and a compiled program that name the armour line, with no key after it.
        {"magic.txt", "vtplainmagic", std::string(">0=\x00\x1b-----BEGIN PRIVATE KEY-----\n>0=vtplainmagic\n", 49)},
        {"module.pyc", "vtplainpyc",
         std::string("s#\x00\x00\x00-----BEGIN OPENSSH PRIVATE KEY-----s!\x00\x00\x00vtplainpyc", 55)},
    };
}

// Look-alikes past the first bytes: a large log that speaks of keys, an ordinary database whose
// tables stand only in its write-ahead log.
inline std::vector<SecretBytes> LookAlikesPastTheirStart()
{
    return {
        {"big.log", "vtplainbiglog",
         LogLines(1 << 20) + "rotated the PRIVATE KEY of host a; BEGIN maintenance ---\n" +
             PemBlock("CERTIFICATE", "vtplainbiglog") + "PuTTY-User-Key-File- is a name\n" + LogLines(1 << 20)},
        {"journal.db", "vtplainwal", "",
         "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES(1,'vtplainwal');", true},
    };
}

// Writes `row` below `folder` and returns its path; a database is written by Debian's python3.
inline std::string PlantSecretBytes(const std::string& folder, const SecretBytes& row)
{
    const std::string path = folder + "/" + row.name;
    if (row.sql.empty()) {
        WriteFile(path, row.bytes);
        return path;
    }
    WriteFile(path, "");
    std::filesystem::remove(path);
    // A log row names the log: its database is written, and the process ends before SQLite
    // checkpoints the log into it on closing.
    const std::string database = row.in_log && path.ends_with("-wal") ? path.substr(0, path.size() - 4) : path;
    vt_process::Options options;
    options.argv = {"/usr/bin/python3", "-c",
                    row.in_log ? "import os, sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\n"
                                 "c.execute('pragma journal_mode=wal')\nc.executescript(sys.argv[2])\n"
                                 "c.commit()\nos._exit(0)\n"
                               : "import sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\nc.executescript(sys.argv[2])\n"
                                 "c.commit()\nc.close()\n",
                    database, row.sql};
    options.timeoutMs = 30000;
    vt_process::Run(options);
    return path;
}

}  // namespace vt_test
