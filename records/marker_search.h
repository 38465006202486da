// A forward search for one fixed marker that remembers how far it got. Scanners that advance a
// cursor through a text and ask for the same marker again and again (the reasoning stripper, the
// tool-call parser, the streaming detector) stay linear: a found position is reused until the
// cursor passes it, and a marker that is missing is not looked for again in what was searched.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace vt_text {

// The first position at or after `from` where `marker` starts in `text`, or npos; the same answer
// as std::string_view::find, without restarting a search at every occurrence of the marker's first
// byte in texts full of it (replies with many tags, each starting with '<').
size_t FindMarker(std::string_view text, std::string_view marker, size_t from = 0);

// The last position where `marker` starts in `text`, or npos; std::string_view::rfind's answer.
size_t FindLastMarker(std::string_view text, std::string_view marker);

class MarkerSearch {
public:
    explicit MarkerSearch(std::string_view marker) : marker_(marker) {}

    // The first position at or after `from` where the marker starts in `text`, or npos. The text
    // may only grow at its end between calls (or be shifted with Shift).
    size_t Find(std::string_view text, size_t from)
    {
        if (from < last_from_)
            Reset();  // an earlier start than before: what was remembered may skip a match
        last_from_ = from;
        if (found_ != std::string_view::npos && found_ >= from)
            return found_;
        const size_t start = std::max(from, searched_);
        if (start > text.size()) {
            found_ = std::string_view::npos;
            return found_;
        }
        found_ = FindMarker(text, marker_, start);
        if (found_ == std::string_view::npos) {
            // A later call may find the marker only where appended bytes complete it.
            const size_t keep = marker_.size() - 1;
            searched_ = text.size() > keep ? std::max(start, text.size() - keep) : start;
        }
        return found_;
    }

    // The text lost its first `n` bytes.
    void Shift(size_t n)
    {
        if (found_ != std::string_view::npos)
            found_ = found_ >= n ? found_ - n : std::string_view::npos;
        searched_ = searched_ >= n ? searched_ - n : 0;
        last_from_ = last_from_ >= n ? last_from_ - n : 0;
    }

    void Reset()
    {
        found_ = std::string_view::npos;
        searched_ = 0;
        last_from_ = 0;
    }

    std::string_view marker() const { return marker_; }

private:
    std::string_view marker_;
    size_t found_ = std::string_view::npos;
    // Every start position below this was searched without a match.
    size_t searched_ = 0;
    size_t last_from_ = 0;
};

}  // namespace vt_text
