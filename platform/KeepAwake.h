#pragma once
// Keeps the display and the computer awake while something the person is
// following runs (reading aloud). Main thread.
#include <cstdint>
#include <string>

namespace platform {

class KeepAwake {
public:
    virtual ~KeepAwake() = default;
    // Begins holding the desktop awake, with a reason it may show; the token
    // ends it. A desktop that refuses gives a token that ends nothing.
    virtual std::uint64_t begin(const std::string &reason) = 0;
    virtual void end(std::uint64_t token) = 0;
};

} // namespace platform
