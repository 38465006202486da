// Selection keys, pill labels, connection kinds, context sizes and remote targets.
#include "server/model_selection.h"

#include <algorithm>
#include <vector>

#include "app/base/ascii_case.h"
#include "app/base/path_safety.h"
#include "server/server_manager.h"

namespace model_selection {
namespace {

// Interprets selection keys and prepares what a window shows and sends for them. IsRemoteKey
// separates remote keys from local paths, and ParseRemoteModelKey splits the remote ones for the
// context size and the request target; the length here must match kRemotePrefix. Labels take their
// own path: a name becomes a pill label, which is shortened and finally cut until it fits the
// measured width. Base URLs are reduced to a host before the test for this machine. No state is
// kept between calls, and failures come back as false, a fallback value or a refused target
// carrying the message.
constexpr size_t kPrefixLength = 7;  // "remote:"

// A plain range test does not depend on the locale and accepts negative char values, which
// std::isdigit must not be given.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string> SplitAtSpaces(const std::string& text)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        const size_t next = text.find(' ', at);
        const size_t end = next == std::string::npos ? text.size() : next;
        if (end > at)
            words.push_back(text.substr(at, end - at));
        // Steps over the space just found. Repeated spaces give end == at and so no empty word;
        // after the last word the position passes the text's size and the loop ends.
        at = end + 1;
    }
    return words;
}

}  // namespace

bool IsRemoteKey(const std::string& key) { return key.rfind(kRemotePrefix, 0) == 0; }

std::string RemoteModelKey(const std::string& connectionId, const std::string& modelId)
{
    return std::string(kRemotePrefix) + connectionId + "/" + modelId;
}

bool ParseRemoteModelKey(const std::string& key, std::string& connectionId, std::string& modelId)
{
    connectionId.clear();
    modelId.clear();
    if (!IsRemoteKey(key))
        return false;
    const std::string rest = key.substr(kPrefixLength);
    // The first slash separates the ids, so "remote:c1/org/m" gives "c1" and "org/m". A connection
    // id therefore cannot contain a slash, while a model id can.
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == rest.size())
        return false;
    connectionId = rest.substr(0, slash);
    modelId = rest.substr(slash + 1);
    return true;
}

bool SameSelectionKey(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return false;
    // One remote side is enough to compare as text: a remote key and a local path then differ, and
    // no remote key reaches the path comparison.
    if (IsRemoteKey(a) || IsRemoteKey(b))
        return a == b;
    return path_safety::SameModelPath(a, b);
}

bool IsQuantisationTag(const std::string& word)
{
    if (word.empty() || word.size() > 16)
        return false;
    const std::string lower = vt_ascii::Lower(word);
    if (lower == "f16" || lower == "f32" || lower == "bf16" || lower == "fp16" || lower == "fp32")
        return true;
    // A digit must follow the letter, so "Q4_K_M" passes and a word such as "query" does not. What
    // comes after the digit is not checked.
    if (lower.size() >= 2 && lower[0] == 'q' && IsDigit(lower[1]))
        return true;
    return lower.size() >= 3 && lower[0] == 'i' && lower[1] == 'q' && IsDigit(lower[2]);
}

std::string PillLabelForName(const std::string& name)
{
    std::vector<std::string> words = SplitAtSpaces(name);
    if (words.empty())
        return name;
    // Returning here keeps a lone word even if it is a tag, and ensures that removing a tag below
    // leaves at least one word for the label.
    if (words.size() == 1)
        return words.front();
    std::string tag;
    if (IsQuantisationTag(words.back())) {
        tag = words.back();
        words.pop_back();
    }
    std::string label;
    for (const std::string& word : words) {
        if (!label.empty())
            label += "-";
        label += word;
    }
    // PillShortLabel searches for this same spaced dot to drop the tag again, so both must change
    // together.
    if (!tag.empty())
        label += " \u00b7 " + tag;
    return label;
}

std::string PillShortLabel(const std::string& label)
{
    if (const size_t part = label.rfind(" \u00b7 "); part != std::string::npos && part > 0)
        return label.substr(0, part);
    // The underscore is no cutting point, so "Alpha-Q4_K_M" is tested on the whole "Q4_K_M" and
    // gives "Alpha". "Alpha-7B" stays, as "7B" is no tag.
    if (const size_t cut = label.find_last_of("-."); cut != std::string::npos && cut > 0 &&
                                                      label.find(' ') == std::string::npos &&
                                                      IsQuantisationTag(label.substr(cut + 1)))
        return label.substr(0, cut);
    return label;
}

std::string LocalModelName(const std::string& modelText)
{
    const std::string lower = vt_ascii::Lower(modelText);
    const bool gguf = lower.size() >= 5 && lower.compare(lower.size() - 5, 5, ".gguf") == 0;
    if (gguf || modelText.find_first_of("/\\") != std::string::npos)
        return ServerManager::ModelDisplayName(modelText);
    return modelText;
}

// Clamps the text width to 22..358 and adds 2: a width of 10 gives 24, 100 gives 102 and 500 gives
// 360.
int32_t PillLabelWidth(int32_t textWidth) { return std::min(std::max(textWidth, 22), 358) + 2; }

std::string PillFittedLabel(const std::string& label, int32_t width,
                            const std::function<int32_t(const std::string&)>& measure)
{
    // The 2 is the same allowance PillLabelWidth adds, so a text measuring 100 just fits the 102
    // computed for it.
    const auto fits = [&](const std::string& text) { return measure(text) + 2 <= width; };
    if (fits(label))
        return label;
    const std::string shortForm = PillShortLabel(label);
    if (fits(shortForm))
        return shortForm;
    // The longest head of whole characters, without trailing blanks, that fits before the "…".
    std::vector<size_t> ends;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so a cut is allowed only before other
    // bytes or at the end. For "a" plus a two-byte letter the ends are 1 and 3, never 2.
    for (size_t i = 1; i <= shortForm.size(); ++i)
        if (i == shortForm.size() || (static_cast<unsigned char>(shortForm[i]) & 0xC0) != 0x80)
            ends.push_back(i);
    const auto cut = [&](size_t count) {
        std::string head = shortForm.substr(0, count == 0 ? 0 : ends[count - 1]);
        while (!head.empty() && head.back() == ' ')
            head.pop_back();
        return head + "\u2026";
    };
    size_t low = 0, high = ends.size();
    while (low < high) {
        // Rounding up makes the search finish: with low 3 and high 4, mid is 4 and either bound
        // moves, where rounding down would repeat 3 forever. It relies on longer heads not
        // measuring narrower. Count 0 is never measured and gives the bare "…".
        const size_t mid = (low + high + 1) / 2;
        if (fits(cut(mid)))
            low = mid;
        else
            high = mid - 1;
    }
    return cut(low);
}

std::string BaseUrlHost(const std::string& baseUrl)
{
    std::string host = baseUrl;
    if (const size_t scheme = host.find("://"); scheme != std::string::npos)
        host.erase(0, scheme + 3);
    if (const size_t cut = host.find_first_of("/?#"); cut != std::string::npos)
        host.erase(cut);
    if (const size_t at = host.rfind('@'); at != std::string::npos)
        host.erase(0, at + 1);
    // Colons inside brackets belong to the address, so the port search is left to the other
    // branch. For "[::1]:8080" the bracket closes at 4 and the 3 characters after the opening one
    // are kept.
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        host = close == std::string::npos ? host.substr(1) : host.substr(1, close - 1);
    } else if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
        host.erase(colon);
    }
    return vt_ascii::Lower(host);
}

bool IsLocalHost(const std::string& host)
{
    if (host == "localhost" || host == "::1")
        return true;
    if (host.rfind("127.", 0) != 0)
        return false;
    // The prefix alone would also accept a name such as "127.example.com"; the letters rule it
    // out.
    return std::all_of(host.begin(), host.end(), [](char c) { return IsDigit(c) || c == '.'; });
}

std::string ConnectionPlace(const EndpointStore::Endpoint* endpoint)
{
    return endpoint && IsLocalHost(BaseUrlHost(endpoint->base_url)) ? "on this computer" : "";
}

std::string RemoteModelDisplayName(const EndpointStore::Endpoint* endpoint, const std::string& modelId)
{
    if (endpoint) {
        for (const EndpointStore::Model& model : endpoint->models) {
            if (model.id == modelId)
                return model.display_name;
        }
    }
    return modelId;
}

int32_t ContextTokensForKey(const std::string& key, int32_t contextSetting, const EndpointStore* store)
{
    if (!IsRemoteKey(key))
        return contextSetting > 0 ? contextSetting : kLocalContextFallback;
    std::string connectionId;
    std::string modelId;
    if (!store || !ParseRemoteModelKey(key, connectionId, modelId))
        return kRemoteContextFallback;
    const EndpointStore::Endpoint* endpoint = store->FindEndpoint(connectionId);
    if (!endpoint)
        return kRemoteContextFallback;
    for (const EndpointStore::Model& model : endpoint->models) {
        // The limit is part of the match, so an entry without one does not end the search and a
        // later entry with the same id can still supply it.
        if (model.id == modelId && model.context_limit > 0)
            return model.context_limit;
    }
    return kRemoteContextFallback;
}

std::string ExplicitSelectionMessage(const std::string& savedModel)
{
    return "This conversation was saved with \"" + savedModel +
           "\", which can't be matched to a single AI connection. Choose a model from the model menu before "
           "sending. No request was sent.";
}

InferenceTarget RefusedTarget(const std::string& model, const std::string& error)
{
    InferenceTarget target;
    target.is_local = false;
    target.model = model;
    target.error = error;
    return target;
}

InferenceTarget ResolveRemoteSelection(const std::string& key, const EndpointStore* store,
                                       const SecretsStore* secrets, std::string& warning)
{
    warning.clear();
    // The reason is replaced as the steps get further: bad key, then missing storage, then
    // whatever ResolveTarget puts there. After a bad key modelId is empty, so the refused target
    // names no model.
    std::string reason = "Invalid remote model selection.";
    std::string connectionId;
    std::string modelId;
    if (ParseRemoteModelKey(key, connectionId, modelId)) {
        reason = "Connection storage is unavailable.";
        if (store && secrets) {
            InferenceTarget target;
            if (store->ResolveTarget(connectionId, modelId, *secrets, target, reason))
                return target;
        }
    }
    const std::string error = "Selected AI connection is unavailable. " + reason +
                              " Restore that connection or explicitly select another provider/model. "
                              "No request was sent.";
    warning = "ResolveTargetForConversation: " + error;
    return RefusedTarget(modelId, error);
}

int32_t CountModelsWithId(const EndpointStore& store, const std::string& modelId, std::string& key)
{
    key.clear();
    int32_t count = 0;
    for (const EndpointStore::Endpoint& endpoint : store.endpoints) {
        for (const EndpointStore::Model& model : endpoint.models) {
            if (model.id != modelId)
                continue;
            // The old count is tested, so just the first match sets the key. Counting goes on,
            // which lets a caller tell a unique id (1) from an ambiguous one (2 or more).
            if (count++ == 0)
                key = RemoteModelKey(endpoint.id, model.id);
        }
    }
    return count;
}

}  // namespace model_selection

namespace vt_reasoning {

bool RequiresReasoning(const InferenceTarget& target)
{
    // The dialect value 1 is what the two-argument rule takes as the OpenAI dialect; local and
    // image targets never reach that rule.
    return !target.is_local && !target.image_output && RequiresReasoning(target.model, target.reasoning_dialect == 1);
}

bool RequiresReasoning(const std::string& model_id, bool openai_dialect)
{
    return openai_dialect && model_id == "gpt-6-astra";
}

}  // namespace vt_reasoning
