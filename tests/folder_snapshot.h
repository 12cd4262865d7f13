// What a folder holds, read back whole, so that a test can compare a shop
// folder before and after a run, or with what it should hold, entry by entry.
#pragma once

#include <map>
#include <set>
#include <string>

// Every entry of `folder` by name: a file's bytes, "<folder>" for a folder,
// "<link> target" for a symbolic link (not followed).
// REQUIRES: no FIFO or device in `folder` (its bytes would be read).
std::map<std::string, std::string> folder_files(const std::string& folder = "db");

// The names of the entries of `folder`.
std::set<std::string> folder_names(const std::string& folder = "db");
