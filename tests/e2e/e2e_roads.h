// How torvane_e2e saves what a search session found, and what it prints.
//
//   --road tree   (the default) ticks the whole results tree and saves it as
//                 the tree's "Save" does;
//   --road list   lists every folder of the result through the session (the
//                 listing the dialog makes when a folder is selected in the
//                 tree, the naming of lost FAT folders included) and saves
//                 each folder's file rows as the list's "Save" does, through
//                 the session's list-row road and its ListSaveRequest, into
//                 OUT/<the folder's path as the tree road names it>;
//   --open N      also copies N files, spread evenly over the result's file
//                 rows, through the Open road (the session's RunOpenFileHere,
//                 as a double-click in the list does) into
//                 OUT/.open/<the folder's path>/<the file's name>.
//
// Each save counts its selection first and then saves it, as the saving
// dialog does. Standard output gets the summary line
// "files N folders N bytes N" and then the saving dialog's end text, each
// of its lines prefixed "end: ". Files that were not saved exactly, and
// opens that failed, are listed on standard error, one a line
// ("outcome<TAB>path<TAB>detail"), as is each folder of which sectors could
// not be read ("unreadable-folder<TAB>path<TAB>N sectors").
#pragma once

#include "fsrecovery/search_session.h"
#include "savekit/save_session.h"

#include <cstdlib>
#include <string>

namespace torvane::e2e {

struct SaveRoads {
    bool listRoad = false;   // --road list
    int open = 0;            // --open N
};

// Takes `arg` when it is --road or --open (reading its value with `value`);
// false when it is neither. `bad` is set for a value that is not understood.
template <typename Value>
bool TakeRoadOption(const std::string& arg, Value&& value, SaveRoads& roads, bool& bad)
{
    if (arg == "--road") {
        const std::string v = value();
        if (v == "tree")
            roads.listRoad = false;
        else if (v == "list")
            roads.listRoad = true;
        else
            bad = true;
        return true;
    }
    if (arg == "--open") {
        const std::string v = value();
        char* end = nullptr;
        const long n = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end != '\0' || n < 0 || n > 1000000)
            bad = true;
        else
            roads.open = static_cast<int>(n);
        return true;
    }
    return false;
}

inline constexpr char kRoadUsage[] = "[--road tree|list] [--open N]";

}  // namespace torvane::e2e
