#pragma once
// The "Range" header of a request for a document's bytes, read against the
// document's size. Only one range of unit "bytes" is served; a header this
// code does not serve (another unit, several ranges, bad syntax, an end before
// its start) is ignored, and the whole document is sent, as a server may do.
#include <cstdint>
#include <string_view>

struct ByteRange {
    enum class Kind {
        whole,        // no usable range: send everything with 200
        part,         // send bytes first..last (inclusive) with 206
        unsatisfiable // the range starts past the end: 416
    };
    Kind kind = Kind::whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    // `header` is the value of "Range" ("" when the request had none);
    // `size` the document's length in bytes.
    static ByteRange of(std::string_view header, std::uint64_t size);

    std::uint64_t length() const { return kind == Kind::part ? last - first + 1 : 0; }
};
