/*
 * Sends a JSON-RPC request in one HTTP POST and sorts the reply into result, error or noAnswer.
 * sendJsonRpc does not throw for an HttpFailure or an unreadable body but describes it in the
 * RpcAnswer; callJsonRpc wraps it and turns everything but a result into a TransferFailure.
 * isNodeRefusal and errorTexts read the error object that sendJsonRpc leaves in value.
 */
#include "providers/steem/json_rpc.h"

#include "util/errors.h"
#include "util/json_text.h"

namespace sk::steem {
namespace {

constexpr std::size_t kMaxMessage = 400;

std::string shortened(std::string text) {
  if (text.size() > kMaxMessage) {
    text.resize(kMaxMessage);
    text += "...";
  }
  return text;
}

// Falls back from the message member to a plain string and last to the whole value as JSON, so
// other error shapes still give some text.
std::string errorMessage(const nlohmann::json& error) {
  if (error.is_object()) {
    auto message = error.find("message");
    if (message != error.end() && message->is_string()) return message->get<std::string>();
  }
  if (error.is_string()) return error.get<std::string>();
  return error.dump();
}

void addString(std::string& out, const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return;
  auto found = object.find(key);
  if (found != object.end() && found->is_string()) out += "\n" + found->get<std::string>();
}

}  // namespace

RpcAnswer sendJsonRpc(HttpClient& http, const std::string& url, std::string_view method,
                      std::string_view paramsJson, std::string_view service) {
  JsonWriter body;
  body.beginObject();
  body.key("jsonrpc").value("2.0");
  body.key("id").value(1);
  body.key("method").value(method);
  body.key("params").rawValue(paramsJson);
  body.endObject();

  RpcAnswer out;
  HttpResponse response;
  try {
    response = http.post(url, {{"Content-Type", "application/json"}}, body.str());
  } catch (const HttpFailure& e) {
    out.description = std::string(service) + " could not be reached: " + e.what();
    return out;
  }
  // With exceptions turned off, a body that is not JSON becomes a discarded value, which fails
  // is_object and falls through to the checks below.
  nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, false);
  if (answer.is_object()) {
    auto error = answer.find("error");
    // Read before the HTTP status, so an error object sent with status 500 still counts as an
    // error; an error member of null counts as absent.
    if (error != answer.end() && !error->is_null()) {
      out.kind = RpcAnswer::Kind::error;
      out.value = *error;
      out.description = std::string(service) + " refused " + std::string(method) + ": " +
                        shortened(errorMessage(*error));
      return out;
    }
  }
  if (response.status < 200 || response.status >= 300) {
    out.description = std::string(service) + " answered HTTP " + std::to_string(response.status) +
                      " to " + std::string(method);
    return out;
  }
  // A result of null passes, since only the member's presence is tested.
  if (!answer.is_object() || !answer.contains("result")) {
    out.description = std::string(service) + " gave no result for " + std::string(method);
    return out;
  }
  out.kind = RpcAnswer::Kind::result;
  out.value = std::move(answer["result"]);
  return out;
}

nlohmann::json callJsonRpc(HttpClient& http, const std::string& url, std::string_view method,
                           std::string_view paramsJson, std::string_view service) {
  RpcAnswer answer = sendJsonRpc(http, url, method, paramsJson, service);
  if (answer.kind != RpcAnswer::Kind::result) throw TransferFailure(answer.description);
  return std::move(answer.value);
}

bool isNodeRefusal(const nlohmann::json& error) {
  if (!error.is_object()) return false;
  auto code = error.find("code");
  // The parser stores non-negative integers as unsigned, so -32000 passes while 504 does not, and
  // neither does a code given as text.
  return code != error.end() && code->is_number_integer() && !code->is_number_unsigned() &&
         code->get<std::int64_t>() < 0;
}

std::string errorTexts(const nlohmann::json& error) {
  // Not shortened, so a caller can search the full text.
  std::string out = errorMessage(error);
  if (!error.is_object()) return out;
  auto data = error.find("data");
  if (data == error.end() || !data->is_object()) return out;
  addString(out, *data, "name");
  addString(out, *data, "message");
  auto stack = data->find("stack");
  if (stack != data->end() && stack->is_array()) {
    for (const auto& frame : *stack) addString(out, frame, "format");
  }
  return out;
}

}  // namespace sk::steem
