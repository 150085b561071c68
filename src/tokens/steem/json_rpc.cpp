/*
 * Makes one JSON-RPC 2.0 call over HTTP and returns its result. An unreachable service, an error
 * answer, a bad status and a missing result each become a TransferFailure naming the service.
 */
#include "tokens/steem/json_rpc.h"

#include "core/errors.h"
#include "core/json_text.h"

namespace sk::steem {
namespace {

constexpr std::size_t kMaxMessage = 400;

// Bounds how much of a remote error reaches our message: 450 bytes become the first 400 plus
// "...".
std::string shortened(std::string text) {
  if (text.size() > kMaxMessage) {
    text.resize(kMaxMessage);
    text += "...";
  }
  return text;
}

// Prefers the standard "message" member, then a bare string, and otherwise falls back to the
// error's whole JSON.
std::string errorMessage(const nlohmann::json& error) {
  if (error.is_object()) {
    auto message = error.find("message");
    if (message != error.end() && message->is_string()) return message->get<std::string>();
  }
  if (error.is_string()) return error.get<std::string>();
  return error.dump();
}

}  // namespace

nlohmann::json callJsonRpc(HttpClient& http, const std::string& url, std::string_view method,
                           std::string_view paramsJson, std::string_view service) {
  JsonWriter body;
  body.beginObject();
  body.key("jsonrpc").value("2.0");
  body.key("id").value(1);
  body.key("method").value(method);
  body.key("params").rawValue(paramsJson);
  body.endObject();

  HttpResponse response;
  try {
    response = http.post(url, {{"Content-Type", "application/json"}}, body.str());
  } catch (const HttpFailure& e) {
    throw TransferFailure(std::string(service) + " could not be reached: " + e.what());
  }
  // With exceptions turned off, a body that is not JSON gives a discarded value, which fails the
  // is_object tests below.
  nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, false);
  // Looked at before the HTTP status, so that a node's own explanation sent with, say, a 500 is
  // not lost behind the bare number.
  if (answer.is_object()) {
    auto error = answer.find("error");
    if (error != answer.end() && !error->is_null()) {
      throw TransferFailure(std::string(service) + " refused " + std::string(method) + ": " +
                            shortened(errorMessage(*error)));
    }
  }
  if (response.status < 200 || response.status >= 300) {
    throw TransferFailure(std::string(service) + " answered HTTP " +
                          std::to_string(response.status) + " to " + std::string(method));
  }
  // A "result" that is present but null passes and is returned as null.
  if (!answer.is_object() || !answer.contains("result")) {
    throw TransferFailure(std::string(service) + " gave no result for " + std::string(method));
  }
  return answer["result"];
}

}  // namespace sk::steem
