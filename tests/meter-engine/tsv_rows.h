#pragma once
// Rows of a tab-separated data file for table-driven tests.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The cells of each row of the file at `path`, split at tabs; empty lines and
// lines starting with '#' are skipped. A file that cannot be opened fails the
// test and gives no rows.
inline std::vector<std::vector<std::string>> ReadTsvRows(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::istringstream cellsIn(line);
    for (std::string cell; std::getline(cellsIn, cell, '\t');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}
