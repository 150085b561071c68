#include <iostream>
#include <mutex>
#include <vector>

#include "extension.h"
#include "extensions_internal.h"

namespace sim {

std::vector<std::unique_ptr<SimExtension>>& registeredExtensions() {
  // Function-local so that registration from other files' static initializers finds it built.
  static std::vector<std::unique_ptr<SimExtension>> list;
  return list;
}

namespace {
std::mutex& consoleMutex() {
  static std::mutex mu;  // guards std::cout, so that lines from several threads stay whole
  return mu;
}
bool& quietFlag() {
  static bool quiet = false;
  return quiet;
}
}  // namespace

void setSimQuiet(bool quiet) {
  quietFlag() = quiet;
}

void consoleLine(const std::string& line) {
  std::lock_guard lock(consoleMutex());
  std::cout << line << std::endl;
}

}  // namespace sim

void registerSimExtension(std::unique_ptr<SimExtension> extension) {
  sim::registeredExtensions().push_back(std::move(extension));
}

void simLog(const std::string& line) {
  if (!sim::quietFlag()) sim::consoleLine(line);
}
