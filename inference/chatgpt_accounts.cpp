// The ChatGPT-plan account store: "chatgpt_accounts.json" (account data only; tokens are written
// empty and ignored when read), the summaries callers see, and the lenient field readers.
#include "inference/chatgpt_auth.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <sstream>
#include <sys/stat.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Logger.h>

#include "app/base/atomic_file.h"
#include "inference/chatgpt_errors.h"
#include "inference/chatgpt_store.h"

namespace vt_chatgpt {
namespace {

// Keeps the plan accounts as records in a shared AuthImpl, reads them from a JSON file, writes
// them back and gives callers copied summaries. Auth::Init loads a new AuthImpl before putting it
// in impl_, so readers find either no store or a loaded one. Accounts and FindAccount first take
// their own shared_ptr and then lock the store's mutex, so a Forget in between cannot free the
// records they are reading. LoadLocked and SaveLocked take no lock themselves. Reading is lenient:
// a bad field or account costs only itself, while a file that yields no JSON object is set aside.
constexpr const char* kFileName = "chatgpt_accounts.json";
constexpr const char* kNote =
    "Vantorell keeps its ChatGPT plan accounts here. Sign-in tokens are never stored in this file.";

// Only the last character is adjusted: "data", "data/" and "data\" all give
// "data/chatgpt_accounts.json". An empty folder gives the bare file name, which is relative to the
// working directory.
std::string AccountsPath(const std::string& folder)
{
    if (folder.empty())
        return kFileName;
    std::string path = folder;
    if (path.back() == '\\')
        path.back() = '/';
    else if (path.back() != '/')
        path += '/';
    return path + kFileName;
}

// Signs, spaces and empty text are refused, and `value` is written only on success.
bool ParseDigits(const std::string& text, int64_t& value)
{
    if (text.empty())
        return false;
    int64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const int digit = c - '0';
        // Tested before the multiplication, because signed overflow is undefined. With
        // 922337203685477580 read so far, a 7 passes and gives the int64_t maximum, while an 8
        // lowers the bound to 922337203685477579 and is refused.
        if (result > (std::numeric_limits<int64_t>::max() - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

// Gives no record for an element that is not an object or has no usable client_id, the key
// FindRecord searches by. Other fields that are missing fall back to their defaults and do not
// reject the account.
std::optional<Record> ReadAccount(const Poco::Dynamic::Var& element)
{
    if (element.type() != typeid(Poco::JSON::Object::Ptr))
        return std::nullopt;
    const auto object = element.extract<Poco::JSON::Object::Ptr>();
    if (!object)
        return std::nullopt;
    Record record;
    record.client_id = OptString(object, "client_id");
    if (record.client_id.empty() || record.client_id == kPlaceholderClientId)
        return std::nullopt;
    record.email = OptString(object, "email");
    record.name = OptString(object, "name");
    record.subject = OptString(object, "subject");
    record.scopes = OptString(object, "scopes");
    record.expires_at = OptInt(object, "expires_at", 0);
    record.earliest_refresh_at = OptInt(object, "earliest_refresh_at", 0);
    record.saved_at = OptInt(object, "saved_at", 0);
    // The "*_enc" token fields are ignored: tokens never come back from the file.
    return record;
}

}  // namespace

// Compares whole entries, so "a.b" is not found in "a.b.c". Runs of spaces are skipped and entries
// are never empty, so an empty `scope` never matches.
bool HasScope(const std::string& scopes, const std::string& scope)
{
    size_t pos = 0;
    while (pos < scopes.size()) {
        if (scopes[pos] == ' ') {
            ++pos;
            continue;
        }
        size_t end = scopes.find(' ', pos);
        if (end == std::string::npos)
            end = scopes.size();
        if (scopes.compare(pos, end - pos, scope) == 0)
            return true;
        pos = end;
    }
    return false;
}

int64_t OptInt(const Poco::JSON::Object::Ptr& object, const std::string& key, int64_t fallback)
{
    try {
        if (!object || !object->has(key))
            return fallback;
        const Poco::Dynamic::Var value = object->get(key);
        if (value.isEmpty())
            return fallback;
        if (value.isBoolean())
            return value.extract<bool>() ? 1 : 0;
        if (value.isString()) {
            int64_t parsed = 0;
            return ParseDigits(value.extract<std::string>(), parsed) ? parsed : fallback;
        }
        if (value.isInteger()) {
            // An unsigned value above the int64_t maximum gives the fallback here and never
            // reaches the signed conversion.
            if (value.type() == typeid(uint64_t)) {
                const uint64_t u = value.extract<uint64_t>();
                return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                           ? fallback
                           : static_cast<int64_t>(u);
            }
            return value.convert<int64_t>();
        }
        // Must come after the integer branch: integers are numeric too, and a double cannot hold
        // each one above 2^53 exactly.
        if (value.isNumeric()) {
            // -2.9 becomes -2. The range test that follows has to precede the cast, since casting
            // NaN or an out-of-range double to an integer is undefined.
            const double d = std::trunc(value.convert<double>());
            // 2^63 itself is out of range; every double below it converts exactly.
            if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
                return fallback;
            return static_cast<int64_t>(d);
        }
    } catch (...) {
        // Whatever cannot be converted reads as the default.
    }
    return fallback;
}

// signed_in depends on the refresh token in memory, which ReadAccount never fills, so a record
// fresh from the file counts as signed out until a token is set.
AccountSummary Summarize(const Record& record)
{
    AccountSummary summary;
    summary.account_id = record.client_id;
    summary.email = record.email;
    summary.name = record.name;
    summary.signed_in = !record.refresh_token.empty();
    summary.plan_use_allowed = HasScope(record.scopes, kPlanUseScope);
    return summary;
}

// The pointer leads into impl.records: use it only under the store mutex and not after the records
// change. Loading does not remove duplicate ids, and the first match wins.
Record* FindRecord(AuthImpl& impl, const std::string& account_id)
{
    for (auto& record : impl.records)
        if (record.client_id == account_id)
            return &record;
    return nullptr;
}

// The caller holds impl.mutex. Old contents are cleared first, so each early return leaves no
// accounts behind.
void LoadLocked(AuthImpl& impl)
{
    impl.records.clear();
    impl.host_id.clear();
    struct stat st {};
    // A missing file, as on a first run, ends here, so only a file that exists can be set aside
    // below.
    if (::stat(impl.path.c_str(), &st) != 0)
        return;
    std::string text;
    Poco::JSON::Object::Ptr top;
    // A failed read leaves `top` null and is then handled like text that does not parse.
    if (vt::ReadWholeFile(impl.path, text) == 0)
        top = ParseObject(text);
    if (!top) {
        // Kept for the user to inspect, under a name of its own ("<path>.unreadable-<time>.bak"),
        // so a copy kept earlier is never replaced; the next save writes a fresh file. A failed
        // rename changes nothing: the store starts empty either way.
        vt::SetAsideUnreadable(impl.path, std::time(nullptr));
        return;
    }
    impl.host_id = OptString(top, "host_id");
    Poco::JSON::Array::Ptr accounts;
    try {
        // Whether a missing or mistyped member gives null or throws, host_id stays loaded and the
        // account list stays empty.
        accounts = top->getArray("accounts");
    } catch (...) {
        accounts = nullptr;
    }
    if (!accounts)
        return;
    for (size_t i = 0; i < accounts->size(); ++i) {
        try {
            if (auto record = ReadAccount(accounts->get(static_cast<unsigned>(i))))
                impl.records.push_back(std::move(*record));
        } catch (...) {
            // An element that cannot be read is skipped like any other unusable one.
        }
    }
}

// Rebuilds the whole file from memory, so members of the old file that are not set here are lost.
void SaveLocked(AuthImpl& impl)
{
    // Init always sets a path, since AccountsPath never returns an empty one; a store without a
    // path lives in memory only.
    if (impl.path.empty())
        return;
    Poco::JSON::Object::Ptr top = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    top->set("version", 1);
    top->set("note", kNote);
    top->set("host_id", impl.host_id);
    Poco::JSON::Array::Ptr accounts = new Poco::JSON::Array;
    for (const auto& record : impl.records) {
        Poco::JSON::Object::Ptr account = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
        account->set("client_id", record.client_id);
        account->set("email", record.email);
        account->set("name", record.name);
        account->set("subject", record.subject);
        account->set("scopes", record.scopes);
        account->set("expires_at", static_cast<Poco::Int64>(record.expires_at));
        account->set("earliest_refresh_at", static_cast<Poco::Int64>(record.earliest_refresh_at));
        account->set("saved_at", static_cast<Poco::Int64>(record.saved_at));
        account->set("id_token_enc", std::string());
        account->set("access_token_enc", std::string());
        account->set("refresh_token_enc", std::string());
        accounts->add(account);
    }
    top->set("accounts", accounts);
    std::ostringstream out;
    top->stringify(out, 2);
    // Mode 0600 limits the file, which holds names and email addresses, to its owner. A failure is
    // only logged, so callers get no sign of it.
    const int rc = vt::StagedWriteFile(impl.path, out.str(), 0600);
    if (rc != 0) {
        Poco::Logger& log = Poco::Logger::get("Vantorell");
        if (log.warning())
            log.warning("ChatGPT accounts: " + impl.path + " could not be saved (" + std::strerror(rc) +
                        "); the accounts stay in memory for this run.");
    }
}

// Once a store exists, further calls do nothing, even with another folder, until Forget drops it.
// Holding mutex_ during the load makes callers of Impl() wait for the finished store.
void Auth::Init(const std::string& data_dir)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (impl_)
        return;
    auto impl = std::make_shared<AuthImpl>();
    impl->data_dir = data_dir;
    impl->path = AccountsPath(data_dir);
    {
        std::lock_guard<std::mutex> store_lock(impl->mutex);
        LoadLocked(*impl);
    }
    impl_ = std::move(impl);
}

// An empty list can mean no store or no accounts; IsInitialized tells them apart.
std::vector<AccountSummary> Auth::Accounts() const
{
    std::vector<AccountSummary> result;
    const auto impl = Impl();
    if (!impl)
        return result;
    std::lock_guard<std::mutex> lock(impl->mutex);
    for (const auto& record : impl->records)
        result.push_back(Summarize(record));
    return result;
}

// `summary` is left untouched when the result is false.
bool Auth::FindAccount(const std::string& account_id, AccountSummary& summary) const
{
    const auto impl = Impl();
    if (account_id.empty() || !impl)
        return false;
    std::lock_guard<std::mutex> lock(impl->mutex);
    const Record* record = FindRecord(*impl, account_id);
    if (!record)
        return false;
    summary = Summarize(*record);
    return true;
}

}  // namespace vt_chatgpt
