// Scripted behaviour of the stand-in llama-server.
//
// With no scenario the stand-in answers like a healthy llama-server with a loaded model (see
// DefaultReply). A test sets the environment variable VT_STANDIN_SCENARIO to the path of a
// JSON file that overrides this:
//
//   {
//     "api_key": "KEY",            // "/v1/..." paths need "Authorization: Bearer KEY", else the
//                                  // captured 401 (the command-line option --api-key does the same)
//     "request_log": "/path",      // one JSON line per request: {"method", "target",
//                                  // "headers": {lower-case name: value}, "body"}, and
//                                  // {"client_gone": target} when a reply was abandoned
//                                  // because the client closed or shut its socket down
//     "routes": {                  // "METHOD /path" or "METHOD /path?query" (exact target first)
//       "POST /v1/chat/completions": [ reply, reply, ... ]   // the n-th request gets the n-th
//     }                                                      // reply; the last one repeats
//   }
//
// A reply:
//   "status": 200, "reason": "OK"       status line (reason defaults to the usual phrase)
//   "headers": {"Name": "value"}        added after Server and Content-Type
//   "content_type": "..."               default "text/event-stream" with steps or "chat",
//                                       "application/json; charset=utf-8" otherwise
//   "head_stall_ms": n                  wait before the status line (ends early, and the reply
//                                       is dropped, when the client goes away)
//   "body": "text" | "body_json": {..}  a fixed body sent with Content-Length
//   "body_fill": {"text": "x", "count": n}   the text repeated n times as the body
//   "exit": n, "exit_log": "text"       after the reply, the stand-in writes the text to standard
//                                       error (the server log) and exits with code n: a server
//                                       that dies after it was ready
//   "chunked": true|false               steps are sent chunked (default) or raw until close
//   "batch_bytes": n                    steps are sent in writes of at least n bytes (default:
//                                       every step is its own write)
//   "eol": "\n" | "\r\n"                line end of generated event lines (default "\n")
//   "chat": {...}                       a chat-completions stream in the captured format:
//       "content": ["piece", ...], "reasoning": ["piece", ...],
//       "content_repeat": {"text": "t", "count": n, "paragraph_every": k},
//           (with k, every k-th piece ends its paragraph: "t\n\n"; "{n}" in the text is
//           replaced by the piece's number, 1 to n)
//       "tool_calls": [delta tool_calls array, ...]   (each becomes one chunk)
//       "finish_reason": "stop" (null/absent: none), "usage": true | {...},
//       "timings": true | {...}, "done": true (the "data: [DONE]" line)
//   "steps": [ step, ... ]              after "chat" (if any), in order:
//       {"write": "text"} | {"write_hex": "f09f"}        raw bytes
//       {"sse": <json value>}                            "data: " + compact JSON + eol + eol
//       {"sse_raw": "text"}                              "data: " + text + eol + eol
//       {"sleep_ms": n}                                  pause (flushes first)
//       {"stall_ms": n}                                  pause that ends when the client goes away
//       {"close": true}                                  close the connection at once, mid-body
//       {"repeat": n, "steps": [...]}                    the nested steps n times
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <Poco/JSON/Object.h>

namespace standin {

struct Step {
    enum Kind { kWrite, kSleep, kStall, kClose } kind = kWrite;
    std::string bytes;
    int ms = 0;
};

struct Reply {
    int status = 200;
    std::string reason;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    int head_stall_ms = 0;
    bool has_body = false;  // fixed body with Content-Length
    std::string body;
    bool chunked = true;
    size_t batch_bytes = 0;
    std::vector<Step> steps;
    int exit_code = -1;  // >= 0: exit with it after the reply
    std::string exit_log;
};

struct Request {
    std::string method;
    std::string target;  // path and query
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;

    std::string Path() const { return target.substr(0, target.find('?')); }
    std::string Header(const std::string& lower_name) const;
};

// What the command line gave the stand-in.
struct Options {
    int port = 8080;
    std::string model;
    std::string slot_save_path;
    std::string api_key;
};

class Scenario {
public:
    // Loads the file named by VT_STANDIN_SCENARIO (none: defaults only). Throws on a bad file.
    void LoadFromEnvironment(const Options& options);

    // The reply to one request (scripted, else the default one).
    Reply ReplyTo(const Request& request);

    // Appends the request to the request log, when one is configured.
    void LogRequest(const Request& request);
    // Notes in the request log that the client left before the reply was complete.
    void LogClientGone(const Request& request);

private:
    Reply DefaultReply(const Request& request);
    void AppendLogLine(const std::string& line);

    Options options_;
    std::string api_key_;
    std::string request_log_;
    std::mutex mutex_;
    std::map<std::string, std::vector<Poco::JSON::Object::Ptr>> routes_;
    std::map<std::string, size_t> served_;
};

// Builds a reply from its JSON description (format above).
Reply ParseReply(const Poco::JSON::Object::Ptr& spec, const std::string& model);

// A JSON reply with Content-Length.
Reply JsonReply(int status, const std::string& body);

// The answer to a request body that is not JSON.
Reply ParseErrorReply();

}  // namespace standin
