// The simulator's side of the extension hook, and its console.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "extension.h"

namespace sim {

std::vector<std::unique_ptr<SimExtension>>& registeredExtensions();
void setSimQuiet(bool quiet);
// Prints one line on the console whatever --quiet says.
void consoleLine(const std::string& line);

}  // namespace sim
