/*
 * Reads the wall clock once through the C library, converts it to local broken-down time and
 * shifts its year and month to calendar values; Today is the date part of Now.
 */
#include "kelbase/calendar.h"

#include <ctime>

namespace {

std::tm LocalNow()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

} // namespace

CalendarDate Today()
{
    return Now().date;
}

LocalDateTime Now()
{
    const std::tm local = LocalNow();
    LocalDateTime result;
    result.date = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
    result.hour = local.tm_hour;
    result.minute = local.tm_min;
    // A leap second is shown as the last ordinary one.
    result.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    return result;
}
