// Lines of a server-sent event stream as they arrive: bytes the HTTP stream has already
// buffered are taken in bulk, and only when none are left is one more byte waited for, so a
// line is handed on as soon as its line feed arrives.
#pragma once

#include <cstring>
#include <istream>
#include <string>

class EventStreamLineReader {
public:
    explicit EventStreamLineReader(std::istream& in) : sb_(in.rdbuf()) {}

    // Next line without its line feed; false when the stream ended at the start of a line (a
    // partial last line is returned). `cut` is set, and reading should stop, when the line
    // would grow beyond `max` bytes before its line feed.
    bool Next(std::string& line, size_t max, bool& cut);

    // True when the next line has not arrived in full yet: reading on would wait for the server.
    bool WouldWait() const { return pos_ == end_ && sb_->in_avail() <= 0; }

private:
    bool Fill();

    std::streambuf* sb_;
    char buf_[16384];
    size_t pos_ = 0;
    size_t end_ = 0;
};
