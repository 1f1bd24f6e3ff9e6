/*
 * Formats the Deep sweep's status text, with the end sector printed as an unsigned long long.
 */
#include "fsrecovery/module/deep_sweeper.h"

#include <cstdio>

namespace torvane {

std::string DeepSweepStatusText(std::uint64_t endSector)
{
    char text[64];
    std::snprintf(text, sizeof text, "sectors  of  total %llu", static_cast<unsigned long long>(endSector));
    return text;
}

}  // namespace torvane
