// Tool definitions and function-call namespaces of Responses requests.
#include "inference/responses_tools.h"

#include "inference/responses_json.h"

#include <stdexcept>

namespace vt_responses {

// Rebuilds chat-completions tools in the flat shape of the Responses API and keeps the namespace
// of function-call items in line with the target. The array from ConvertTools can go into
// WrapToolsInNamespace, which puts it whole under one entry, and NormalizeFunctionCallNamespace
// gives call items the same kToolNamespace, so calls and wrapped tools agree. Conversion is all or
// nothing: a bad entry throws and the array built so far is dropped.
Poco::JSON::Array::Ptr ConvertTools(const Poco::JSON::Array::Ptr& tools)
{
    Poco::JSON::Array::Ptr out = new Poco::JSON::Array;
    // A null list gives an empty array, so callers never get null back.
    if (!tools)
        return out;
    for (const auto& entry_value : *tools) {
        const Poco::JSON::Object::Ptr entry = AsObject(entry_value);
        if (!entry)
            throw std::runtime_error("Invalid tool catalog entry.");
        if (RequiredString(entry, "type") != "function")
            throw std::runtime_error("Only function tools are supported on this Responses connection.");
        const Poco::JSON::Object::Ptr fn = ObjectMember(entry, "function");
        if (!fn)
            throw std::runtime_error("Tool catalog entry has no function object.");

        Poco::JSON::Object::Ptr tool = new Poco::JSON::Object;
        tool->set("type", "function");
        tool->set("name", RequiredString(fn, "name"));
        if (HasNonNull(fn, "description"))
            tool->set("description", RequiredString(fn, "description"));
        if (HasNonNull(fn, "parameters"))
            tool->set("parameters", *FindMember(fn, "parameters"));
        // Sent explicitly because the Responses API treats functions as strict by default, and
        // strict mode rejects schemas that leave properties optional.
        tool->set("strict", false);
        out->add(tool);
    }
    return out;
}

Poco::JSON::Array::Ptr WrapToolsInNamespace(const Poco::JSON::Array::Ptr& tools)
{
    Poco::JSON::Object::Ptr ns = new Poco::JSON::Object;
    ns->set("type", "namespace");
    ns->set("name", kToolNamespace);
    ns->set("description", kToolNamespaceDescription);
    ns->set("tools", tools);
    Poco::JSON::Array::Ptr out = new Poco::JSON::Array;
    out->add(ns);
    return out;
}

Poco::JSON::Object::Ptr NormalizeFunctionCallNamespace(Poco::JSON::Object::Ptr item,
                                                       bool chatgpt_plan)
{
    // The isString test must come before extract, which throws when the value holds another type.
    const Poco::Dynamic::Var* type = FindMember(item, "type");
    if (!type || !type->isString() || type->extract<std::string>() != "function_call")
        return item;
    if (chatgpt_plan) {
        // A namespace that is present but null counts as missing and is filled in.
        if (!HasNonNull(item, "namespace"))
            item->set("namespace", kToolNamespace);
    } else if (item->has("namespace")) {
        // The test above is plain presence, so a null namespace is removed too.
        item->remove("namespace");
    }
    return item;
}

}  // namespace vt_responses
