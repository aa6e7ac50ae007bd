#pragma once
// The name of the process's time zone as the time-zone database spells it
// ("Europe/Berlin"), for guessing a place from it. The calendar itself is
// libc's; this only says which zone that is.
#include <optional>
#include <string>

namespace platform {

// The zone's name, read afresh on every call: TZ when it is set (a leading ':'
// dropped; a path gives its part after "zoneinfo/", following a link when the
// path itself has none; an empty TZ is "UTC", as libc reads it), else the
// target of the /etc/localtime link after "zoneinfo/", else the first line of
// /etc/timezone. A "posix/" or "right/" folder in front of the name is
// dropped. "" when none of them names a zone. Never throws.
std::string currentTimeZoneName();

// The same rule over given sources: the TZ value (none when unset), the
// localtime link and the timezone file. For tests, which must not depend on
// the machine's own zone.
std::string timeZoneNameFrom(const std::optional<std::string> &tz, const std::string &localtimePath,
                             const std::string &timezoneFilePath);

} // namespace platform
