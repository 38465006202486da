// The window-free rules of a window's model binding: selection keys (a local model path, or
// "remote:" + connection id + "/" + model id), the model pill's label and width, whether a
// connection points at this machine, context sizes, and the request target of a remote binding.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "inference/endpoint_store.h"
#include "inference/inference_target.h"

class SecretsStore;

namespace model_selection {

inline constexpr const char* kRemotePrefix = "remote:";
inline constexpr int32_t kRemoteContextFallback = 262144;
inline constexpr int32_t kLocalContextFallback = 8192;

bool IsRemoteKey(const std::string& key);
std::string RemoteModelKey(const std::string& connectionId, const std::string& modelId);
// Both outputs are emptied first; false unless the key is "remote:" + a non-empty connection id +
// "/" + a non-empty model id (which may itself hold "/").
bool ParseRemoteModelKey(const std::string& key, std::string& connectionId, std::string& modelId);
// Remote keys compare byte for byte, local paths as the same file; an empty side never matches.
bool SameSelectionKey(const std::string& a, const std::string& b);

// ----- the model pill -----
// A last word that names a quantisation ("Q4_K_M", "IQ4_XS", "BF16", ...).
bool IsQuantisationTag(const std::string& word);
// "Alpha Beta 30B Q4_K_M" -> "Alpha-Beta-30B · Q4_K_M"; one word stays as it is.
std::string PillLabelForName(const std::string& name);
// The name shown for a local or empty binding's model text: a file's display name when the text
// looks like a path or a ".gguf" file, else the text itself.
std::string LocalModelName(const std::string& modelText);
// The label without what a narrow top bar can spare: a trailing " · " part (the quantisation,
// the plan a connection uses), or a quantisation a one-word name ends in after '-' or '.'
// ("Alpha-Beta-Q4_K_M" -> "Alpha-Beta"); the label itself where nothing can go.
std::string PillShortLabel(const std::string& label);
// The label control's width for a measured text width.
int32_t PillLabelWidth(int32_t textWidth);
// The label as a label control `width` pixels wide shows it, texts measured by `measure`: whole
// where it fits, else its short form where that fits, else the short form cut at its end with "…"
// (at least "…").
std::string PillFittedLabel(const std::string& label, int32_t width,
                            const std::function<int32_t(const std::string&)>& measure);

// ----- connections -----
// The host of a base URL, lower-cased ("[::1]" gives "::1").
std::string BaseUrlHost(const std::string& baseUrl);
bool IsLocalHost(const std::string& host);
// "on this computer" for a connection on this machine, else empty (also for no connection): the
// connection's own name says the rest.
std::string ConnectionPlace(const EndpointStore::Endpoint* endpoint);
// The display name of the connection's first model with that id; the id itself when none.
std::string RemoteModelDisplayName(const EndpointStore::Endpoint* endpoint, const std::string& modelId);

// ----- sizes and targets -----
// Context tokens of a binding: for a local key the setting when above 0, else 8192; for a remote
// key the model's recorded limit when above 0, else 262144.
int32_t ContextTokensForKey(const std::string& key, int32_t contextSetting, const EndpointStore* store);

std::string ExplicitSelectionMessage(const std::string& savedModel);
// A target that is never sent: it carries `error` and names `model`.
InferenceTarget RefusedTarget(const std::string& model, const std::string& error);
// The target of a remote binding; on failure a refused target, and `warning` gets the log line.
InferenceTarget ResolveRemoteSelection(const std::string& key, const EndpointStore* store,
                                       const SecretsStore* secrets, std::string& warning);
// How many connection models have exactly this id (picker visibility ignored); `key` gets the
// selection key of the first.
int32_t CountModelsWithId(const EndpointStore& store, const std::string& modelId, std::string& key);

}  // namespace model_selection

namespace vt_reasoning {

// The one model that refuses to run without reasoning: a remote OpenAI-dialect "gpt-6-astra"
// that does not produce images.
bool RequiresReasoning(const InferenceTarget& target);
// The same rule for a model id asked in the OpenAI dialect or not.
bool RequiresReasoning(const std::string& model_id, bool openai_dialect);

}  // namespace vt_reasoning
