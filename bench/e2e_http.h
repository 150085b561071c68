#pragma once
// A libcurl handle kept open between requests (one connection, kept alive), for the simulator's
// control API and for the reference client's chat posts.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sk::bench {

class Http {
 public:
  Http();
  ~Http();
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  // Returns the status (0 when no answer came) and fills body.
  long request(const std::string& method, const std::string& url,
               const std::vector<std::string>& headers, const std::string& payload,
               std::string& body);
  // A control call with a JSON body (null: none); throws unless it answers 2xx with JSON.
  nlohmann::json control(const std::string& origin, const std::string& method,
                         const std::string& path, const nlohmann::json& payload = nullptr);

 private:
  void* curl_;
};

}  // namespace sk::bench
