#pragma once
// The one HTTP client of the bot: HTTP/1.1 on Boost.Beast over the same non-blocking socket layer
// as the chat feed. A finished connection is kept for its origin and used for the next request
// there, so a chat post costs one round trip; two threads posting at once each take their own.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/seams.h"

namespace sk {

struct Url;

class BeastHttpClient : public HttpClient {
 public:
  struct Options {
    std::chrono::milliseconds connectTimeout{10'000};  // resolving, connecting and TLS
    std::chrono::milliseconds totalTimeout{20'000};    // the whole request, redirects included
    // Open a new connection for every request and never keep it (only to measure what keep-alive
    // saves).
    bool freshConnections = false;
  };

  BeastHttpClient();
  explicit BeastHttpClient(Options options);
  ~BeastHttpClient() override;
  BeastHttpClient(const BeastHttpClient&) = delete;
  BeastHttpClient& operator=(const BeastHttpClient&) = delete;

  // Sends exactly these headers, after Host and before Content-Length. An empty value is sent as
  // an empty header. Does not follow redirects.
  HttpResponse post(const std::string& url, const std::vector<HttpHeader>& headers,
                    const std::string& body) override;
  // Follows up to 10 redirects (https anywhere, http only to loopback).
  HttpResponse get(const std::string& url) override;

  class Connection;

 private:
  struct Request;
  struct Answer;
  HttpResponse perform(const std::string& url, const std::vector<HttpHeader>* headers,
                       const std::string* body);
  // One request and its answer on a kept or a new connection.
  Answer exchange(const Url& url, Request& request, std::chrono::steady_clock::time_point deadline);
  std::unique_ptr<Connection> open(const Url& url, std::chrono::steady_clock::time_point deadline);
  std::unique_ptr<Connection> takeIdle(const std::string& origin);
  void keep(std::unique_ptr<Connection> connection);
  struct Shared;
  Shared& withTls();

  Options options_;
  std::unique_ptr<Shared> shared_;  // what every connection uses; outlives them all
  std::mutex mutex_;  // guards idle_ and the TLS context that shared_ makes on first use
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace sk
