// `torvane_e2e partitions`: the partition search of a disk image.
#pragma once

// torvane_e2e partitions --image IMG --depth DEPTH[,DEPTH...] [--listed]
//   DEPTH: standard|advanced|cylinder
// Runs the searches one after the other on the same disk, as a search
// dialog does when the user asks again: each search knows what the listing
// shows and what the searches before it found. Prints one line per
// partition found, in the order found:
//   TYPE START SECTORS   (and, tab-separated, how it was found)
// Exit code 0 after the searches, 1 when the image cannot be opened, 2 on bad usage.
int RunPartitionsMode(int argc, char** argv);
