// Loading, saving and editing of "endpoints.json". An unusable file is copied aside, the default
// connection stands in and saving stays off until the user reloads or starts fresh.
#include "inference/endpoint_store.h"

#include <cstring>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Logger.h>

#include "app/base/atomic_file.h"
#include "app/base/user_folders.h"
#include "app/base/utf8_scrub.h"
#include "inference/chatgpt_auth.h"

namespace {

constexpr int kFileVersion = 1;
// A "context_limit" outside this range is ignored on reading, and the model keeps its default
// limit.
constexpr int64_t kMinContextLimit = 4096;
constexpr int64_t kMaxContextLimit = 2097152;

// The members each object of the file has in this version; others are kept as found.
constexpr std::string_view kTopMembers[] = {"version", "endpoints"};
// A member that is read or written must be listed here as well. That includes the optional ones
// BuildDocument may leave out: unlisted, a cleared "reasoning_dialect" would pass for an unknown
// member and come back from the file as found.
constexpr std::string_view kEntryMembers[] = {"id",       "display_name",      "base_url",        "chat_path",
                                              "auth_scheme", "secret_provider", "secret_key",      "protocol",
                                              "reasoning_dialect", "chatgpt_account", "extra_headers", "models"};
constexpr std::string_view kModelMembers[] = {"id",       "display_name",   "image_output",
                                              "no_tools", "show_in_picker", "context_limit"};

// The counterpart of ParseScheme: a new scheme needs a line in both, or it is read back as bearer.
// The switch has no default label, so compilers can warn about a missing case.
const char* SchemeText(EndpointStore::AuthScheme scheme)
{
    switch (scheme) {
    case EndpointStore::AuthScheme::kXApiKey: return "x-api-key";
    case EndpointStore::AuthScheme::kNone: return "none";
    case EndpointStore::AuthScheme::kChatGpt: return "chatgpt";
    case EndpointStore::AuthScheme::kBearer: break;
    }
    return "bearer";
}

// Matching is exact, and an unknown text counts as bearer without being named among the skipped
// fields.
EndpointStore::AuthScheme ParseScheme(const std::string& text)
{
    if (text == "x-api-key")
        return EndpointStore::AuthScheme::kXApiKey;
    if (text == "none")
        return EndpointStore::AuthScheme::kNone;
    if (text == "chatgpt")
        return EndpointStore::AuthScheme::kChatGpt;
    return EndpointStore::AuthScheme::kBearer;
}

// The names of the fields that were left at their defaults because their values did not read.
using SkippedFields = std::vector<std::string>;

// The member converted by the JSON library's rules, or `fallback` when it is absent; a null or
// unconvertible value gives `fallback` too and is named in `skipped` (one bad field costs that
// field, not the connection or the file).
template <typename T>
T Member(const Poco::JSON::Object::Ptr& object, const std::string& key, T fallback, SkippedFields& skipped)
{
    if (!object->has(key))
        return fallback;
    try {
        return object->get(key).convert<T>();
    } catch (const Poco::Exception&) {
    } catch (const std::exception&) {
    }
    skipped.push_back(key);
    return fallback;
}

// Extracting a Var as another type than it holds throws, so callers test with this first.
bool IsObject(const Poco::Dynamic::Var& value)
{
    return value.type() == typeid(Poco::JSON::Object::Ptr);
}

// Leaves out elements that are not objects or have no usable id, without failing the connection.
// KeepFound holds on to unkeyed entries separately, so that a save can write them back.
std::vector<EndpointStore::Model> ReadModels(const Poco::JSON::Object::Ptr& entry, SkippedFields& skipped)
{
    std::vector<EndpointStore::Model> models;
    if (!entry->isArray("models"))
        return models;
    const auto array = entry->getArray("models");
    for (size_t i = 0; i < array->size(); ++i) {
        const Poco::Dynamic::Var element = array->get(static_cast<unsigned>(i));
        if (!IsObject(element))
            continue;
        const auto object = element.extract<Poco::JSON::Object::Ptr>();
        if (!object->has("id"))
            continue;
        EndpointStore::Model model;
        model.id = Member<std::string>(object, "id", "", skipped);
        if (model.id.empty())
            continue;
        // The id is read before this because it is the fallback name.
        model.display_name = Member<std::string>(object, "display_name", model.id, skipped);
        model.image_output = Member<bool>(object, "image_output", false, skipped);
        model.no_tools = Member<bool>(object, "no_tools", false, skipped);
        model.show_in_picker = Member<bool>(object, "show_in_picker", true, skipped);
        // Read as 64 bits, so that a number too large for int32_t meets the range check instead of
        // being cut down. 8192 is taken; 1000 is dropped and is not named in `skipped`.
        const Poco::Int64 limit = Member<Poco::Int64>(object, "context_limit", 0, skipped);
        if (limit >= kMinContextLimit && limit <= kMaxContextLimit)
            model.context_limit = static_cast<int32_t>(limit);
        models.push_back(std::move(model));
    }
    return models;
}

// The id comes first because other defaults build on it: an entry with id "work" and no
// "secret_provider" or "display_name" gets "work" for both.
EndpointStore::Endpoint ReadEndpoint(const Poco::JSON::Object::Ptr& entry, SkippedFields& skipped)
{
    EndpointStore::Endpoint endpoint;
    endpoint.id = Member<std::string>(entry, "id", "", skipped);
    endpoint.display_name = Member<std::string>(entry, "display_name", endpoint.id, skipped);
    endpoint.base_url = Member<std::string>(entry, "base_url", "", skipped);
    endpoint.chat_path = Member<std::string>(entry, "chat_path", "/v1/chat/completions", skipped);
    endpoint.auth_scheme = ParseScheme(Member<std::string>(entry, "auth_scheme", "bearer", skipped));
    endpoint.secret_provider = Member<std::string>(entry, "secret_provider", endpoint.id, skipped);
    endpoint.secret_key = Member<std::string>(entry, "secret_key", "api_key", skipped);
    // Any text but exactly "xml" means native.
    endpoint.protocol =
        Member<std::string>(entry, "protocol", "native", skipped) == "xml" ? kToolProtocolXml : kToolProtocolNative;
    endpoint.reasoning_dialect = Member<std::string>(entry, "reasoning_dialect", "", skipped);
    endpoint.chatgpt_account = Member<std::string>(entry, "chatgpt_account", "", skipped);
    if (entry->has("extra_headers") && IsObject(entry->get("extra_headers"))) {
        // Read back without the written order: the names come in ascending byte order.
        const auto headers = entry->getObject("extra_headers");
        // The try is inside the loop, so a value that does not convert costs that one header,
        // named for example "extra_headers.X-Title", and the rest are still read.
        for (const auto& [name, value] : *headers)
            try {
                endpoint.extra_headers.emplace_back(name, value.convert<std::string>());
            } catch (const Poco::Exception&) {
                skipped.push_back("extra_headers." + name);
            }
    }
    endpoint.models = ReadModels(entry, skipped);
    return endpoint;
}

void LogSaveProblem(const std::string& text)
{
    Poco::Logger& log = Poco::Logger::get("Vantorell");
    if (log.warning())
        log.warning("EndpointStore: " + text);
}

}  // namespace

std::string EndpointStore::GetEndpointsFilePath()
{
    const std::string folder = VtUserLocalDataDir();
    std::error_code ec;
    // The error code overload does not throw. The path is returned even when the folder could not
    // be made, and the trouble then shows when the file is used.
    std::filesystem::create_directories(folder, ec);
    return folder + "/endpoints.json";
}

// A set filePath_ takes the place of the per-user default.
std::string EndpointStore::FilePath() const
{
    return filePath_.empty() ? GetEndpointsFilePath() : filePath_;
}

// Replaces the whole list, in memory only; the file is written when Save is called.
void EndpointStore::SeedDefaults()
{
    endpoints.clear();
    Endpoint openrouter;
    openrouter.id = kSeededEndpointId;
    openrouter.display_name = "OpenRouter";
    openrouter.base_url = "https://openrouter.ai/api";
    openrouter.secret_provider = "openrouter";
    openrouter.extra_headers = {{"HTTP-Referer", "https://vantorell.app"}, {"X-Title", "Vantorell"}};
    openrouter.models = {{"anthropic/claude-sonnet-4.6", "Claude Sonnet 4.6"}, {"openai/gpt-4o-mini", "GPT-4o mini"}};
    endpoints.push_back(std::move(openrouter));
}

// Returns false through FailLoad alone; a missing or empty file is a success with the default
// connection. The state of an earlier load is cleared first, because reloading is allowed and
// leftovers from the old file would otherwise be merged into the next save.
bool EndpointStore::Load()
{
    endpoints.clear();
    saving_disabled = false;
    load_error.clear();
    unreadable_copy_path.clear();
    field_notes.clear();
    save_problem.clear();
    found_top_ = nullptr;
    found_entries_.clear();
    found_models_.clear();
    kept_connections_.clear();
    kept_models_.clear();
    dress_ = {};
    newer_version_ = false;
    saved_document_.clear();

    const std::string path = FilePath();
    // Comes before the first return, so the ChatGPT sign-ins get their folder even when the
    // connections file is missing or unusable.
    vt_chatgpt::Auth::Get().Init(std::filesystem::path(path).parent_path().string());

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // saved_document_ is still empty here, so the first Save differs from it and writes the
        // file.
        SeedDefaults();
        return true;
    }
    std::string text;
    if (vt::ReadWholeFile(path, text) != 0)
        return FailLoad("endpoints.json could not be read");
    // Save passes dress_ to Dressed when it writes, so it has to be taken from the text before
    // parsing.
    dress_ = vt_kept_json::Undress(text);
    if (text.empty()) {
        SeedDefaults();
        return true;
    }
    try {
        const auto top = vt_kept_json::ObjectOf(vt_kept_json::ParseKeepingOrder(text));
        if (!top)
            return FailLoad("endpoints.json is not a JSON object");
        // Must run before BuildDocument, which merges what is kept here into its output.
        KeepFound(top);
        if (!top->has("endpoints")) {
            // An object without the list is a valid file with no connections, so the default is
            // not seeded.
            saved_document_ = BuildDocument();
            return true;
        }
        if (!top->isArray("endpoints"))
            return FailLoad("endpoints.json has a malformed \"endpoints\" list");
        const auto list = top->getArray("endpoints");
        for (size_t i = 0; i < list->size(); ++i) {
            const Poco::Dynamic::Var element = list->get(static_cast<unsigned>(i));
            // Stricter than for models: one entry that is not an object fails the whole load,
            // where ReadModels passes over such an element.
            if (!IsObject(element))
                return FailLoad("endpoints.json has a malformed connection entry");
            SkippedFields skipped;
            Endpoint endpoint = ReadEndpoint(element.extract<Poco::JSON::Object::Ptr>(), skipped);
            if (!skipped.empty()) {
                std::string names;
                for (const std::string& name : skipped)
                    names += (names.empty() ? "" : ", ") + name;
                // Gives for example: connection 2 ("work"): base_url, protocol. The number is the
                // position in the file's list, counted from 1 and including entries without an id.
                field_notes.push_back("connection " + std::to_string(i + 1) +
                                      (endpoint.id.empty() ? std::string() : " (\"" + endpoint.id + "\")") +
                                      ": " + names);
            }
            // An entry without an id cannot be looked up or edited, so it is not offered as a
            // connection.
            if (!endpoint.id.empty())
                endpoints.push_back(std::move(endpoint));
        }
        // The baseline is what this code would write for the state just loaded, not the file's own
        // text. A file that differs merely in layout or left-out defaults is thus not rewritten by
        // a Save without changes.
        saved_document_ = BuildDocument();
        if (!field_notes.empty()) {
            // The next save with a change writes the defaults in their place: the file as it was is kept.
            unreadable_copy_path = vt::KeepUnreadableCopy(path, now_());
            std::string notes;
            for (const std::string& note : field_notes)
                notes += "; " + note;
            LogSaveProblem("values that did not read were left at their defaults" + notes +
                           (unreadable_copy_path.empty() ? "" : " (the file as it was: " + unreadable_copy_path + ")"));
        }
    } catch (const Poco::Exception& e) {
        // An exception may come after some connections were read; FailLoad clears those before it
        // seeds the default.
        return FailLoad("endpoints.json could not be parsed (" + e.displayText() + ")");
    } catch (const std::exception& e) {
        return FailLoad(std::string("endpoints.json could not be parsed (") + e.what() + ")");
    }
    return true;
}

// Remembers the parsed file for BuildDocument: the top object, the entries by id, the models by
// connection and id, and the unkeyed elements with their place. It reports a newer file version
// but does not stop the load.
void EndpointStore::KeepFound(const Poco::JSON::Object::Ptr& top)
{
    found_top_ = top;
    newer_version_ = vt_kept_json::IsNewerVersion(*top, kFileVersion);
    if (newer_version_)
        LogSaveProblem(FilePath() + " was written by a newer version of Vantorell: its connections are read as far "
                                    "as this version can, and no change is saved over it.");
    const Poco::JSON::Array::Ptr list = top->isArray("endpoints") ? top->getArray("endpoints") : nullptr;
    // An unkeyed entry is stored with the id before it, which marks its place for Interleave. In
    // the list a, unkeyed, b it is kept with "a"; ahead of the first id it is kept with an empty
    // one.
    std::string last_id;
    for (size_t i = 0; list && i < list->size(); ++i) {
        const Poco::Dynamic::Var entry = list->get(static_cast<unsigned>(i));
        const std::string id = vt_kept_json::EntryKey(entry, "id");
        if (id.empty()) {
            kept_connections_.push_back({last_id, entry});
            continue;
        }
        last_id = id;
        // try_emplace leaves an existing key alone, so with a repeated id the first entry is the
        // one remembered.
        found_entries_.try_emplace(id, vt_kept_json::ObjectOf(entry));
        const auto object = vt_kept_json::ObjectOf(entry);
        const Poco::JSON::Array::Ptr models = object->isArray("models") ? object->getArray("models") : nullptr;
        std::string last_model;
        for (size_t m = 0; models && m < models->size(); ++m) {
            const Poco::Dynamic::Var model = models->get(static_cast<unsigned>(m));
            const std::string model_id = vt_kept_json::EntryKey(model, "id");
            if (model_id.empty()) {
                kept_models_[id].push_back({last_model, model});
                continue;
            }
            last_model = model_id;
            // The key is a pair because two connections may list the same model id with different
            // unknown members.
            found_models_.try_emplace({id, model_id}, vt_kept_json::ObjectOf(model));
        }
    }
}

// Ends a load that cannot go on, and returns false so that Load can return its result directly.
// Turning saving off is what keeps the seeded default from replacing the user's file.
bool EndpointStore::FailLoad(const std::string& reason)
{
    SeedDefaults();
    saving_disabled = true;
    load_error = reason;

    unreadable_copy_path = vt::KeepUnreadableCopy(FilePath(), now_());
    return false;
}

std::string EndpointStore::LoadProblemText() const
{
    if (!saving_disabled)
        return {};
    // The reason quotes the parser, which may go on for pages: the user reads its start.
    std::string shown = load_error;
    // 297 bytes and three dots make at most 300. The cut goes back to a character boundary, so no
    // UTF-8 character is split and the text may come out slightly shorter.
    if (shown.size() > 300)
        shown = shown.substr(0, vt_utf8::CharBoundaryPrefix(shown, 297)) + "...";
    const std::string kept = unreadable_copy_path.empty() ? std::string(" The file is left as it is.")
                                                          : " A copy of the file as it was is kept at " +
                                                                unreadable_copy_path + ".";
    return "Vantorell could not read its AI connections file " + FilePath() + ": " + shown +
           ". It starts with the built-in connections only and saves no connection over the file until it is fixed "
           "or reset from AI Providers." + kept;
}

// Lifts the block on saving and nothing more: the connections in memory stay, and the file is
// untouched until Save is called.
void EndpointStore::ResetAfterFailedLoad()
{
    saving_disabled = false;
    load_error.clear();
}

// Builds the "models" list of one connection. Interleave gets the ids in the order of
// endpoint.models and calls back with an index for a known model, or with a kept element to be put
// back as it was.
Poco::JSON::Array::Ptr EndpointStore::ModelsDocument(const Endpoint& endpoint) const
{
    Poco::JSON::Array::Ptr models = new Poco::JSON::Array;
    std::vector<std::string> ids;
    for (const auto& model : endpoint.models)
        ids.push_back(model.id);
    const auto kept = kept_models_.find(endpoint.id);
    vt_kept_json::Interleave(
        ids, kept == kept_models_.end() ? std::vector<vt_kept_json::KeptEntry>() : kept->second,
        [&](size_t i) {
            const Model& model = endpoint.models[i];
            Poco::JSON::Object::Ptr item = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
            item->set("id", model.id);
            item->set("display_name", model.display_name);
            // Flags are written when they differ from the default ReadModels falls back to, so a
            // plain model has just its id and name. Changing a default there changes what a
            // left-out flag means here.
            if (model.image_output)
                item->set("image_output", true);
            if (model.no_tools)
                item->set("no_tools", true);
            // The reverse of the two flags above, since this one defaults to true.
            if (!model.show_in_picker)
                item->set("show_in_picker", false);
            if (model.context_limit > 0)
                item->set("context_limit", model.context_limit);
            const auto found = found_models_.find({endpoint.id, model.id});
            // Adds back the members this version does not know. A model that was not in the file
            // has nothing to add.
            models->add(vt_kept_json::WithKept(item, found == found_models_.end() ? nullptr : found->second,
                                               kModelMembers));
        },
        [&](const Poco::Dynamic::Var& entry) { models->add(entry); });
    return models;
}

// Its text is compared with saved_document_ to detect a change, so the same state must give the
// same text: nothing that varies between calls, such as a time, may go in.
std::string EndpointStore::BuildDocument() const
{
    Poco::JSON::Object::Ptr top = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    top->set("version", kFileVersion);
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    std::vector<std::string> ids;
    for (const auto& endpoint : endpoints)
        ids.push_back(endpoint.id);
    vt_kept_json::Interleave(
        ids, kept_connections_,
        [&](size_t i) {
            const Endpoint& endpoint = endpoints[i];
            Poco::JSON::Object::Ptr entry = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
            entry->set("id", endpoint.id);
            entry->set("display_name", endpoint.display_name);
            entry->set("base_url", endpoint.base_url);
            entry->set("chat_path", endpoint.chat_path);
            entry->set("auth_scheme", std::string(SchemeText(endpoint.auth_scheme)));
            entry->set("secret_provider", endpoint.secret_provider);
            entry->set("secret_key", endpoint.secret_key);
            entry->set("protocol", std::string(endpoint.protocol == kToolProtocolXml ? "xml" : "native"));
            if (!endpoint.reasoning_dialect.empty())
                entry->set("reasoning_dialect", endpoint.reasoning_dialect);
            if (!endpoint.chatgpt_account.empty())
                entry->set("chatgpt_account", endpoint.chatgpt_account);
            Poco::JSON::Object::Ptr headers = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
            // A header without a name is left out. A name that occurs twice ends up once, with the
            // later value, because a JSON object holds a key once.
            for (const auto& [name, value] : endpoint.extra_headers)
                if (!name.empty())
                    headers->set(name, value);
            if (!endpoint.extra_headers.empty())
                entry->set("extra_headers", headers);
            entry->set("models", ModelsDocument(endpoint));
            const auto found = found_entries_.find(endpoint.id);
            list->add(vt_kept_json::WithKept(entry, found == found_entries_.end() ? nullptr : found->second,
                                             kEntryMembers));
        },
        [&](const Poco::Dynamic::Var& entry) { list->add(entry); });
    top->set("endpoints", list);
    std::ostringstream out;
    // The top level is merged last, once the new list is in place, and is written with an indent
    // of 2.
    vt_kept_json::WithKept(top, found_top_, kTopMembers)->stringify(out, 2);
    return out.str();
}

// The order of the checks matters. An unchanged document succeeds before the version test, so a
// newer file causes an error when there is a change to lose and not on every save.
bool EndpointStore::Save()
{
    // save_problem is not set on this path; the user's explanation comes from LoadProblemText.
    if (saving_disabled) {
        LogSaveProblem("endpoints.json was not saved: saving is disabled after a failed load.");
        return false;
    }
    save_problem.clear();
    const std::string path = FilePath();
    std::string document = BuildDocument();
    struct stat st {};
    // The file must also still exist: if it was deleted since the load, it is written again even
    // without a change.
    if (document == saved_document_ && ::stat(path.c_str(), &st) == 0)
        return true;
    if (newer_version_) {
        save_problem = "The change was not saved: " + path +
                       " was written by a newer version of Vantorell, and saving over it would lose what that "
                       "version keeps there. Make the change in the newer version.";
        LogSaveProblem(save_problem);
        return false;
    }
    // The result is 0 or an error number, which strerror turns into words below.
    const int rc = vt::StagedWriteFile(path, vt_kept_json::Dressed(document, dress_), 0644);
    if (rc != 0) {
        save_problem = path + " could not be saved (" + std::strerror(rc) + ").";
        LogSaveProblem(save_problem);
        return false;
    }
    // Updated after a successful write only. After a failure the old baseline stays, so the next
    // Save still sees the change and tries again.
    saved_document_ = std::move(document);
    return true;
}

// The pointer leads into the endpoints vector: adding or removing a connection, or loading again,
// can leave it dangling. Null means the id is unknown.
const EndpointStore::Endpoint* EndpointStore::FindEndpoint(const std::string& id) const
{
    for (const auto& endpoint : endpoints)
        if (endpoint.id == id)
            return &endpoint;
    return nullptr;
}

// An existing connection is replaced where it stands, so the order in the list and in the file
// stays; a new one goes to the end. The change is in memory until Save.
void EndpointStore::UpsertEndpoint(const Endpoint& endpoint)
{
    for (auto& existing : endpoints) {
        if (existing.id == endpoint.id) {
            existing = endpoint;
            return;
        }
    }
    endpoints.push_back(endpoint);
}

// An unknown id changes nothing. The entry leaves the file at the next Save, as BuildDocument
// writes keyed entries from this list alone.
void EndpointStore::RemoveEndpoint(const std::string& id)
{
    std::erase_if(endpoints, [&](const Endpoint& endpoint) { return endpoint.id == id; });
}
