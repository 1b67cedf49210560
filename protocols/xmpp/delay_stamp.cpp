/*
 * Converts an XEP-0082 delay stamp into seconds since 1970 UTC. readDigits reads the date and time
 * fields at fixed positions, and a scan after the seconds finds the zone designator and its
 * offset. daysFromCivil turns the date into a day count, which is scaled to seconds and shifted
 * back by the zone offset. Any malformed input yields 0.
 */
#include "protocols/xmpp/delay_stamp.h"

namespace Xmpp {

namespace {

// 19 characters of "YYYY-MM-DDTHH:MM:SS" plus at least a one-character zone designator.
constexpr uint32_t STAMP_MIN_LENGTH = 20;
constexpr uint32_t TIME_SEPARATOR_POSITION = 10;
// First index after the seconds field, so the hyphens of the date are never taken for a negative
// offset, and a fraction such as ".123" is skipped over.
constexpr uint32_t ZONE_SEARCH_START = 19;
constexpr int64_t SECONDS_PER_DAY = 86400;

// Accepts only ASCII digits, with no sign or space; *value is written only on success.
bool readDigits(const char *text, uint32_t count, int64_t *value)
{
    int64_t result = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        result = result * 10 + (text[i] - '0');
    }
    *value = result;
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil), valid far beyond 2038.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day)
{
    // Worked example for 1970-01-01: year becomes 1969, era 4, yearOfEra 369, dayOfYear 306,
    // dayOfEra 135080, and 4*146097 + 135080 - 719468 gives 0.
    year -= month <= 2 ? 1 : 0;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

} // namespace

int64_t xmppParseDelayStamp(const char *stamp, uint32_t length)
{
    if (stamp == nullptr || length < STAMP_MIN_LENGTH || stamp[TIME_SEPARATOR_POSITION] != 'T')
        return 0;
    int64_t year, month, day, hour, minute, second;
    if (!readDigits(stamp, 4, &year) || !readDigits(stamp + 5, 2, &month) || !readDigits(stamp + 8, 2, &day) ||
        !readDigits(stamp + 11, 2, &hour) || !readDigits(stamp + 14, 2, &minute) ||
        !readDigits(stamp + 17, 2, &second))
        return 0;
    // Rejects months outside 1..12 and days outside 1..31.
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return 0;
    uint32_t position = ZONE_SEARCH_START;
    while (position < length && stamp[position] != 'Z' && stamp[position] != '+' && stamp[position] != '-')
        ++position;
    if (position >= length)
        return 0;
    int64_t offsetSeconds = 0;
    if (stamp[position] != 'Z') {
        int64_t offsetHours, offsetMinutes;
        // An offset needs six characters, as in "+02:00", which gives offsetHours 2, offsetMinutes
        // 0 and 7200 seconds.
        if (length - position < 6 || !readDigits(stamp + position + 1, 2, &offsetHours) ||
            stamp[position + 3] != ':' || !readDigits(stamp + position + 4, 2, &offsetMinutes))
            return 0;
        offsetSeconds = offsetHours * 3600 + offsetMinutes * 60;
        if (stamp[position] == '-')
            offsetSeconds = -offsetSeconds;
    }
    int64_t local = daysFromCivil(year, month, day) * SECONDS_PER_DAY + hour * 3600 + minute * 60 + second;
    // Subtracting the offset gives UTC: 23:08:25+02:00 becomes 21:08:25 UTC.
    return local - offsetSeconds;
}

} // namespace Xmpp
