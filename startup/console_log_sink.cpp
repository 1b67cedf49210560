/*
 * Prints a log record's time and text on standard output only while logToConsole is set.
 */
#include "startup/console_log_sink.h"

#include "common/logging_hub/logging_hub.h"
#include "common/text_utils/wq_printf.h"
#include "startup/start_arguments.h"

void console_log_sink(void *user, const LogRecord *record)
{
    if (logToConsole)
        wq_printf("%L64u: %s\n", record->time, record->text);
}
