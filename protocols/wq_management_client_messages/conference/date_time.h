#pragma once

#include <cstdint>
#include <ctime>

class TextWriter;

namespace WqManagementClientMessages {

// A point in time as calendar values, as the management messages carry it.
// Text form: year.month.day.weekday.secondsOfDay.utcOffset.time, written
// with "%u.%u.%u.%u.%u.%d.%L64d".
struct DateTime {
    uint32_t secondsOfDay;  // 0..86399: hour * 3600 + minute * 60 + second
    uint32_t weekday;       // 0 Sunday .. 6 Saturday
    uint32_t day;           // 1..31
    uint32_t month;         // 1..12
    uint32_t year;          // full year
    int32_t utcOffset;      // seconds from UTC, -46800..46800
    int64_t time;           // the same moment in seconds since 1970-01-01 UTC

    // Fills the record from calendar time and seconds since 1970; a weekday
    // outside 0..6 becomes 0; utcOffset is set to 0.
    void fromTm(const struct tm &calendar, int64_t seconds);

    // Fills the record from a value of the millisecond clock since start,
    // converted to local calendar time.
    void fromMilliseconds(uint64_t milliseconds);
};

// Range limits of the text form.
constexpr uint32_t DATE_TIME_MONTH_MAX = 12;
constexpr uint32_t DATE_TIME_DAY_MAX = 31;
constexpr uint32_t DATE_TIME_WEEKDAY_MAX = 6;
constexpr uint32_t DATE_TIME_SECONDS_OF_DAY_MAX = 86399;
constexpr int32_t DATE_TIME_UTC_OFFSET_MAX_SECONDS = 46800;

// Reads the text form (counted, need not be terminated). True only when all
// seven fields are present, each in range, and nothing follows; *record is
// written field by field and holds what was read up to a failure.
bool parseDateTime(DateTime *record, const char *text, uint32_t length);

// Writes ` name="<text form>"`.
void writeDateTimeAttribute(TextWriter &writer, const char *name, const DateTime &record);

} // namespace WqManagementClientMessages
