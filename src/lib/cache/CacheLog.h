// Log lines of the cache code that carry a fixed function name.
#pragma once

#include "psp/PspTarnelLog.h"

#define CACHE_LOG_AS(function, level, prefix, format, ...)                                                    \
    ::tn::PspTarnelLog::getInstance().log(format, ::tn::PspTarnelLog::OUTPUT_DEFAULT, (level), __FILE__, __LINE__, \
                                          function, prefix __VA_OPT__(, ) __VA_ARGS__)
