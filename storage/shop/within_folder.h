// Whether a path, perhaps not made yet, lies in a folder: what keeps a
// backup out of the shop it copies. The path is followed as the system will
// follow it once its missing parents are made, and the folder it ends in is
// compared by identity (device and inode) with the folder and its real
// parents, so that no spelling of the path (links, "..", a relative path)
// hides that it is inside.
#pragma once

#include <string>

// Returns true iff `target` is the shop's folder `shop` or lies below it,
// once its missing parents are made: the folder it would be made in, or a
// real parent of that, is the shop's folder (links followed as the system
// follows them; a ".." after a folder not yet made comes back out of it).
bool within_folder(const std::string& target, const std::string& shop);
