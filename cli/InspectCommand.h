#pragma once
// quillet-batch --inspect FILE: loads one file as a run would and prints its
// parameter record as one JSON object.
#include <ostream>
#include <string>

// Returns 0 when the file loaded, 1 otherwise (the JSON is printed either way).
int RunInspect(const std::string& path, std::ostream& out);
