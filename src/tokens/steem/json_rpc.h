#pragma once
// JSON-RPC 2.0 calls over the HttpClient seam, for the Steem node and the Steem Engine API.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/seams.h"

namespace sk::steem {

// Posts {"jsonrpc": "2.0", "id": 1, "method": method, "params": paramsJson} to url and returns the
// answer's "result". Throws TransferFailure naming `service`, carrying the peer's error message
// when it gave one; an unreachable peer (HttpFailure) becomes a TransferFailure too.
nlohmann::json callJsonRpc(HttpClient& http, const std::string& url, std::string_view method,
                           std::string_view paramsJson, std::string_view service);

}  // namespace sk::steem
