#pragma once
// One indirect object as stored in a file: a plain object, or a stream whose
// data stays a view into the document's buffer (valid while the document lives).
#include "app/pdf/PObj.h"

#include <string_view>

class PNode {
public:
    static PNode obj(PObj o) { return PNode(std::move(o), {}, false); }
    // `dict` must be a dictionary value.
    static PNode stream(PObj dict, std::string_view raw) { return PNode(std::move(dict), raw, true); }

    bool isStream() const { return stream_; }
    // The plain object; for a stream, the stream dictionary as a value.
    const PObj& object() const { return obj_; }
    // The stream dictionary, or the map of a plain dictionary; nullptr otherwise.
    const PDict* dict() const { return obj_.dictValue(); }
    // The undecoded stream data; empty for a plain object.
    std::string_view raw() const { return raw_; }

private:
    PNode(PObj o, std::string_view raw, bool stream)
        : obj_(std::move(o)), raw_(raw), stream_(stream) {}

    PObj obj_;
    std::string_view raw_;
    bool stream_;
};
