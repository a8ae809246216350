// The Windows twin finds no blockers yet: the Restart Manager (RmGetList over
// the files the update replaces) is to answer here. Until then a file in use
// still fails the update in the unzip library ("in use"), nothing changed.
#include "platform/system/Blockers.h"

std::vector<TBlocker> FindBlockers(const std::string&)
{
    return {};
}
