/*
 * Runs HTTP requests one after another on a single libcurl easy handle that lives as long as its
 * object. request() does the transfer and reports failure as status 0; control() wraps it for JSON
 * and turns anything outside 2xx into an exception. Options stay on the handle between calls, so
 * each request sets its own again.
 */
#include "e2e_http.h"

#include <curl/curl.h>

#include <stdexcept>

namespace sk::bench {

namespace {

// libcurl may deliver a body in several pieces, so each is appended; returning any other size
// would abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

Http::Http() : curl_(curl_easy_init()) {
  if (curl_ == nullptr) throw std::runtime_error("curl_easy_init failed");
}

Http::~Http() {
  curl_easy_cleanup(static_cast<CURL*>(curl_));
}

long Http::request(const std::string& method, const std::string& url,
                   const std::vector<std::string>& headers, const std::string& payload,
                   std::string& body) {
  CURL* c = static_cast<CURL*>(curl_);
  body.clear();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // The empty value stops libcurl from adding its own Expect header, which can make a larger POST
  // wait for a 100 Continue.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 120000L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so payload must live until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  } else {
    // Undoes an earlier POST on the handle; any method but "POST" goes out as GET, without the
    // payload.
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  const CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(list);
  // The handle would otherwise keep a pointer to the freed list.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  if (rc != CURLE_OK) return 0;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

nlohmann::json Http::control(const std::string& origin, const std::string& method,
                             const std::string& path, const nlohmann::json& payload) {
  std::string body;
  const long status = request(method, origin + path, {"Content-Type: application/json"},
                              payload.is_null() ? std::string() : payload.dump(), body);
  if (status < 200 || status > 299)
    throw std::runtime_error("control " + path + " answered " + std::to_string(status) + ": " +
                             body);
  return nlohmann::json::parse(body);
}

}  // namespace sk::bench
