#pragma once
// The one HTTP client of the bot, on libcurl. Each request borrows an easy handle from a small pool
// and gives it back, so the connections and TLS sessions a handle keeps stay alive from one request
// to the next, and two threads posting at once each get their own handle.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/seams.h"

namespace sk {

class CurlHttpClient : public HttpClient {
 public:
  struct Options {
    std::chrono::milliseconds connectTimeout{10'000};
    std::chrono::milliseconds totalTimeout{20'000};
    // Open a new connection for every request and never keep it (only to measure what keep-alive
    // saves).
    bool freshConnections = false;
  };

  CurlHttpClient();
  explicit CurlHttpClient(Options options);
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  // Sends exactly these headers (curl adds only Host and Content-Length). An empty value is sent as
  // an empty header. Does not follow redirects.
  HttpResponse post(const std::string& url, const std::vector<HttpHeader>& headers,
                    const std::string& body) override;
  // Follows redirects (https anywhere, http only to loopback).
  HttpResponse get(const std::string& url) override;

 private:
  HttpResponse perform(const std::string& url, const std::vector<HttpHeader>* headers,
                       const std::string* body);
  // Handles are CURL* (kept as void* so that curl.h stays out of this header).
  void* acquire();
  void release(void* handle);

  Options options_;
  std::mutex poolMutex_;
  std::vector<void*> idle_;
};

}  // namespace sk
