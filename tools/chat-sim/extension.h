// Plug-in point for fake services that live beside the chat simulator (tweet API, Steem node,
// Steem Engine RPC). An extension registers itself from a static initializer in its own .cpp, so
// adding a fake never touches the simulator's core files.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

struct SimRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string origin;  // http://127.0.0.1:PORT
};

struct SimResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
};

class SimExtension {
 public:
  virtual ~SimExtension() = default;
  // Service routes; nullopt = not mine.
  virtual std::optional<SimResponse> handle(const SimRequest&) = 0;
  // /_control/... routes.
  virtual std::optional<SimResponse> control(const SimRequest&) { return std::nullopt; }
  // From --option key=value.
  virtual void configure(const std::map<std::string, std::string>& options) { (void)options; }
};

// Called from a static initializer in the extension's .cpp.
void registerSimExtension(std::unique_ptr<SimExtension>);
// Prints on the simulator's console unless --quiet.
void simLog(const std::string& line);
