/*
 * Makes blocking HTTP requests through libcurl. A session keeps one handle and sets its options
 * afresh for each request, while httpRequest builds a session for a single call. Transport
 * failures come back as status 0 with an error text; control turns these and any answer outside
 * 2xx into exceptions and parses the rest as JSON.
 */
#include <curl/curl.h>
#include <strings.h>

#include <stdexcept>

#include "harness.h"

namespace sk::e2e {

namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};

// libcurl treats a return value other than the number of bytes offered as a write error and aborts
// the transfer, so the full product is returned.
size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

HttpSession::HttpSession() {
  // A function-local static is initialised once, even with several threads, and before the first
  // handle is made.
  static CurlGlobal global;
  curl_ = curl_easy_init();
  if (!curl_) throw std::runtime_error("curl_easy_init failed");
}

HttpSession::~HttpSession() {
  curl_easy_cleanup(static_cast<CURL*>(curl_));
}

HttpResult HttpSession::request(const std::string& method, const std::string& url,
                                const std::vector<std::string>& headers, const std::string& body,
                                bool followRedirects, Millis timeout) {
  CURL* curl = static_cast<CURL*>(curl_);
  curl_easy_reset(curl);  // keeps the connection, forgets the last request's options
  HttpResult result;
  curl_slist* list = nullptr;
  bool expectGiven = false;
  for (const auto& h : headers) {
    list = curl_slist_append(list, h.c_str());
    expectGiven |= h.size() >= 7 && strncasecmp(h.c_str(), "expect:", 7) == 0;
  }
  // Unless a test asks for it, no "Expect: 100-continue" on large posts.
  if (!expectGiven) list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy this buffer, so body has to live until the transfer ends. The explicit
    // size lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  } else if (method != "GET") {
    // Setting POSTFIELDS below makes libcurl prepare a POST, but the custom name still replaces
    // the verb: a DELETE with a body goes out as DELETE.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
  }
  const CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective) result.effectiveUrl = effective;
  } else {
    result.error = curl_easy_strerror(rc);
  }
  // The handle outlives this call, so it must let go of the list before the list is freed.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);
  return result;
}

json HttpSession::control(const std::string& origin, const std::string& method,
                          const std::string& path, const json& body) {
  const HttpResult r = request(method, origin + path, {"Content-Type: application/json"},
                               body.is_null() ? std::string() : body.dump(), false, Millis(120000));
  if (r.status == 0) throw std::runtime_error("control " + path + " failed: " + r.error);
  if (r.status < 200 || r.status > 299)
    throw std::runtime_error("control " + path + " answered " + std::to_string(r.status) + ": " +
                             r.body);
  return json::parse(r.body);
}

HttpResult httpRequest(const std::string& method, const std::string& url,
                       const std::vector<std::string>& headers, const std::string& body,
                       bool followRedirects, Millis timeout) {
  // A session that cannot be created is reported like a failed request, so callers need to check
  // only the status.
  try {
    return HttpSession().request(method, url, headers, body, followRedirects, timeout);
  } catch (const std::runtime_error& e) {
    HttpResult failed;
    failed.error = e.what();
    return failed;
  }
}

}  // namespace sk::e2e
