#pragma once
// JSON-RPC 2.0 calls over the HttpClient seam, for the Steem node and the Steem Engine API.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/seams.h"

namespace sk::steem {

// One call's answer, told apart the way a broadcast needs it: a result, an error object, or no
// answer that can be read (unreachable, time limit, lost connection, an HTTP failure status or a
// body without a result), after which the request may still have been carried out.
struct RpcAnswer {
  enum class Kind { result, error, noAnswer };
  Kind kind = Kind::noAnswer;
  nlohmann::json value;     // the result, or the error object
  std::string description;  // for error and noAnswer: what happened, naming the service
};

// Posts {"jsonrpc": "2.0", "id": 1, "method": method, "params": paramsJson} to url.
RpcAnswer sendJsonRpc(HttpClient& http, const std::string& url, std::string_view method,
                      std::string_view paramsJson, std::string_view service);

// As sendJsonRpc, returning the answer's "result". Throws TransferFailure naming `service`,
// carrying the peer's error message when it gave one; an unreachable peer (HttpFailure) becomes a
// TransferFailure too.
nlohmann::json callJsonRpc(HttpClient& http, const std::string& url, std::string_view method,
                           std::string_view paramsJson, std::string_view service);

// Whether an error object is the node's own refusal of the call: JSON-RPC and the node give
// negative codes. A gateway in front of the node answers its own failures (an upstream time limit,
// say) with other codes, and those say nothing about what the node did.
bool isNodeRefusal(const nlohmann::json& error);

// The texts an error object carries: its message, and the name and messages of its details.
std::string errorTexts(const nlohmann::json& error);

}  // namespace sk::steem
