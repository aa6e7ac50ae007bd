#pragma once
// Standard-error bytes of an engine script cut into progress lines. A line
// ends at a line feed; it is dropped when it is not UTF-8, trimmed of white
// space (so the carriage return of a CR LF goes too) and kept only when
// something is left. Bytes after the last line feed wait for more and are
// never a line by themselves, not even when the script ends.
//
// One per run, used by one thread at a time.
#include <string>
#include <string_view>
#include <vector>

class EngineProgressLines {
public:
    // Takes the next bytes and answers the lines they complete, in order.
    std::vector<std::string> feed(std::string_view bytes);

private:
    std::string pending_;
};
