// Integrity check of a database file: opens it read-only; checks the prefix,
// walks the chains of the internal files from the system directory and the
// table list, loads every table's definitions and counters, checks its record
// pages against its record count and every B-tree's order, counts and
// references against the records, and compares the pages reached with the
// pages the free-space maps mark used. It never writes the file. Beside a
// live writer (another handle writing the file) what it finds is no verdict:
// the writer may be in the middle of a transaction or a commit.
#pragma once

#include <string>
#include <vector>

#include "core/MRVPassword.h"

namespace veltrane::tool {

struct TMRVCheckReport {
  std::vector<std::string> Checked;   // what was checked, one line each
  std::vector<std::string> Problems;  // every problem found, one line each
  bool InUse = false;                 // a writer had the file open
  bool Sound() const { return Problems.empty(); }
};

// Never raises for a damaged file: what cannot be read becomes a problem.
// `password`: the password of an enciphered file (8-bit text).
TMRVCheckReport MRVCheckDatabase(const std::string& fileName, const TMRVPassword& password = {});

}  // namespace veltrane::tool
