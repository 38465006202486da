/*
 * Asks a server for its models over HTTP and turns the answer, or the failure, into a
 * FetchModelsResult. RunProviderFetch and RunPlanFetch both go through FetchModelIds, which does
 * the transfer and hands an uncut, uncompressed 200 body to ParseModelListBody; that picks the
 * reader for the "models" or the "data" shape. Failures of the transfer travel as status, flags
 * and error text instead of exceptions, and the key or token is taken out of a request's error
 * before the result goes back. ExplainCatalogFailure works from the same status and flags, so they
 * must be set even where the error text already says enough.
 */
#include "dialogs/providers/model_list_fetch.h"

#include <algorithm>
#include <set>

#include <Poco/Exception.h>
#include <rapidjson/document.h>

#include "app/base/ascii_case.h"
#include "app/base/utf8_scrub.h"
#include "dialogs/providers/provider_http.h"
#include "dialogs/providers/provider_json.h"
#include "dialogs/providers/provider_presets.h"
#include "inference/chatgpt_auth.h"
#include "inference/http_error_text.h"

namespace {

// The longest lists known hold a few thousand models in a few megabytes.
constexpr size_t kModelListLimit = 16u * 1024 * 1024;
// Shown to the user in place of the number, so it has to change together with kModelListLimit.
constexpr const char* kModelListLimitWords = "16 MB";
constexpr size_t kPropsLimit = 512u * 1024;

using vt_provider_json::Member;

// A member converted to text; empty when absent, null, an array or an object.
std::string TextOf(const rapidjson::Value& object, const char* key)
{
    const rapidjson::Value* v = Member(&object, key);
    if (!v)
        return {};
    if (v->IsString())
        return std::string(v->GetString(), v->GetStringLength());
    if (v->IsBool())
        return v->GetBool() ? "true" : "false";
    // The signed test comes first, so the unsigned branch below is reached just by integers too
    // large for int64_t.
    if (v->IsInt64())
        return std::to_string(v->GetInt64());
    if (v->IsUint64())
        return std::to_string(v->GetUint64());
    if (v->IsDouble()) {
        // std::to_string writes six decimals: 1.5 arrives as "1.500000" and is cut to "1.5", while
        // 2.0 becomes "2." and then loses its point as well. The point stops the erasing, so 100.0
        // keeps the zeros of its whole part and gives "100".
        std::string text = std::to_string(v->GetDouble());
        text.erase(text.find_last_not_of('0') + 1);
        if (!text.empty() && text.back() == '.')
            text.pop_back();
        return text;
    }
    return {};
}

// A member converted to a 64-bit integer; 0 when absent, null or not convertible.
int64_t IntOf(const rapidjson::Value* object, const char* key)
{
    const rapidjson::Value* v = Member(object, key);
    if (!v)
        return 0;
    if (v->IsInt64())
        return v->GetInt64();
    if (v->IsDouble()) {
        // Casting a double that int64_t cannot hold is undefined, so the bounds sit a little
        // inside its limits of about 9.22e18. A fraction is cut off: 8192.7 gives 8192.
        const double d = v->GetDouble();
        return d >= -9.2e18 && d <= 9.2e18 ? static_cast<int64_t>(d) : 0;
    }
    if (v->IsBool())
        return v->GetBool() ? 1 : 0;
    if (v->IsString()) {
        const std::string s(v->GetString(), v->GetStringLength());
        try {
            size_t used = 0;
            // stoll stops at the first character it cannot use and reports the place in `used`, so
            // the comparison demands that the whole string is a number: "32768" gives 32768,
            // "32768 tokens" gives 0. Text with no leading number, or one beyond 64 bits, throws
            // and ends as 0 too.
            const long long n = std::stoll(s, &used);
            return used == s.size() ? n : 0;
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

// The upper bound is the largest 32-bit int, so a value that passes can be cast to int without
// loss. Zero fails, which lets 0 mean "no size stated" throughout.
bool InRange(int64_t n) { return n >= 1 && n <= 2147483647; }

// An HTML page (a proxy's or a login page) rather than a server's error text.
bool LooksLikeWebPage(const std::string& body)
{
    // A body whose first character after white space is not '<' is ruled out at once, so a JSON
    // error that merely quotes some markup is not taken for a page.
    const size_t start = body.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || body[start] != '<')
        return false;
    const std::string head = vt_ascii::Lower(body.substr(start, 512));
    return head.find("<html") != std::string::npos || head.find("<!doctype") != std::string::npos ||
           head.find("<head") != std::string::npos || head.find("<body") != std::string::npos;
}

// Keeps the server's order and appends an id and its name together, so both vectors share one
// index. It leaves result.ok alone; the caller decides what an empty list means.
void ReadModelsShape(const rapidjson::Value& models, FetchModelsResult& result)
{
    // The filter switches on as soon as one entry has a "visibility", which is why the whole array
    // is scanned first. From then on an entry without the member is dropped too, since its text is
    // empty and not "list".
    bool anyVisibility = false;
    for (const rapidjson::Value& entry : models.GetArray())
        if (Member(&entry, "visibility"))
            anyVisibility = true;
    std::set<std::string> seen;
    for (const rapidjson::Value& entry : models.GetArray()) {
        if (!entry.IsObject())
            continue;
        if (anyVisibility && TextOf(entry, "visibility") != "list")
            continue;
        std::string id = TextOf(entry, "slug");
        if (id.empty())
            id = TextOf(entry, "id");
        // The insert fails for an id already seen, so the first entry with an id supplies the
        // name.
        if (id.empty() || !seen.insert(id).second)
            continue;
        std::string name = TextOf(entry, "display_name");
        result.ids.push_back(vt_utf8::Scrub(id));
        result.names.push_back(vt_utf8::Scrub(name.empty() ? PrettyNameFromId(id) : name));
    }
}

// Collects the ids in a std::set, so they leave in byte order and without duplicates, not in the
// server's order. An empty array still counts as a successful answer.
void ReadDataShape(const rapidjson::Value& data, FetchModelsResult& result)
{
    std::set<std::string> ids;
    for (const rapidjson::Value& entry : data.GetArray()) {
        if (!entry.IsObject())
            continue;
        // Scrubbed before it serves as a key, so the keys of context_sizes are the very strings in
        // ids and a lookup by id finds them.
        const std::string id = vt_utf8::Scrub(TextOf(entry, "id"));
        if (id.empty())
            continue;
        // An entry without a size does not erase one found earlier under the same id; where two
        // state a size, the later one wins.
        if (const int size = ContextFromModelEntry(&entry); size != 0)
            result.context_sizes[id] = size;
        if (result.owner.empty())
            result.owner = vt_utf8::Scrub(TextOf(entry, "owned_by"));
        ids.insert(id);
    }
    result.ids.assign(ids.begin(), ids.end());
    result.ok = true;
}

}  // namespace

// Expects a fresh result: `ok` is set on success but not cleared on failure, and ReadModelsShape
// appends to what is there.
void ParseModelListBody(const std::string& body, bool keyCheck, FetchModelsResult& result)
{
    rapidjson::Document root;
    if (!vt_provider_json::Parse(body, root, result.error))
        return;
    if (!root.IsObject()) {
        result.error = "Unexpected response (not a JSON object).";
        return;
    }
    if (keyCheck) {
        const rapidjson::Value* data = Member(&root, "data");
        // A model list carries "data" as an array, so asking for an object with a "label" keeps a
        // list from passing as a confirmed key.
        if (data && data->IsObject() && Member(data, "label")) {
            result.ok = true;
            result.key_confirmed = true;
        } else {
            result.error = "The key check returned an unexpected response.";
        }
        return;
    }
    const rapidjson::Value* models = Member(&root, "models");
    const rapidjson::Value* data = Member(&root, "data");
    // A member of the wrong type counts as absent, so an answer with an object under "models" and
    // an array under "data" is read from "data".
    if (models && !models->IsArray())
        models = nullptr;
    if (data && !data->IsArray())
        data = nullptr;
    if (models) {
        ReadModelsShape(*models, result);
        // "models" wins as soon as it yields one id. If it yields none, a "data" array gets its
        // turn, and without one the empty list stands as a valid answer.
        if (!result.ids.empty()) {
            result.ok = true;
            return;
        }
        result.names.clear();
        if (!data) {
            result.ok = true;
            return;
        }
    }
    if (!data) {
        result.error = "Response has no \"data\" array - not an OpenAI-compatible /v1/models endpoint?";
        return;
    }
    ReadDataShape(*data, result);
}

FetchModelsResult FetchModelIds(const std::string& url, const std::string& headerName,
                                const std::string& headerValue, const HeaderList& extraHeaders, bool keyCheck,
                                int timeoutSeconds, std::shared_ptr<ChatRequestControl> control)
{
    FetchModelsResult result;
    try {
        const HeaderList headers = vt_provider_http::RequestHeaders({{"User-Agent", "Vantorell/1.0"}, {"Accept", "application/json"}},
                                                                    headerName, headerValue, extraHeaders);
        vt_provider_http::Reply reply =
            vt_provider_http::Get(url, headers, std::chrono::seconds(timeoutSeconds), kModelListLimit, false, control);
        // Recorded before the checks below, so their early returns carry it. When Get throws, it
        // stays 0, which ExplainCatalogFailure reads as a server that was not reached.
        result.status = reply.status;
        // Compressed bytes read as text are neither a list nor words for the user.
        result.compressed = vt_http_errors::IsCompressed(reply.content_encoding);
        // The body is quoted in the error only when it is at most 300 bytes, not compressed and
        // not a web page; otherwise the status text stands without it.
        if (reply.status != 200) {
            result.error = vt_provider_http::StatusText(reply);
            // A proxy's error page is markup, not words for the user.
            if (LooksLikeWebPage(reply.body))
                result.error += " - the server answered with a web page, not an error message";
            else if (!result.compressed && !reply.body.empty() && reply.body.size() <= 300)
                result.error += " - " + vt_utf8::Scrub(reply.body);
            return result;
        }
        if (result.compressed) {
            result.error = vt_http_errors::CompressedText(keyCheck ? "key check" : "model list", reply.content_encoding);
            return result;
        }
        // Has to come before parsing: a body cut at the limit is incomplete JSON and would be
        // reported as a parse error instead of as too large.
        if (reply.cut) {
            result.too_large = true;
            result.error = std::string("The model list is larger than ") + kModelListLimitWords +
                           ", more than this program reads from a server, so it was not read. Use Edit as text if "
                           "you know the model ID.";
            return result;
        }
        ParseModelListBody(reply.body, keyCheck, result);
    } catch (const Poco::TimeoutException&) {
        // Poco::TimeoutException derives from Poco::Exception, and that from std::exception, so
        // the handlers must stay in this order; with a general one first, timed_out would not be
        // set.
        result.timed_out = true;
        result.error = "The server took the request but sent no answer within " + std::to_string(timeoutSeconds) +
                       " s";
    } catch (const Poco::Exception& e) {
        result.error = e.displayText();
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    result.error = vt_utf8::Scrub(result.error);
    return result;
}

// The size is an extra, so a bad status, an unreadable body or an exception gives 0 and no error
// text. The wait is a fixed 3 seconds, apart from the timeout of the list request.
int FetchPropsContext(const std::string& baseUrl)
{
    try {
        vt_provider_http::Reply reply =
            vt_provider_http::Get(baseUrl + "/props", {{"Accept", "application/json"}}, std::chrono::seconds(3),
                                  kPropsLimit, true);
        if (reply.status != 200)
            return 0;
        rapidjson::Document root;
        std::string error;
        if (!vt_provider_json::Parse(reply.body, root, error) || !root.IsObject())
            return 0;
        // The nested settings are asked first and the top-level object second. A missing member
        // needs no check here, since ContextFromModelEntry takes null.
        const int size = ContextFromModelEntry(Member(&root, "default_generation_settings"));
        return size != 0 ? size : ContextFromModelEntry(&root);
    } catch (...) {
        return 0;
    }
}

int ContextFromModelEntry(const rapidjson::Value* entry)
{
    if (!entry || !entry->IsObject())
        return 0;
    // The first key with a value in range wins, and one out of range does not end the search: with
    // "max_model_len" 0 and "context_length" 32768 the result is 32768. The size may also be a
    // string of digits, which IntOf converts.
    for (const char* key : {"max_model_len", "context_length", "context_window", "max_context_length", "n_ctx"})
        if (const int64_t n = IntOf(entry, key); InRange(n))
            return static_cast<int>(n);
    if (const int64_t n = IntOf(Member(entry, "meta"), "n_ctx"); InRange(n))
        return static_cast<int>(n);
    return 0;
}

void RedactProbeError(std::string& text, const std::string& secret)
{
    // An empty string is found at every position, so without this guard the loop would insert
    // marks without end.
    if (!secret.empty()) {
        static const std::string kMark = "[redacted]";
        // The search goes on behind the mark just written, so a secret that occurs within the
        // mark, such as "red", is not found in it again.
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMark.size()))
            text.replace(at, secret.size(), kMark);
    }
    // Scrubbing and cutting come after the replacement: a cut through the middle of the secret
    // would leave a part of it that the search no longer matches.
    text = vt_utf8::Scrub(text);
    if (text.size() > 900)
        text.resize(vt_utf8::CharBoundaryPrefix(text, 900));
}

namespace {

std::string LastSegment(const std::string& id)
{
    const size_t slash = id.rfind('/');
    return slash == std::string::npos ? id : id.substr(slash + 1);
}

// Runs of separators, and separators at either end, yield no empty words: "a--b-" split at "-"
// gives "a" and "b".
std::vector<std::string> SplitAt(const std::string& text, const std::string& separators)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (separators.find(c) != std::string::npos) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

}  // namespace

// Title-cases the words behind the last slash: "openai/gpt-4o-mini" gives "GPT 4o Mini". A dot is
// no separator here, so "qwen2.5-vl" gives "Qwen2.5 VL". If nothing but separators follows the
// slash, the id comes back unchanged.
std::string PrettyNameFromId(const std::string& id)
{
    // Called for every row of a catalogue on each keystroke: one pass, one allocation.
    const std::string_view last = std::string_view(id).substr(id.rfind('/') + 1);
    auto separator = [](char c) { return c == '-' || c == ':' || c == '_'; };
    std::string out;
    // The text cannot outgrow this reservation, because a blank goes in only where at least one
    // separator was skipped.
    out.reserve(last.size());
    for (size_t i = 0; i < last.size();) {
        if (separator(last[i])) {
            ++i;
            continue;
        }
        if (!out.empty())
            out += ' ';
        const size_t start = out.size();
        for (; i < last.size() && !separator(last[i]); ++i)
            out += vt_ascii::Lower(last[i]);
        // A view into `out` itself; it stays valid because the letters are then changed in place
        // and the length does not change.
        const std::string_view word = std::string_view(out).substr(start);
        if (word == "ai" || word == "vl" || word == "xl" || word == "gpt")
            for (size_t k = start; k < out.size(); ++k)
                out[k] = vt_ascii::Upper(out[k]);
        else
            out[start] = vt_ascii::Upper(out[start]);
    }
    return out.empty() ? id : out;
}

// Compares whole pieces of the last segment: "gpt-image-1" splits into "gpt", "image" and "1" and
// matches, while "imagen-3" does not. What stands before the slash has no say.
bool IdLooksLikeImageModel(const std::string& id)
{
    const std::vector<std::string> pieces = SplitAt(vt_ascii::Lower(LastSegment(id)), "-.:_");
    return std::find(pieces.begin(), pieces.end(), "image") != pieces.end();
}

FetchModelsResult RunProviderFetch(const ProviderFetchRequest& request)
{
    FetchModelsResult result;
    const bool openRouter = request.base_url == vt_providers::kOpenRouterBaseUrl;
    bool checked = false;
    if (openRouter && !request.no_key) {
        result = FetchModelIds(request.base_url + "/v1/key", request.header_name, request.header_value,
                               request.extra_headers, true, request.timeout_seconds, request.control);
        // True when the key check failed. Its result, error included, is then the final one and
        // the list is not requested; after a passed check the list's result replaces it.
        checked = !result.ok;
    }
    if (!checked) {
        const bool knownHost = openRouter || request.base_url == vt_providers::kOpenAIBaseUrl;
        result = FetchModelIds(request.base_url + "/v1/models", request.header_name, request.header_value,
                               request.extra_headers, false, request.timeout_seconds, request.control);
        // With a key, OpenRouter gets this far only after its key check passed. For a host other
        // than these two a list proves nothing about the key, as a server may hand it out without
        // checking one.
        result.key_confirmed = knownHost && result.ok && !request.no_key;
        // The size from "/props" comes without a model id, so it is assigned only when exactly one
        // model is listed. A size stated in the list itself takes precedence and saves the
        // request.
        if (result.ok && request.no_key && result.ids.size() == 1 && !result.context_sizes.count(result.ids[0]))
            if (const int size = FetchPropsContext(request.base_url); size != 0)
                result.context_sizes[result.ids[0]] = size;
    }
    RedactProbeError(result.error, request.key);
    return result;
}

CatalogFailure ExplainCatalogFailure(const std::string& baseUrl, const FetchModelsResult& result)
{
    const std::string url = baseUrl + "/v1/models";
    // The tests run from special to general. An answer that is too large or compressed can have
    // status 200, so both come before the plain 200 case, and 404 and 405 come before the last
    // test for a nonzero status. Thus 503 reads as a failing server, 403 as a refusal, and 0 falls
    // through to the end.
    if (result.too_large)
        return {"The model list is too large to read.", ""};
    if (result.status == 404 || result.status == 405)
        return {"No model list at this address. Check the base URL.",
                "Nothing lists models at " + url +
                    ". Check the base URL: type the server's address, such as http://127.0.0.1:8080; Vantorell "
                    "adds /v1/models to it."};
    if (result.status == 200 && result.compressed)
        return {"The server sent its model list compressed, which Vantorell does not read.", ""};
    if (result.status == 200)
        return {"The answer is not a model list. Check the base URL.",
                "The answer from " + url +
                    " is not a model list. Check the base URL: Vantorell adds /v1/models to it."};
    if (result.status >= 500)
        return {"The server failed to list its models (HTTP " + std::to_string(result.status) + ").",
                "The server at " + baseUrl + " failed to list its models (HTTP " + std::to_string(result.status) +
                    "). Try again later, or check the server."};
    if (result.status != 0)
        return {"The server refused to list its models (HTTP " + std::to_string(result.status) + ").",
                "The server at " + baseUrl + " refused to list its models (HTTP " + std::to_string(result.status) +
                    "). Check the base URL and the key."};
    return {"Could not reach the server.", "Could not reach " + baseUrl + "."};
}

FetchModelsResult RunPlanFetch(const std::string& accountId)
{
    FetchModelsResult result;
    std::string token;
    // Without a token no request goes out. The status is set to 401 by hand, so the caller sees
    // the same status as for a token the server rejected.
    if (!vt_chatgpt::Auth::Get().GetAccessToken(accountId, token, result.error)) {
        result.status = 401;
        return result;
    }
    result = FetchModelIds(std::string(vt_providers::kOpenAIBaseUrl) + "/v1/models", "Authorization",
                           "Bearer " + token, {}, false, 15);
    result.key_confirmed = result.ok;
    RedactProbeError(result.error, token);
    // Only a 401 from the server drops the token; after a timeout or a server error it stays in
    // the store for the next fetch.
    if (result.status == 401)
        vt_chatgpt::Auth::Get().InvalidateAccessToken(accountId);
    return result;
}
