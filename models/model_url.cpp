// Checking pasted model links and naming the files and folders they lead to.
#include "models/model_url.h"

#include "app/base/ascii_case.h"
#include "inference/chatgpt_signin.h"
#include "models/service_hosts.h"

namespace model_url {
namespace {

// The length is compared first, since for a text shorter than the suffix the unsigned subtraction
// would wrap round.
bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `ok`, `url` and `filename` keep their defaults, so a refused link carries nothing but its
// message.
ParseResult Fail(std::string message)
{
    ParseResult result;
    result.error = std::move(message);
    return result;
}

// The hosting site's file links: "/author/repo/(blob|resolve)/revision/rest", rewritten to the
// download form; false for any other shape (a model page, its file list, a tree link).
bool RewriteHubPath(std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    std::string parts[4];
    size_t at = 1;
    // Each of the four parts must be closed by a slash. "/a/b/blob/main/x.gguf" gives "a", "b",
    // "blob", "main" and leaves "x.gguf", while "/a/b/blob/main" runs out of slashes and is
    // refused.
    for (auto& part : parts) {
        const size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            return false;
        part = path.substr(at, slash - at);
        at = slash + 1;
    }
    // The remainder may hold further slashes, so a file in a subfolder of the repository keeps its
    // folders.
    const std::string rest = path.substr(at);
    if (parts[0].empty() || parts[1].empty() || parts[3].empty() || rest.empty())
        return false;
    if (parts[2] != "blob" && parts[2] != "resolve")
        return false;
    // The caller's path is written only here, after the checks, so a refusal leaves it as it was.
    path = "/" + parts[0] + "/" + parts[1] + "/resolve/" + parts[3] + "/" + rest;
    return true;
}

constexpr const char* kTrimmed = "\t\n\r \"'<>";

}  // namespace

ParseResult Parse(const std::string& pasted)
{
    const size_t first = pasted.find_first_not_of(kTrimmed);
    if (first == std::string::npos)
        return Fail("Paste a link to a .gguf file first.");
    // The second search cannot fail, because a character outside the trimmed set has just been
    // found.
    std::string text = pasted.substr(first, pasted.find_last_not_of(kTrimmed) - first + 1);
    // The fragment goes before the address is taken apart, so a "/" or "?" behind the "#" is not
    // mistaken for a path or a query.
    if (const size_t hash = text.find('#'); hash != std::string::npos)
        text.resize(hash);

    // The lower-case copy serves the scheme tests alone; the path and query are cut from `text`,
    // as their case can matter to the server.
    const std::string lower = vt_ascii::Lower(text);
    if (lower.rfind("http://", 0) == 0)
        return Fail("Use an https:// link. Plain http downloads are not allowed.");
    if (lower.rfind("https://", 0) != 0)
        return Fail("That doesn't look like a web link. It should start with https://");

    constexpr size_t kAfterScheme = 8;
    const size_t slash = text.find('/', kAfterScheme);
    const size_t question = text.find('?', kAfterScheme);
    const bool hasPath = slash != std::string::npos && (question == std::string::npos || slash < question);
    const size_t authorityEnd = hasPath ? slash : question;
    const std::string authority =
        text.substr(kAfterScheme, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - kAfterScheme);
    // The port is dropped for comparing host names, but it stays in `authority` and so in the
    // final address.
    const std::string host = vt_ascii::Lower(authority.substr(0, authority.find(':')));
    // Anything with an "@" is refused, because the host is read from the start of the authority,
    // where the user name would stand.
    if (host.empty() || authority.find('@') != std::string::npos)
        return Fail("That link has no valid website name in it.");

    std::string path;
    std::string query;
    if (hasPath) {
        const size_t pathQuery = text.find('?', slash);
        path = text.substr(slash, pathQuery == std::string::npos ? std::string::npos : pathQuery - slash);
        // The query keeps its leading "?", so it can be appended to the path unchanged.
        if (pathQuery != std::string::npos)
            query = text.substr(pathQuery);
    }
    if (detail::IsHuggingFaceHost(host) && !RewriteHubPath(path))
        return Fail("That's a model page, not a file. On Hugging Face open \"Files and versions\", click the .gguf "
                    "file you want, and copy that link.");

    const size_t lastSlash = path.rfind('/');
    // Decoding comes after the split at the last slash. An escaped slash ("%2F") therefore ends up
    // inside the name, where IsSafeFilename refuses it, instead of moving the split.
    const std::string name = detail::PercentDecode(lastSlash == std::string::npos ? "" : path.substr(lastSlash + 1));
    const std::string lowerName = vt_ascii::Lower(name);
    if (!EndsWith(lowerName, ".gguf"))
        return Fail("That link isn't a .gguf file. Vantorell can only download GGUF model files.");
    // IsSplitPart compares with a lower-case ending, hence the lower-case copy; the message shows
    // the name as decoded.
    if (detail::IsSplitPart(lowerName))
        return Fail("This model is split into several files (" + name +
                    "). Split models aren't supported here yet. Pick a single-file .gguf, or download every part "
                    "in your browser and put them in the models folder.");
    if (!detail::IsSafeFilename(name))
        return Fail("The file name in that link has characters Vantorell does not allow in file names (control "
                    "characters, \" * / : < > ? \\ |).");

    ParseResult result;
    result.ok = true;
    result.url = "https://" + authority + path + query;
    result.filename = name;
    return result;
}

bool IsCompanionFilename(const std::string& name)
{
    const std::string lower = vt_ascii::Lower(name);
    // The words count anywhere in the name, so a model that merely has "draft" in its title is
    // also taken for a companion.
    return lower.find("mmproj") != std::string::npos || lower.find("draft") != std::string::npos;
}

std::string BundleFolderName(const std::string& name, int n)
{
    std::string folder = name;
    if (EndsWith(vt_ascii::Lower(folder), ".gguf"))
        folder.resize(folder.size() - 5);
    // This runs after the extension is gone, so that "a. .gguf" becomes "a" and not "a. ".
    while (!folder.empty() && (folder.back() == ' ' || folder.back() == '.'))
        folder.pop_back();
    if (folder.empty())
        folder = "model";
    if (n > 1)
        folder += " (" + std::to_string(n) + ")";
    return folder;
}

namespace detail {

bool IsHuggingFaceHost(const std::string& host)
{
    // Whole names are compared, so other subdomains of the site do not match and their paths are
    // not rewritten.
    return host == vt_service_hosts::kModelHubHost || host == vt_service_hosts::kModelHubWwwHost ||
           host == vt_service_hosts::kModelHubShortHost;
}

std::string PercentDecode(const std::string& text) { return vt_chatgpt::PercentDecode(text); }

bool IsSplitPart(const std::string& name)
{
    if (!EndsWith(name, ".gguf"))
        return false;
    const std::string stem = name.substr(0, name.size() - 5);
    // The tail is 15 characters long: a dash, five digits, "-of-" and five digits. A shorter stem
    // would make the substr start wrap round.
    if (stem.size() < 15)
        return false;
    const std::string tail = stem.substr(stem.size() - 15);  // "-NNNNN-of-NNNNN"
    for (size_t i = 0; i < tail.size(); ++i) {
        // Digits belong at 1 to 5 and 10 to 14; the dash at 0 and the "-of-" at 6 to 9 are
        // compared after the loop.
        const bool digitPlace = (i >= 1 && i <= 5) || i >= 10;
        if (digitPlace && !IsDigit(tail[i]))
            return false;
    }
    return tail[0] == '-' && tail.compare(6, 4, "-of-") == 0;
}

bool IsSafeFilename(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        // Where char is signed, the bytes of non-ASCII UTF-8 letters are negative and would count
        // as control characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20)
            return false;
        switch (c) {
            case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
                return false;
            default:
                break;
        }
    }
    // Windows drops a trailing dot or blank, so the stored name would differ from this one. back()
    // relies on the empty name having been refused above.
    return name.back() != '.' && name.back() != ' ';
}

}  // namespace detail
}  // namespace model_url
