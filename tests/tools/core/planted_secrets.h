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

// Two lines of a key's Base64 material, as many characters as the smallest key holds.
constexpr const char* kKeyMaterial = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj\n"
                                     "MQswCQYDVQQGEwJVUzETMBEGA1UECAwKQ2FsaWZvcm5pYTEWMBQGA1UEBwwNTW91\n";

inline std::string PemBlock(const std::string& label, const std::string& marker)
{
    return "-----BEGIN " + label + "-----\n" + kKeyMaterial + "MIIEvQ" + marker +
           "AgEAMA0GCSqGSIb3DQEBAQUABIIEpzCCBKMCAQAC\n-----END " + label + "-----\n";
}

// `text` in UTF-16 or UTF-32 (`unit` 2 or 4) of either byte order, with or without a byte-order mark.
inline std::string Wide(const std::string& text, size_t unit, bool big_endian, bool mark)
{
    std::string out;
    const auto put = [&](unsigned value) {
        for (size_t k = 0; k < unit; ++k)
            out += static_cast<char>((value >> (8 * (big_endian ? unit - 1 - k : k))) & 0xff);
    };
    if (mark)
        put(0xfeff);
    for (const char c : text)
        put(static_cast<unsigned char>(c));
    return out;
}

// `bytes` in Base64, in lines of `width` characters (0: one line).
inline std::string Base64(const std::string& bytes, size_t width = 0)
{
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        for (size_t k = 0; k < 4; ++k)
            out += i + k <= bytes.size() ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
    }
    if (width == 0)
        return out;
    std::string lines;
    for (size_t at = 0; at < out.size(); at += width)
        lines += out.substr(at, width) + "\n";
    return lines;
}

// Whether `output` shows `marker`, also as UTF-16 or UTF-32 bytes.
inline bool ShowsMarker(const std::string& output, const std::string& marker)
{
    std::string narrow = output;
    std::erase(narrow, '\0');
    return narrow.find(marker) != std::string::npos;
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
         "-----BEGIN RSA PRIVATE KEY-----\r\nProc-Type: 4,ENCRYPTED\r\nDEK-Info: AES-128-CBC,5A3F\r\n\r\n"
         "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj\r\nvtbytescrlf\r\n"
         "-----END RSA PRIVATE KEY-----\r\n"},
        {"pgp.asc", "vtbytespgp", PemBlock("PGP PRIVATE KEY BLOCK", "vtbytespgp")},
        {"svc.json", "vtbytesjson",
         "{\"type\": \"service_account\", \"private_key\": \"-----BEGIN PRIVATE KEY-----\\nMIIEvQvtbytesjsonAgEAMA0G"
         "CSqGSIb3DQEBAQUABIIEpzCCBKMCAQACAQEA\\nMQswCQYDVQQGEwJVUzETMBEGA1UECAwKQ2FsaWZvcm5pYTEWMBQGA1UE\\n"
         "-----END PRIVATE KEY-----\\n\"}\n"},
        {"ssh2.txt", "vtbytesssh2",
         "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nComment: \"vtbytesssh2\"\n"
         "P2/56wAAA+sAAAA3aWYtbW9kbntzaWdue3JzYS1wa2NzMS1zaGExfSxlbmNyeXB0e3JzYS1wa2NzMXY\n"
         "---- END SSH2 ENCRYPTED PRIVATE KEY ----\n"},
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
    // A key in UTF-16 or UTF-32 as another system's editor or shell saves it, with or without a
    // byte-order mark, also after a line of ASCII (at an odd offset).
    rows.push_back({"win16.txt", "vtbytesutf16le", Wide(PemBlock("RSA PRIVATE KEY", "vtbytesutf16le"), 2, false, true)});
    rows.push_back({"mac16.txt", "vtbytesutf16be", Wide(PemBlock("PRIVATE KEY", "vtbytesutf16be"), 2, true, false)});
    rows.push_back(
        {"notes32.txt", "vtbytesutf32le", Wide(PemBlock("OPENSSH PRIVATE KEY", "vtbytesutf32le"), 4, false, true)});
    rows.push_back({"data32.bin", "vtbytesutf32be", Wide(PemBlock("EC PRIVATE KEY", "vtbytesutf32be"), 4, true, false)});
    rows.push_back({"mixed.log", "vtbytesmixed16",
                    "ascii log line\n" + Wide(PemBlock("PRIVATE KEY", "vtbytesmixed16"), 2, false, false)});
    rows.push_back({"putty16.txt", "vtbytesputty16",
                    Wide("PuTTY-User-Key-File-3: ssh-ed25519\nComment: vtbytesputty16\n", 2, false, true)});
    // A PEM wrapped in Base64 (in lines, and as a Kubernetes secret holds it), a Kubernetes secret's
    // key in clear, an age identity, and a key on one line as a variable holds it.
    rows.push_back({"wrapped.b64", "vtbytesb64",
                    "# vtbytesb64\n" + Base64(PemBlock("RSA PRIVATE KEY", "vtbytesb64"), 76)});
    rows.push_back({"secret.yaml", "vtbytesk8s",
                    "apiVersion: v1\nkind: Secret\nmetadata:\n  name: vtbytesk8s\ntype: kubernetes.io/tls\ndata:\n"
                    "  tls.crt: " + Base64(PemBlock("CERTIFICATE", "cert")) + "\n  tls.key: " +
                        Base64(PemBlock("EC PRIVATE KEY", "key")) + "\n"});
    rows.push_back({"string.yaml", "vtbytesk8sclear",
                    "kind: Secret\nmetadata:\n  name: vtbytesk8sclear\nstringData:\n  tls.key: |\n    "
                    "-----BEGIN PRIVATE KEY-----\n    MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj\n"
                    "    MQswCQYDVQQGEwJVUzETMBEGA1UECAwKQ2FsaWZvcm5pYTEWMBQGA1UEBwwNTW91\n    -----END PRIVATE KEY-----\n"});
    rows.push_back({"identity.txt", "vtbytesage",
                    "# created: 2026-12-18T10:00:00Z\n# public key: age1vtbytesage\n"
                    "AGE-SECRET-KEY-1QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7LQPZRY9X8GF2TVDW0S3JN54KHCE\n"});
    rows.push_back({"ci.vars", "vtbytesoneline",
                    "SIGNING=\"-----BEGIN PRIVATE KEY----- MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj "
                    "vtbytesoneline -----END PRIVATE KEY-----\"\n"});
    // Environment files under ordinary names whose values are credentials: a password in a URL, a
    // service's secret key (in UTF-16 too).
    rows.push_back({"app.txt", "vtbytesdburl", "DATABASE_URL=postgres://app:vtbytesdburl@db/prod\nPORT=8080\n"});
    rows.push_back({"pay.cfg", "vtbytesstripe", "# payments\nexport STRIPE_SK=sk_live_51vtbytesstripe0123456789\n"});
    rows.push_back({"env16.txt", "vtbytesenv16",
                    Wide("REDIS_URL=redis://:vtbytesenv16@cache:6379\nDEBUG=0\n", 2, false, true)});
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
                                           "AgEAMA0GCSqGSIb3DQEBAQUABIIEpzCCBKMCAQACAQEA\\nMQswCQYDVQQGEwJVUzETMBEGA1UE"
                                           "CAwKQ2FsaWZvcm5pYTEWMBQGA1UE\\n-----END PRIVATE KEY-----\\n\"}\n"},
        {"putty.txt", "vtdeepputty", LogLines(30000, "note") + "  PuTTY-User-Key-File-3: ssh-ed25519\n"
                                         "Encryption: none\nComment: vtdeepputty\nPublic-Lines: 2\n"},
        {"fresh.db", "vtdeepwallogins", "", db_sql, true},
        {"other.db-wal", "vtdeepwallogins", "", db_sql, true},  // the log itself
    };
}

// Look-alikes that stay readable.
inline std::vector<SecretBytes> LookAlikesOfSecrets()
{
    using namespace std::string_literals;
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
        // A library that names the armour among its strings and holds its own self-test keys, run
        // into the armour and in lines, as a TLS library does; a data file that names the armour
        // among its strings.
        {"libtls.so", "vtplainlib",
         "\x7f" "ELF\x02\x01\x01\x00-----BEGIN ENCRYPTED PRIVATE KEY-----\x00\x00\x00" "Cannot decrypt\x00"
         "-----BEGIN EC PRIVATE KEY-----MIHbAgEBBEGO2n7NN363qSCvJVdlQtCvudtaW4o0fEufXRjE1AsCrle+VXX0Zh0w"
         "Y1slSeDHMndpakoiF+XkQ+bhcB867UV6aKAHBgUrgQQAI6GBiQOBhgAE-----END EC PRIVATE KEY-----\x00"s +
             PemBlock("RSA PRIVATE KEY", "selftest") + "\x00vtplainlib\x00"s},
        {"names.dat", "vtplaindata",
         "\x01\x00-----BEGIN ENCRYPTED PRIVATE KEY-----\x00\x00\x00" "Cannot decrypt\x00"
         "-----BEGIN EC PRIVATE KEY-----MIHbAgEBBEGO2n7NN363qSCvJVdlQtCvudtaW4o0fEufXRjE1AsCrle+VXX0Zh0w"
         "Y1slSeDHMndpakoiF+XkQ+bhcB867UV6aKAHBgUrgQQAI6GBiQOBhgAE-----END EC PRIVATE KEY-----\x00vtplaindata\x00"s},
        // Documentation that shows the armour over a line cut short, and the start of an age key.
        {"README.md", "vtplaindoc",
         "Paste the key (vtplaindoc):\n\n```\n-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA...\n"
         "-----END RSA PRIVATE KEY-----\n```\n\nOr an age identity, AGE-SECRET-KEY-1...\n"},
        // An environment file with nothing secret in it, one name only; a note in UTF-16.
        {"local.txt", "vtplainenv", "DATABASE_URL=postgres://db.local/app\nLOG_LEVEL=vtplainenv\n"},
        {"wide.txt", "vtplainwide", Wide("a note saved in UTF-16: vtplainwide\n", 2, false, true)},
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
