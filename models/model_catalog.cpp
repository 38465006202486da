// Catalogue validation, the version gate and the catalogue loader.
#include "models/model_catalog.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <wx/log.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base/atomic_file.h"
#include "app/base/ascii_case.h"
#include "app/base/byte_format.h"
#include "server/server_manager.h"

namespace vt_model_catalog {

// Turns a JSON catalogue of downloadable models into checked entries for the running app version,
// and falls back to the built-in list when the cached document yields none. LoadModelCatalog gets
// the text from ReadCatalogFile and hands it to Parse, which sends the elements through CheckEntry
// and the small text, name and size checks. A bad entry is skipped with a reason, while a broken
// outline rejects the whole document. The app version is shared through one mutex-guarded string;
// until SetAppVersion has stored it, entries that name a minimum version are withheld.
std::string& VersionSlot()
{
    static std::string version;
    return version;
}

std::mutex& VersionMutex()
{
    // Built on first use, so a call made while other static objects are still being set up finds a
    // ready mutex.
    static std::mutex mutex;
    return mutex;
}

void SetAppVersion(const std::string& version)
{
    std::lock_guard<std::mutex> lock(VersionMutex());
    VersionSlot() = version;
}

std::string GetAppVersion()
{
    // The returned copy is made while the lock is held, so a reader cannot see a half-written
    // string.
    std::lock_guard<std::mutex> lock(VersionMutex());
    return VersionSlot();
}

const std::vector<std::string>& AllowedAuthors()
{
    static const std::vector<std::string> authors{"harlowen", "ggml-org", "unsloth"};
    return authors;
}

bool IsCleanText(const std::string& text, size_t maximum)
{
    // The limit counts bytes, not characters, so an accented letter in UTF-8 uses up two.
    if (text.empty() || text.size() > maximum)
        return false;
    // Read as unsigned so that UTF-8 bytes from 128 up pass; as signed chars they could be
    // negative and fall under the test for control characters.
    for (unsigned char c : text)
        if (c < 32 || c == 127)
            return false;
    return true;
}

bool IsAllowedAuthor(const std::string& text)
{
    for (const auto& author : AllowedAuthors())
        if (text == author)
            return true;
    return false;
}

bool IsSafeName(const std::string& text)
{
    // A leading dot would make a hidden file, and a leading hyphen looks like a command-line
    // option.
    if (text.empty() || text.size() > 200 || text[0] == '-' || text[0] == '.')
        return false;
    if (text.find("..") != std::string::npos)
        return false;
    for (char c : text) {
        // Slash, backslash, space and non-ASCII bytes all fall outside this set, so an accepted
        // name is a single path component. The ranges are spelled out and do not depend on the
        // locale.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

bool IsGgufName(const std::string& text)
{
    // IsSafeName runs first and the length test guards the substr. The shortest accepted form is
    // one character plus the ending, such as "a.gguf", and the ending may be in any letter case.
    return IsSafeName(text) && text.size() >= 6 && Lower(text.substr(text.size() - 5)) == ".gguf";
}

std::string Lower(const std::string& text) { return vt_ascii::Lower(text); }

bool LooksLikeVersion(const std::string& text)
{
    if (text.empty() || text.size() > 32)
        return false;
    bool digit = false;
    for (char c : text) {
        const bool isDigit = c >= '0' && c <= '9';
        digit = digit || isDigit;
        if (!(isDigit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+'))
            return false;
    }
    // At least one digit is needed: "v1.2" passes and "beta" does not.
    return digit;
}

std::vector<int64_t> VersionParts(const std::string& text)
{
    std::string core = text;
    // One leading v is dropped, then everything from the first plus or hyphen. "v1.4.2-beta"
    // becomes "1.4.2" and gives 1, 4, 2, so a pre-release compares equal to its release.
    if (!core.empty() && (core[0] == 'v' || core[0] == 'V'))
        core.erase(0, 1);
    core = core.substr(0, core.find_first_of("+-"));
    std::vector<int64_t> parts;
    std::string digits;
    // Ends the current part. With no digits collected it adds 0, so "1..2" gives 1, 0, 2 and an
    // empty text gives a single 0.
    auto close = [&] {
        int64_t value = 0;
        for (char d : digits)
            value = value * 10 + (d - '0');
        parts.push_back(value);
        digits.clear();
    };
    for (char c : core) {
        if (c == '.')
            close();
        else if (c >= '0' && c <= '9' && digits.size() <= 8)
            digits.push_back(c);
    }
    // The last part has no dot after it and has to be closed by hand.
    close();
    return parts;
}

int CompareVersions(const std::string& a, const std::string& b)
{
    const auto pa = VersionParts(a);
    const auto pb = VersionParts(b);
    // Parts are compared as numbers, so 1.10 is newer than 1.9. Missing parts count as 0, which
    // makes "1.2" and "1.2.0" equal.
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const int64_t x = i < pa.size() ? pa[i] : 0;
        const int64_t y = i < pb.size() ? pb[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::string FormatSize(int64_t bytes)
{
    // A negative count would become a huge value in the unsigned cast, so it is shown as 0.
    return VtHumanBytes(static_cast<uint64_t>(std::max<int64_t>(bytes, 0)), kDiskByteStyle);
}

bool SameList(const std::vector<DownloadableModel>& a, const std::vector<DownloadableModel>& b)
{
    if (a.size() != b.size())
        return false;
    // Compared position by position: the same entries in another order make a different list.
    for (size_t i = 0; i < a.size(); ++i) {
        const auto& x = a[i];
        const auto& y = b[i];
        if (x.name != y.name || x.tag != y.tag || x.description != y.description || x.author != y.author ||
            x.repo != y.repo || x.file != y.file || x.sizeText != y.sizeText || x.mmproj != y.mmproj ||
            x.mmprojSizeText != y.mmprojSizeText || x.sizeBytes != y.sizeBytes ||
            x.mmprojSizeBytes != y.mmprojSizeBytes || x.starter != y.starter)
            return false;
    }
    return true;
}

namespace detail {

bool GetString(const Poco::JSON::Object& object, const std::string& key, std::string& out, bool required)
{
    // Poco reports a missing key and an explicit null alike here. For an optional key that is a
    // success with the output left as it was, so callers start with an empty one.
    if (object.isNull(key))
        return !required;
    const Poco::Dynamic::Var value = object.get(key);
    if (!value.isString())
        return false;
    out = value.extract<std::string>();
    return true;
}

bool GetBytes(const Poco::JSON::Object& object, const std::string& key, int64_t& out, bool required)
{
    if (object.isNull(key))
        return !required;
    const Poco::Dynamic::Var value = object.get(key);
    // A quoted number and a boolean are refused before anything could convert them.
    if (value.isString() || value.isBoolean() || !value.isNumeric())
        return false;
    try {
        if (value.isInteger()) {
            out = value.convert<Poco::Int64>();  // throws for an unsigned value past the signed range
        } else {
            const double d = value.convert<double>();
            // The range is tested on the double: a cast of a value outside the signed range would
            // be undefined.
            if (!std::isfinite(d) || d != std::floor(d) || d < 1.0 || d > static_cast<double>(kMaxSizeBytes))
                return false;
            out = static_cast<int64_t>(d);
        }
    } catch (const Poco::Exception&) {
        return false;
    }
    // The integer branch is range-checked only here, after the output was set, so callers must not
    // use it when the result is false.
    return out >= 1 && out <= kMaxSizeBytes;
}

}  // namespace detail

namespace {

// One element of "models"; returns the reason when it is skipped (empty when taken or withheld).
std::string CheckEntry(const Poco::JSON::Object& o, const std::string& number, const std::string& appVersion,
                       std::set<std::string>& acceptedFiles, ParseResult& result)
{
    // Filled locally and added to the result only after the last check, so a rejected entry leaves
    // nothing behind.
    DownloadableModel m;
    std::string label = "entry " + number;
    if (!detail::GetString(o, "name", m.name, true) || !IsCleanText(m.name, 60))
        return label + ": bad \"name\"";
    // The name joins the label only once it has passed, so a reason never repeats a rejected name.
    label += " (" + m.name + ")";
    if (!detail::GetString(o, "tag", m.tag, true) || !IsCleanText(m.tag, 40))
        return label + ": bad \"tag\"";
    if (!detail::GetString(o, "description", m.description, true) || !IsCleanText(m.description, 200))
        return label + ": bad \"description\"";
    if (!detail::GetString(o, "author", m.author, true) || !IsAllowedAuthor(m.author))
        return label + ": \"author\" is not on the app's allowed list";
    if (!detail::GetString(o, "repo", m.repo, true) || !IsSafeName(m.repo))
        return label + ": bad \"repo\"";
    if (!detail::GetString(o, "file", m.file, true) || !IsGgufName(m.file))
        return label + ": \"file\" must be a plain .gguf name";
    if (!detail::GetBytes(o, "sizeBytes", m.sizeBytes, true))
        return label + ": bad \"sizeBytes\"";
    if (!detail::GetString(o, "mmproj", m.mmproj, false))
        return label + ": bad \"mmproj\"";
    // An absent, null or empty "mmproj" means no projector. The name must differ from the model's
    // even when letter case is ignored, as both would clash on a file system that does not tell
    // case apart.
    if (!m.mmproj.empty()) {
        if (!IsGgufName(m.mmproj) || Lower(m.mmproj) == Lower(m.file))
            return label + ": \"mmproj\" must be a different plain .gguf name";
        if (!detail::GetBytes(o, "mmprojSizeBytes", m.mmprojSizeBytes, true))
            return label + ": \"mmproj\" needs a valid \"mmprojSizeBytes\"";
    } else if (o.has("mmprojSizeBytes")) {
        return label + ": \"mmprojSizeBytes\" without \"mmproj\"";
    }
    bool starterWish = false;
    // Unlike the optional texts, a null here is an error; leaving the key out means false.
    if (o.has("starter")) {
        const Poco::Dynamic::Var starter = o.get("starter");
        if (starter.isEmpty() || !starter.isBoolean())
            return label + ": \"starter\" must be true or false";
        starterWish = starter.extract<bool>();
    }
    std::string minVersion;
    if (!detail::GetString(o, "minAppVersion", minVersion, false) ||
        (!minVersion.empty() && !LooksLikeVersion(minVersion)))
        return label + ": bad \"minAppVersion\"";
    // Checked before the version gate, and withheld entries are not recorded. A file can therefore
    // be listed first with a high minimum version and again with a lower one, and an older app
    // takes the second.
    if (acceptedFiles.count(Lower(m.file)))
        return label + ": duplicate \"file\"";
    // An unknown app version counts as too old. The entry is counted, not reported as skipped, and
    // the empty reason tells Parse that nothing was wrong with it.
    if (!minVersion.empty() && (appVersion.empty() || CompareVersions(appVersion, minVersion) < 0)) {
        ++result.needNewerApp;
        return {};
    }
    acceptedFiles.insert(Lower(m.file));
    m.sizeText = FormatSize(m.sizeBytes);
    if (!m.mmproj.empty())
        m.mmprojSizeText = FormatSize(m.mmprojSizeBytes);
    bool starterTaken = false;
    for (const auto& earlier : result.models)
        starterTaken = starterTaken || earlier.starter;
    // Only the first accepted entry that asks to be the starter gets the mark. Later ones stay in
    // the list without it.
    m.starter = starterWish && !starterTaken;
    result.models.push_back(std::move(m));
    return {};
}

ParseResult Fail(const std::string& error)
{
    ParseResult result;
    result.error = error;
    return result;
}

}  // namespace

ParseResult Parse(const std::string& text, const std::string& appVersion)
{
    if (text.empty())
        return Fail("empty document");
    // Tested before parsing, so an oversized text costs no parsing work.
    if (text.size() > kMaxDocumentBytes)
        return Fail("document too large");
    Poco::Dynamic::Var root;
    try {
        Poco::JSON::Parser parser;
        root = parser.parse(text);
    } catch (const Poco::Exception& e) {
        return Fail("not valid JSON: " + e.displayText());
    } catch (const std::exception& e) {
        return Fail(std::string("not valid JSON: ") + e.what());
    }
    ParseResult result;
    try {
        if (root.type() != typeid(Poco::JSON::Object::Ptr))
            return Fail("top level is not an object");
        const Poco::JSON::Object::Ptr top = root.extract<Poco::JSON::Object::Ptr>();
        const Poco::Dynamic::Var schema = top->get("schema");
        // Booleans are refused separately, since a true could otherwise convert to 1 and pass as
        // the supported schema.
        if (schema.isEmpty() || !schema.isInteger() || schema.isBoolean())
            return Fail("missing integer \"schema\"");
        Poco::Int64 schemaValue = 0;
        try {
            schemaValue = schema.convert<Poco::Int64>();
        } catch (const Poco::Exception&) {
            return Fail("bad \"schema\"");
        }
        if (schemaValue != 1)
            return Fail("unsupported schema " + std::to_string(schemaValue));
        const Poco::Dynamic::Var models = top->get("models");
        if (models.type() != typeid(Poco::JSON::Array::Ptr))
            return Fail("missing \"models\" array");
        const Poco::JSON::Array::Ptr entries = models.extract<Poco::JSON::Array::Ptr>();
        if (!entries)
            return Fail("missing \"models\" array");
        // Too many entries reject the document as a whole; the list is not cut short.
        if (entries->size() > kMaxEntries)
            return Fail("too many entries (" + std::to_string(entries->size()) + ")");
        std::set<std::string> acceptedFiles;
        for (size_t i = 0; i < entries->size(); ++i) {
            // Numbered from 1, so the first element is "entry 1" in the reasons.
            const std::string number = std::to_string(i + 1);
            // An exception inside one element is caught here and recorded, and the loop goes on
            // with the next. Without this inner try the outer one would discard the entries
            // already accepted.
            try {
                const Poco::Dynamic::Var element = entries->get(static_cast<unsigned>(i));
                if (element.type() != typeid(Poco::JSON::Object::Ptr) || !element.extract<Poco::JSON::Object::Ptr>()) {
                    result.skipped.push_back("entry " + number + ": not an object");
                    continue;
                }
                std::string reason =
                    CheckEntry(*element.extract<Poco::JSON::Object::Ptr>(), number, appVersion, acceptedFiles, result);
                if (!reason.empty())
                    result.skipped.push_back(std::move(reason));
            } catch (const Poco::Exception& e) {
                result.skipped.push_back("entry " + number + ": " + e.displayText());
            } catch (const std::exception& e) {
                result.skipped.push_back("entry " + number + ": " + e.what());
            }
        }
    } catch (const Poco::Exception& e) {
        return Fail("not valid JSON: " + e.displayText());
    } catch (const std::exception& e) {
        return Fail(std::string("not valid JSON: ") + e.what());
    }
    // The skipped reasons and the count of entries needing a newer app stay in the result, so the
    // caller can still tell why nothing was left.
    if (result.models.empty()) {
        result.error = "no usable entries";
        return result;
    }
    result.ok = true;
    return result;
}

std::string CatalogCachePath() { return ServerManager::GetDataDir() + "/model_catalog.json"; }

bool ReadCatalogFile(const std::string& path, std::string& out)
{
    // Silences wxWidgets log messages until the function returns, so a missing cache file raises
    // no message.
    wxLogNull quiet;
    std::string text;
    // The size limit matches the one in Parse. The output is assigned only on success, so a failed
    // read leaves the caller's text untouched.
    if (vt::ReadWholeFile(path, text, kMaxDocumentBytes) != 0 || text.empty())
        return false;
    out = std::move(text);
    return true;
}

}  // namespace vt_model_catalog

std::vector<DownloadableModel> LoadModelCatalog()
{
    std::string text;
    // An unreadable cache, a rejected document and one with every entry skipped or withheld all
    // end at the built-in list. The cached and built-in entries are never mixed.
    if (vt_model_catalog::ReadCatalogFile(vt_model_catalog::CatalogCachePath(), text)) {
        auto result = vt_model_catalog::Parse(text, vt_model_catalog::GetAppVersion());
        if (result.ok)
            return std::move(result.models);
    }
    return vt_model_catalog::BuiltInModels();
}
