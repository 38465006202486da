// Byte-level HTTP/1.1 on a plain socket for the stand-in: one request per connection, and
// replies written exactly as scripted (chunk boundaries, stalls, abrupt closes).
#pragma once

#include "scenario.h"

namespace standin {

// Reads one request; false when the client went away or sent something unreadable.
bool ReadRequest(int fd, Request& request);

// Writes the reply; false when it was abandoned because the client went away (a failed write,
// or the client closing during a stall), true when it was written or cut by the script.
bool WriteReply(int fd, const Reply& reply);

}  // namespace standin
