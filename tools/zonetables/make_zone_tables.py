#!/usr/bin/env python3
"""Writes app/settings/QmrNightTables.cpp, the night schedule's two zone tables,
from the time-zone database installed with tzdata.

The zone table gives each zone of zone1970.tab its representative location in
decimal degrees, rounded to two decimals ("America/New_York=40.71,-74.01").
The alias table maps the other names a time zone may carry onto those zones
("US/Eastern=America/New_York"):
  - the links of tzdata.zi ("L target alias"), followed to a zone1970.tab zone;
  - the zones that zone1970.tab folds into another one. A build of the data
    that keeps their pre-1970 history (the backzone build most distributions
    ship) lists the zones of zone.tab as zones of their own; each maps to the
    zone1970.tab zone that lists its country and whose clock has agreed with
    it since 1970, read from the compiled zone files;
  - the System V names (CET, EST5EDT, ...), which such a build also keeps as
    zones: the database's "backward" file links them to the zones in
    SYSTEM_V_LINKS since release 2024b, EET and WET although their clocks
    differ from Athens' and Lisbon's in the 1970s.
The Etc zones, "Factory" and the names linked to them are no place and stay out.

Usage: make_zone_tables.py [--zoneinfo DIR] [--out FILE]
(defaults: /usr/share/zoneinfo and the source tree's app/settings/QmrNightTables.cpp).
Standard library only. Prints the release and both counts.
"""
import argparse
import os
import struct
import sys
from decimal import ROUND_HALF_UP, Decimal
from fractions import Fraction

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_OUT = os.path.join(ROOT, "app", "settings", "QmrNightTables.cpp")
OLDEST_RELEASE = "2025b"
SYSTEM_V_LINKS = {
    "CET": "Europe/Brussels", "CST6CDT": "America/Chicago", "EET": "Europe/Athens",
    "EST": "America/Panama", "EST5EDT": "America/New_York", "HST": "Pacific/Honolulu",
    "MET": "Europe/Brussels", "MST": "America/Phoenix", "MST7MDT": "America/Denver",
    "PST8PDT": "America/Los_Angeles", "WET": "Europe/Lisbon",
}


def read_tab(path):
    """The rows of a .tab file, as lists of tab-separated fields."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            rows.append(line.split("\t"))
    return rows


def iso6709_part(text):
    """One signed ISO 6709 component (+DDMM, +DDMMSS, +DDDMM, +DDDMMSS) as exact degrees."""
    sign = -1 if text[0] == "-" else 1
    digits = text[1:]
    degree_digits = len(digits) - (4 if len(digits) in (6, 7) else 2)
    degrees = int(digits[:degree_digits])
    minutes = int(digits[degree_digits:degree_digits + 2])
    seconds = int(digits[degree_digits + 2:] or 0)
    return sign * (Fraction(degrees) + Fraction(minutes, 60) + Fraction(seconds, 3600))


def iso6709(coordinates):
    """Latitude and longitude of "+404251-0740023" as exact degrees."""
    cut = max(coordinates.rfind("+"), coordinates.rfind("-"))
    return iso6709_part(coordinates[:cut]), iso6709_part(coordinates[cut:])


def two_decimals(value):
    """The value rounded to two decimals, halves away from zero, written shortest ("52.5")."""
    exact = Decimal(value.numerator) / Decimal(value.denominator)
    rounded = exact.quantize(Decimal("0.01"), rounding=ROUND_HALF_UP)
    return repr(float(rounded))


def read_zi(path):
    """The release, the zone names and the links (alias -> target) of tzdata.zi."""
    release, zones, links = "", [], {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("# version "):
                release = line.split()[2]
            fields = line.split()
            if len(fields) >= 2 and fields[0] == "Z":
                zones.append(fields[1])
            elif len(fields) >= 3 and fields[0] == "L":
                links[fields[2]] = fields[1]
    return release, zones, links


def release_at_least(release, oldest):
    """Compares releases such as "2025b" (a year, then letters)."""
    def key(text):
        return (int(text[:4]), len(text[4:]), text[4:])
    try:
        return key(release) >= key(oldest)
    except ValueError:
        return False


def clock_since_1970(path):
    """A zone's clock from 1970 on, from its compiled file: the local-time type in
    force at 1970 and every later change of it, then the rule for the future."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"TZif":
        raise ValueError(path + " is not a compiled zone file")

    def counts(at):
        return struct.unpack(">6l", data[at + 20:at + 44])

    isut, isstd, leap, timecnt, typecnt, charcnt = counts(0)
    time_size, at = 4, 44
    if data[4:5] >= b"2":
        at += timecnt * 5 + typecnt * 6 + charcnt + leap * 8 + isstd + isut
        isut, isstd, leap, timecnt, typecnt, charcnt = counts(at)
        time_size, at = 8, at + 44
    times = struct.unpack(">%d%s" % (timecnt, "q" if time_size == 8 else "l"),
                          data[at:at + timecnt * time_size])
    at += timecnt * time_size
    indices = data[at:at + timecnt]
    at += timecnt
    types = []
    for n in range(typecnt):
        utoff, isdst, abbr = struct.unpack(">lBB", data[at + n * 6:at + n * 6 + 6])
        types.append((utoff, isdst, abbr))
    at += typecnt * 6
    chars = data[at:at + charcnt]
    at += charcnt + leap * (12 if time_size == 8 else 8) + isstd + isut
    footer = data[at:].strip(b"\n").decode("ascii", "replace") if time_size == 8 else ""

    def kind(index):
        utoff, isdst, abbr = types[index]
        return (utoff, isdst, chars[abbr:chars.index(b"\0", abbr)].decode("ascii"))

    at_1970 = kind(0)
    changes = []
    for moment, index in zip(times, indices):
        if moment <= 0:
            at_1970 = kind(index)
            continue
        in_force = changes[-1][1] if changes else at_1970
        if kind(index) != in_force:
            changes.append((moment, kind(index)))
    return (at_1970, tuple(changes), footer)


def not_a_place(name):
    return name.startswith("Etc/") or name == "Factory"


def build_aliases(zoneinfo, keys, zone_countries, zi_zones, links, problems):
    """The alias table as a dictionary alias -> zone1970.tab zone."""
    clocks = {}

    def clock(name):
        if name not in clocks:
            clocks[name] = clock_since_1970(os.path.join(zoneinfo, name))
        return clocks[name]

    folded = {}
    for zone in zi_zones:
        if zone in keys or not_a_place(zone):
            continue
        if zone in SYSTEM_V_LINKS:
            if SYSTEM_V_LINKS[zone] in keys:
                folded[zone] = SYSTEM_V_LINKS[zone]
            continue
        country = zone_countries.get(zone)
        if not country:
            problems.append("%s is a zone of neither table" % zone)
            continue
        same = [key for key in sorted(keys) if country in keys[key] and clock(key) == clock(zone)]
        if len(same) == 1:
            folded[zone] = same[0]
        else:
            problems.append("%s agrees since 1970 with %s zones of zone1970.tab listing %s"
                            % (zone, len(same), country))

    def resolve(name, seen=()):
        if name in keys:
            return name
        if name in folded:
            return folded[name]
        if name in links and name not in seen:
            return resolve(links[name], seen + (name,))
        return None

    aliases = dict(folded)
    for alias in links:
        if alias in keys:
            continue
        target = resolve(alias)
        if target:
            aliases[alias] = target
    return aliases


def cpp_text(entries, indent="    "):
    """Adjacent string literals, one entry to a line."""
    return "\n".join('%s"%s;"' % (indent, entry) for entry in entries)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zoneinfo", default="/usr/share/zoneinfo")
    parser.add_argument("--out", default=DEFAULT_OUT)
    args = parser.parse_args()

    release, zi_zones, links = read_zi(os.path.join(args.zoneinfo, "tzdata.zi"))
    if not release_at_least(release, OLDEST_RELEASE):
        print("warning: tzdata %s is older than %s" % (release or "(unknown)", OLDEST_RELEASE),
              file=sys.stderr)

    keys, zone_rows = {}, []
    for row in read_tab(os.path.join(args.zoneinfo, "zone1970.tab")):
        lat, lon = iso6709(row[1])
        keys[row[2]] = set(row[0].split(","))
        zone_rows.append("%s=%s,%s" % (row[2], two_decimals(lat), two_decimals(lon)))
    zone_rows.sort()
    zone_countries = {row[2]: row[0] for row in read_tab(os.path.join(args.zoneinfo, "zone.tab"))}

    problems = []
    aliases = build_aliases(args.zoneinfo, keys, zone_countries, zi_zones, links, problems)
    for zone in zone_countries:
        if zone not in keys and zone not in aliases:
            problems.append("%s of zone.tab maps to no zone of zone1970.tab" % zone)
    for problem in problems:
        print("note: " + problem, file=sys.stderr)
    alias_rows = ["%s=%s" % (alias, aliases[alias]) for alias in sorted(aliases)]

    with open(args.out + ".tmp", "w", encoding="utf-8") as out:
        out.write("""// Generated by tools/zonetables/make_zone_tables.py from tzdata %s; do not edit.
// To regenerate after a tzdata update: python3 tools/zonetables/make_zone_tables.py
// (reads /usr/share/zoneinfo; --zoneinfo names another copy of the database).
//
// The zone table: each zone of zone1970.tab and its representative location,
// "Name=latitude,longitude" in decimal degrees (%d zones). The alias table:
// other names of those zones, "Alias=Zone" (%d names).

namespace QmrNightTables {

extern const char *const zoneText;
extern const char *const aliasText;

// One entry to a line, so an update reads as a diff of zones.
// clang-format off
const char *const zoneText =
%s;

const char *const aliasText =
%s;
// clang-format on

} // namespace QmrNightTables
""" % (release, len(zone_rows), len(alias_rows), cpp_text(zone_rows), cpp_text(alias_rows)))
    os.replace(args.out + ".tmp", args.out)
    print("tzdata %s: %d zones, %d aliases -> %s" % (release, len(zone_rows), len(alias_rows), args.out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
