// One line of text for the user from a Responses stream's trouble: an "error" event, or a
// terminal "response.failed" / "response.incomplete" / "response.cancelled" event. ChatGPT-plan
// error codes become the program's own explanation, with the code kept in square brackets.
#pragma once

#include <Poco/JSON/Object.h>

#include <string>

namespace vt_responses {

// The message of an "error" event; never empty, never throws.
std::string DescribeErrorEvent(const Poco::JSON::Object::Ptr& event);

// The message of a failure event of `type` ("response.failed" and its siblings); never throws.
std::string DescribeFailureEvent(const Poco::JSON::Object::Ptr& event, const std::string& type);

}  // namespace vt_responses
