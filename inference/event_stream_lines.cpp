// Line splitting of event streams.
#include "inference/event_stream_lines.h"

#include <algorithm>

// Gathers a line over as many fills as it takes, appending each piece to `line`. After a cut the
// piece that did not fit stays unread, so `line` holds only the beginning of the line.
bool EventStreamLineReader::Next(std::string& line, size_t max, bool& cut)
{
    line.clear();
    cut = false;
    while (true) {
        if (pos_ == end_ && !Fill())
            return !line.empty();
        const char* start = buf_ + pos_;
        const size_t avail = end_ - pos_;
        const void* lf = std::memchr(start, '\n', avail);
        const size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) : avail;
        // Counts what earlier fills already added, so the limit holds for the whole line and not
        // per buffer.
        if (line.size() + take > max) {
            cut = true;
            return true;
        }
        line.append(start, take);
        pos_ += take;
        if (lf) {
            ++pos_;
            return true;
        }
    }
}

bool EventStreamLineReader::Fill()
{
    pos_ = end_ = 0;
    const std::streamsize avail = sb_->in_avail();
    if (avail > 0) {
        // Asking for no more than is already available keeps this read from waiting for a full
        // buffer.
        end_ = static_cast<size_t>(sb_->sgetn(buf_, std::min<std::streamsize>(avail, sizeof(buf_))));
        return end_ > 0;
    }
    const int c = sb_->sbumpc();
    if (c == std::char_traits<char>::eof())
        return false;
    buf_[0] = static_cast<char>(c);
    end_ = 1;
    return true;
}
