/*
 * Converts DateTime records between calendar time, their seven-field dotted text form and XML
 * attributes. parseDateTime splits the text on '.' through wq_string_split. The callback
 * dateTimeField parses each field by its position, checks its range and stores it directly in the
 * caller's record, with DateTimeSplit carrying the record, the position and the failure flag
 * between calls. writeDateTimeAttribute writes the fields in the same order, so its output reads
 * back through parseDateTime.
 */
#include "protocols/wq_management_client_messages/conference/date_time.h"

#include "common/text_utils/wq_number_parse.h"
#include "common/text_utils/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/time.h"

namespace WqManagementClientMessages {

namespace {

constexpr uint32_t DATE_TIME_FIELD_COUNT = 7;
constexpr uint32_t SECONDS_PER_HOUR = 3600;
constexpr uint32_t SECONDS_PER_MINUTE = 60;
constexpr uint32_t TM_YEAR_BASE = 1900;

struct DateTimeSplit {
    DateTime *record;
    uint32_t field;  // fields seen so far
    bool failed;
};

bool inRange(uint32_t value, uint32_t low, uint32_t high)
{
    return value >= low && value <= high;
}

// One field of the dotted form. Empty or quoted fields are refused: the
// number parsers would read an empty text as 0.
void dateTimeField(void *user, const char *field, uint32_t length, bool quoted, bool)
{
    DateTimeSplit *split = static_cast<DateTimeSplit *>(user);
    if (split->failed)
        return;
    // The field is counted before any check, so parseDateTime can tell a short text apart from a
    // long one: six fields leave the count at 6, while a seventh-plus field fails at index 7.
    uint32_t index = split->field++;
    if (index >= DATE_TIME_FIELD_COUNT || length == 0 || quoted) {
        split->failed = true;
        return;
    }
    DateTime *record = split->record;
    uint32_t value = 0;
    bool ok = false;
    // Position decides the meaning: "1.2.3.4.5.-60.7" gives year 1, month 2, day 3, weekday 4,
    // secondsOfDay 5, utcOffset -60 and time 7. Year and time take any value their parser accepts;
    // the other fields are checked against the header limits.
    switch (index) {
    case 0:
        ok = parseUint32(&value, field, length);
        if (ok)
            record->year = value;
        break;
    case 1:
        ok = parseUint32(&value, field, length) && inRange(value, 1, DATE_TIME_MONTH_MAX);
        if (ok)
            record->month = value;
        break;
    case 2:
        ok = parseUint32(&value, field, length) && inRange(value, 1, DATE_TIME_DAY_MAX);
        if (ok)
            record->day = value;
        break;
    case 3:
        ok = parseUint32(&value, field, length) && value <= DATE_TIME_WEEKDAY_MAX;
        if (ok)
            record->weekday = value;
        break;
    case 4:
        ok = parseUint32(&value, field, length) && value <= DATE_TIME_SECONDS_OF_DAY_MAX;
        if (ok)
            record->secondsOfDay = value;
        break;
    case 5: {
        int32_t offset = 0;
        ok = parseInt32(&offset, field, length) && offset >= -DATE_TIME_UTC_OFFSET_MAX_SECONDS &&
             offset <= DATE_TIME_UTC_OFFSET_MAX_SECONDS;
        if (ok)
            record->utcOffset = offset;
        break;
    }
    default: {
        int64_t seconds = 0;
        ok = parseInt64(&seconds, field, length);
        if (ok)
            record->time = seconds;
        break;
    }
    }
    if (!ok)
        split->failed = true;
}

} // namespace

void DateTime::fromTm(const struct tm &calendar, int64_t seconds)
{
    // tm counts years from 1900 and months from 0, hence the adjustments.
    year = static_cast<uint32_t>(calendar.tm_year + static_cast<int>(TM_YEAR_BASE));
    month = static_cast<uint32_t>(calendar.tm_mon + 1);
    day = static_cast<uint32_t>(calendar.tm_mday);
    // For example, 13:05:09 gives 13 * 3600 + 5 * 60 + 9 = 47109.
    secondsOfDay = static_cast<uint32_t>(calendar.tm_hour) * SECONDS_PER_HOUR +
                   static_cast<uint32_t>(calendar.tm_min) * SECONDS_PER_MINUTE + static_cast<uint32_t>(calendar.tm_sec);
    weekday = calendar.tm_wday >= 0 && calendar.tm_wday <= static_cast<int>(DATE_TIME_WEEKDAY_MAX)
                  ? static_cast<uint32_t>(calendar.tm_wday)
                  : 0;
    time = seconds;
    utcOffset = 0;
}

void DateTime::fromMilliseconds(uint64_t milliseconds)
{
    struct tm calendar = {};
    int64_t seconds = 0;
    uint32_t rest = 0;
    // The value written to rest is not used.
    wq_time_ms_to_tm(milliseconds, &calendar, &seconds, &rest);
    fromTm(calendar, seconds);
}

bool parseDateTime(DateTime *record, const char *text, uint32_t length)
{
    if (record == nullptr || text == nullptr)
        return false;
    DateTimeSplit split = {record, 0, false};
    wq_string_split(text, length, dateTimeField, &split, '.', true);
    // Both checks are needed: failed catches a bad field and the count catches missing ones, since
    // "1.2.3.4.5.6" fails nothing but has only six fields.
    return !split.failed && split.field == DATE_TIME_FIELD_COUNT;
}

void writeDateTimeAttribute(TextWriter &writer, const char *name, const DateTime &record)
{
    // The leading space lets this follow other attributes in an open tag.
    writer.printf(" %s=\"%u.%u.%u.%u.%u.%d.%L64d\"", name, record.year, record.month, record.day, record.weekday,
                  record.secondsOfDay, record.utcOffset, record.time);
}

} // namespace WqManagementClientMessages
