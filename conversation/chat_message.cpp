/*
 * Keeps a message's members in one vector sorted by key. Lookups go through Find, a linear scan,
 * and the typed getters test what it returns. Insertion happens in set, whose binary search relies
 * on the sorted order; FromObject builds through it, and ToObject copies the members back out.
 */
#include "conversation/chat_message.h"

#include <algorithm>

namespace {

const Poco::Dynamic::Var& NoValue()
{
    // Static because get returns a reference, which must stay valid after the call when the key is
    // missing.
    static const Poco::Dynamic::Var none;
    return none;
}

}  // namespace

const Poco::Dynamic::Var* ChatMessage::Find(std::string_view key) const
{
    for (const Member& member : members_) {
        if (member.first == key)
            return &member.second;
    }
    return nullptr;
}

const Poco::Dynamic::Var& ChatMessage::get(std::string_view key) const
{
    const Poco::Dynamic::Var* value = Find(key);
    return value ? *value : NoValue();
}

Poco::JSON::Array::Ptr ChatMessage::getArray(std::string_view key) const
{
    const Poco::Dynamic::Var* value = Find(key);
    // extract throws when the held type differs, so the type is compared first and any other value
    // gives null.
    if (value && value->type() == typeid(Poco::JSON::Array::Ptr))
        return value->extract<Poco::JSON::Array::Ptr>();
    return nullptr;
}

Poco::JSON::Object::Ptr ChatMessage::getObject(std::string_view key) const
{
    const Poco::Dynamic::Var* value = Find(key);
    if (value && value->type() == typeid(Poco::JSON::Object::Ptr))
        return value->extract<Poco::JSON::Object::Ptr>();
    return nullptr;
}

bool ChatMessage::isArray(std::string_view key) const
{
    const Poco::Dynamic::Var* value = Find(key);
    return value && value->type() == typeid(Poco::JSON::Array::Ptr);
}

bool ChatMessage::isObject(std::string_view key) const
{
    const Poco::Dynamic::Var* value = Find(key);
    return value && value->type() == typeid(Poco::JSON::Object::Ptr);
}

bool ChatMessage::isNull(std::string_view key) const
{
    const Poco::Dynamic::Var* value = Find(key);
    return !value || value->isEmpty();
}

ChatMessage& ChatMessage::set(std::string_view key, const Poco::Dynamic::Var& value)
{
    // With "content" and "role" held, "model" lands at index 1, between them; an equal key is
    // overwritten, so no name appears twice.
    const auto at = std::lower_bound(members_.begin(), members_.end(), key,
                                     [](const Member& member, std::string_view k) { return member.first < k; });
    if (at != members_.end() && at->first == key) {
        at->second = value;
        return *this;
    }
    // Room for the few members a message has, so that setting them does not grow it thrice.
    const auto index = at - members_.begin();
    if (members_.capacity() == 0)
        members_.reserve(3);
    // Placed by index, since the reserve above invalidates `at`.
    members_.emplace(members_.begin() + index, std::string(key), value);
    return *this;
}

void ChatMessage::remove(std::string_view key)
{
    // The remaining members keep their order, as set needs; a missing key changes nothing.
    members_.erase(std::remove_if(members_.begin(), members_.end(),
                                  [key](const Member& member) { return member.first == key; }),
                   members_.end());
}

ChatMessage::Ptr ChatMessage::FromObject(const Poco::JSON::Object& object)
{
    Ptr message = new ChatMessage();
    message->members_.reserve(object.size());
    for (const auto& [key, value] : object)
        message->set(key, value);
    return message;
}

Poco::JSON::Object::Ptr ChatMessage::ToObject() const
{
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object();
    // Arrays and objects held by pointer are shared, not copied: changes inside them show in the
    // message too.
    for (const Member& member : members_)
        object->set(member.first, member.second);
    return object;
}
