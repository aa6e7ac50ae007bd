/*
 * Checks how the zone name is chosen from three sources: the TZ value, the localtime link and the
 * timezone file. Most tests pass all three in through ZoneSources, so the machine's own settings
 * play no part; the last one sets the real TZ variable and puts it back.
 */
#include "platform/TimeZone.h"
#include "platform/testing/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// A localtime link and a timezone file of the test's own, in place of /etc's.
struct ZoneSources {
    fs::path dir = qmtest::makeScratchDir("zone");
    std::string link = (dir / "localtime").string();
    std::string file = (dir / "timezone").string();

    // The target need not exist, since a symlink merely stores its text. The call throws if the
    // link is already there.
    void linkTo(const std::string &target) { fs::create_symlink(target, link); }
    void writeFile(const std::string &text) { std::ofstream(file) << text; }
    std::string name(const std::optional<std::string> &tz) const {
        return platform::timeZoneNameFrom(tz, link, file);
    }
};

} // namespace

// The link and the file name two other zones, so a row that fell through to them would show Paris
// or Lisbon. A leading colon is dropped, as is everything up to "zoneinfo/" and a "posix/" or
// "right/" after it.
TEST(TimeZone, TzWinsAndNamesTheZoneWhateverItsForm) {
    ZoneSources sources;
    sources.linkTo("/usr/share/zoneinfo/Europe/Paris");
    sources.writeFile("Europe/Lisbon\n");
    const struct {
        const char *tz;
        const char *name;
    } rows[] = {
        {"Asia/Tokyo", "Asia/Tokyo"},
        {":Europe/Berlin", "Europe/Berlin"},
        {"/usr/share/zoneinfo/America/Chicago", "America/Chicago"},
        {":/usr/share/zoneinfo/posix/America/Chicago", "America/Chicago"},
        {"/usr/share/zoneinfo/right/Asia/Kolkata", "Asia/Kolkata"},
        {"EST5EDT,M3.2.0,M11.1.0", "EST5EDT,M3.2.0,M11.1.0"},
        {"", "UTC"},
        {":", "UTC"},
        // A zone file that names no zone: libc reads it, not /etc's.
        {"/nowhere/zone", ""},
    };
    for (const auto &row : rows)
        EXPECT_EQ(sources.name(std::string(row.tz)), row.name) << row.tz;
}

TEST(TimeZone, TzNamingALinkFollowsIt) {
    ZoneSources sources;
    sources.linkTo("../usr/share/zoneinfo/Australia/Sydney");
    EXPECT_EQ(sources.name(sources.link), "Australia/Sydney");
}

TEST(TimeZone, WithoutTzTheLocaltimeLinkThenTheTimezoneFile) {
    ZoneSources sources;
    sources.writeFile("  Europe/Lisbon \r\nAsia/Tokyo\n");
    EXPECT_EQ(sources.name(std::nullopt), "Europe/Lisbon") << "first line, blanks trimmed";

    sources.linkTo("/usr/share/zoneinfo/Pacific/Honolulu");
    EXPECT_EQ(sources.name(std::nullopt), "Pacific/Honolulu") << "the link comes first";

    // The link has to go first: opening it for writing would follow it to the system's zone file.
    fs::remove(sources.link);
    std::ofstream(sources.link) << "TZif";
    EXPECT_EQ(sources.name(std::nullopt), "Europe/Lisbon") << "a copied zone file names nothing";

    // The plain localtime file is still in place, so now neither source gives a name.
    fs::remove(sources.file);
    EXPECT_EQ(sources.name(std::nullopt), "");
    sources.writeFile("\n");
    EXPECT_EQ(sources.name(std::nullopt), "");
}

TEST(TimeZone, CurrentNameReadsTzAtCallTime) {
    // Null means TZ was unset, which differs from set but empty, so the end of the test restores
    // the two cases separately.
    const char *saved = std::getenv("TZ");
    std::string savedValue = saved ? saved : "";
    setenv("TZ", ":America/New_York", 1);
    EXPECT_EQ(platform::currentTimeZoneName(), "America/New_York");
    // A second value in the same process shows that the first answer was not kept.
    setenv("TZ", "Asia/Tokyo", 1);
    EXPECT_EQ(platform::currentTimeZoneName(), "Asia/Tokyo");
    if (saved) {
        setenv("TZ", savedValue.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
}
