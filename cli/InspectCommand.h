#pragma once
// quillet-batch --inspect FILE: loads one file as a run would and prints its
// parameter record as one JSON object.
#include <ostream>
#include <string>

// Returns 0 when the file loaded, 1 otherwise (the JSON is printed either
// way). A path that names something other than a regular file (a FIFO, a
// device, a folder) is not opened: a line on err says so, and it returns 2.
int RunInspect(const std::string& path, std::ostream& out, std::ostream& err);
