// ChatMessage: one message of a chat, its members by name in sorted order, each a JSON value
// ("role", "content", "model", "tool_calls", ...). Read and written with the calls of a JSON
// object, held in one small array: a long chat keeps a hundred thousand of them, and a general
// JSON object costs several times the message's own text before a member is set.
#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ChatMessage {
public:
    using Ptr = Poco::SharedPtr<ChatMessage>;
    // A member, named as a JSON object's (first, second); moved without copying its value.
    struct Member {
        std::string first;
        Poco::Dynamic::Var second;

        Member(std::string key, const Poco::Dynamic::Var& value) : first(std::move(key)), second(value) {}
        Member(const Member&) = default;
        Member& operator=(const Member&) = default;
        Member(Member&& other) noexcept : first(std::move(other.first)) { second.swap(other.second); }
        Member& operator=(Member&& other) noexcept
        {
            first = std::move(other.first);
            second.swap(other.second);
            return *this;
        }
    };
    using ConstIterator = std::vector<Member>::const_iterator;

    bool has(std::string_view key) const { return Find(key) != nullptr; }
    // The member's value; an empty value when there is none.
    const Poco::Dynamic::Var& get(std::string_view key) const;
    // The member converted to T; throws as a JSON object does when it is missing or does not
    // convert.
    template <typename T>
    T getValue(std::string_view key) const
    {
        return get(key).convert<T>();
    }
    // The member converted to T, or `fallback` when it is missing, empty or does not convert.
    template <typename T>
    T optValue(std::string_view key, const T& fallback) const
    {
        const Poco::Dynamic::Var* value = Find(key);
        if (!value || value->isEmpty())
            return fallback;
        try {
            return value->convert<T>();
        } catch (...) {
            return fallback;
        }
    }
    // The member when it holds an array (an object); null otherwise.
    Poco::JSON::Array::Ptr getArray(std::string_view key) const;
    Poco::JSON::Object::Ptr getObject(std::string_view key) const;
    bool isArray(std::string_view key) const;
    bool isObject(std::string_view key) const;
    // True when the member is missing or empty.
    bool isNull(std::string_view key) const;

    ChatMessage& set(std::string_view key, const Poco::Dynamic::Var& value);
    void remove(std::string_view key);

    std::size_t size() const { return members_.size(); }
    ConstIterator begin() const { return members_.begin(); }
    ConstIterator end() const { return members_.end(); }

    // The member's value where it is held, or null when there is none.
    const Poco::Dynamic::Var* Find(std::string_view key) const;

    // The message as a JSON object, for code that hands it on as one, and back.
    Poco::JSON::Object::Ptr ToObject() const;
    static Ptr FromObject(const Poco::JSON::Object& object);

private:
    std::vector<Member> members_;
};
