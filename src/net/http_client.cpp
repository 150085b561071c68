/*
 * Sends a GET or POST and returns the answer's status and body; failures to connect, send or read
 * are thrown as HttpFailure. perform follows redirects, exchange gets one answer over a kept or
 * new connection, and open connects and does the TLS handshake. A single deadline, set in perform,
 * spans all redirects and the retry. A connection in use belongs to the call that holds it;
 * between calls it waits in idle_, which mutex_ guards along with the creation of the TLS context.
 */
#include "net/http_client.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "net/endpoint.h"
#include "net/polled_socket.h"
#include "net/tcp_connect.h"
#include "util/errors.h"

namespace sk {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// An answer larger than this is refused rather than held in memory.
constexpr std::size_t kMaxBodyBytes = 32u << 20;
constexpr std::size_t kMaxHeadBytes = 64u << 10;
constexpr int kMaxRedirects = 10;

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Serves both as the key for kept connections and as the only part of an address quoted in errors,
// since a path or query may hold a secret. The default port is left out, so an address that spells
// out 443 for https shares connections with one that does not.
std::string originOf(const Url& url) {
  return url.scheme + "://" + url.authority();
}

bool isRedirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The address a Location header names, made absolute against the address that answered.
std::string resolveLocation(const Url& base, std::string_view location) {
  const std::size_t schemeEnd = location.find("://");
  // The "://" marks a scheme only if it comes before any slash, question mark or fragment mark. A
  // path whose query carries a full address has it later and stays relative to base.
  if (schemeEnd != std::string_view::npos && location.find_first_of("/?#") > schemeEnd)
    return std::string(location);
  if (location.substr(0, 2) == "//") return base.scheme + ":" + std::string(location);
  const std::string origin = originOf(base);
  if (!location.empty() && location.front() == '/') return origin + std::string(location);
  std::string_view path(base.target);
  path = path.substr(0, path.find('?'));
  // The location replaces everything after the last slash of the path: target /a/b?q=1 with
  // location c gives /a/c. The query is cut first, as it may hold slashes of its own.
  return origin + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
}

std::string describe(const char* step, error_code ec) {
  if (ec == asio::error::timed_out) return std::string(step) + " timed out";
  if (ec == http::error::body_limit)
    return "the answer is larger than " + std::to_string(kMaxBodyBytes >> 20) + " MB";
  return std::string(step) + " failed: " + ec.message();
}

// Throws unless `url` is an http(s) address that may be used; the address itself is never
// repeated, as it may hold credentials.
Url usableUrl(const std::string& text) {
  auto url = parseUrl(text);
  if (!url || (url->scheme != "https" && url->scheme != "http"))
    throw HttpFailure("not a usable http(s) address");
  if (!url->isTls() && !isLoopbackHost(url->host))
    throw HttpFailure("refusing plain http to " + originOf(*url) +
                      ": only loopback addresses may be used");
  return *url;
}

// The body pointer selects the method: null makes a GET, while an empty string still makes a POST
// with a content length of 0.
http::request<http::string_body> makeRequest(const Url& url, const std::vector<HttpHeader>* headers,
                                             const std::string* body) {
  http::request<http::string_body> request(body ? http::verb::post : http::verb::get, url.target,
                                           11);
  request.set(http::field::host, url.authority());
  if (headers) {
    for (const HttpHeader& header : *headers) {
      // A header's value is never quoted back: it may be a key.
      if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), isTokenChar))
        throw HttpFailure("invalid HTTP header name \"" + header.name + "\"");
      // The explicit length of 3 keeps the zero byte in the searched set; a plain literal would
      // end before it. A line break in a value would start another header line.
      if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        throw HttpFailure("the value of HTTP header " + header.name + " holds a line break");
      // Unlike set, insert keeps fields of the same name side by side, so a header listed twice is
      // sent twice.
      request.insert(header.name, header.value);
    }
  }
  if (body) {
    request.body() = *body;
    request.content_length(body->size());
  }
  return request;
}

// The outcome of one request on one connection. When error is set, step names what failed and
// response is not filled in; otherwise response and keepAlive hold. step points at string
// literals, so nothing owns it.
struct RoundTrip {
  error_code error;
  const char* step = "";
  bool answerStarted = false;  // some of the answer arrived before the failure
  http::response<http::string_body> response;
  bool keepAlive = false;
};

}  // namespace

struct BeastHttpClient::Shared {
  asio::io_context io;              // the sockets' owner; nothing runs on it
  std::optional<ssl::context> tls;  // made at the first https request: it loads the trust store
};

struct BeastHttpClient::Request {
  http::request<http::string_body> message;
};

struct BeastHttpClient::Answer {
  http::response<http::string_body> message;
};

// One connection to one origin, with the bytes read past the last answer.
class BeastHttpClient::Connection {
 public:
  explicit Connection(std::string origin) : origin_(std::move(origin)) {}

  const std::string& origin() const { return origin_; }
  void startPlain(tcp::socket socket) { plain_.emplace(std::move(socket)); }
  ssl::stream<PolledSocket>& startTls(tcp::socket socket, ssl::context& tls) {
    return tls_.emplace(std::move(socket), tls);
  }
  // One of startPlain and startTls must have been called before, as plain_ is dereferenced without
  // a check. For TLS this is the socket below the encryption, where the deadline is set.
  PolledSocket& socket() { return tls_ ? tls_->next_layer() : *plain_; }

  // A kept connection that has something to read before a request was sent was closed (or
  // spoken out of turn) by the server: it cannot carry the next request.
  bool closedByPeer() {
    // Leftover bytes would otherwise be parsed as the beginning of the next answer.
    if (buffer_.size() > 0) return true;
    return socket().readableNow();
  }

  RoundTrip roundTrip(const http::request<http::string_body>& request, Clock::time_point deadline) {
    // Replaces the deadline left by the handshake or by an earlier request; it covers both the
    // write and the read in run.
    socket().waitUntil(deadline);
    return tls_ ? run(*tls_, request) : run(*plain_, request);
  }

 private:
  template <class Stream>
  RoundTrip run(Stream& stream, const http::request<http::string_body>& request) {
    RoundTrip trip;
    http::write(stream, request, trip.error);
    if (trip.error) {
      trip.step = "sending the request";
      return trip;
    }
    http::response_parser<http::string_body> parser;
    parser.header_limit(kMaxHeadBytes);
    parser.body_limit(kMaxBodyBytes);
    http::read(stream, buffer_, parser, trip.error);
    // A TLS server may end an answer that runs to the end of the connection without saying so.
    if (trip.error == ssl::error::stream_truncated && parser.got_some()) {
      trip.error = {};
      // put_eof decides whether the answer may end here. One that announced its length or is
      // chunked and was cut short gets an error again, so a partial body is not returned as whole.
      parser.put_eof(trip.error);
    }
    if (trip.error) {
      trip.step = "reading the answer";
      // Bytes can be in the buffer before the parser has consumed any, and they too prove that the
      // server began to answer.
      trip.answerStarted = parser.got_some() || buffer_.size() > 0;
      return trip;
    }
    // Must be read before release moves the message out. An answer that ends with the connection,
    // or asks to close it, leaves nothing to reuse.
    trip.keepAlive = !parser.get().need_eof();
    trip.response = parser.release();
    return trip;
  }

  std::string origin_;
  std::optional<PolledSocket> plain_;
  std::optional<ssl::stream<PolledSocket>> tls_;
  // Lives as long as the connection, because a read can fetch bytes beyond the answer it was made
  // for.
  beast::flat_buffer buffer_;
};

BeastHttpClient::BeastHttpClient() : BeastHttpClient(Options{}) {}

BeastHttpClient::BeastHttpClient(Options options)
    : options_(options), shared_(std::make_unique<Shared>()) {}

// Defined here, where Shared and Connection are complete types, which unique_ptr needs in order to
// destroy them.
BeastHttpClient::~BeastHttpClient() = default;

HttpResponse BeastHttpClient::post(const std::string& url, const std::vector<HttpHeader>& headers,
                                   const std::string& body) {
  return perform(url, &headers, &body);
}

HttpResponse BeastHttpClient::get(const std::string& url) {
  // With no headers to pass on, a followed redirect cannot carry a caller's key to another origin.
  return perform(url, nullptr, nullptr);
}

HttpResponse BeastHttpClient::perform(const std::string& text,
                                      const std::vector<HttpHeader>* headers,
                                      const std::string* body) {
  const auto deadline = Clock::now() + options_.totalTimeout;
  Url url = usableUrl(text);
  for (int redirects = 0;; ++redirects) {
    Request request{makeRequest(url, headers, body)};
    http::response<http::string_body> answer = exchange(url, request, deadline).message;
    const auto location = answer.find(http::field::location);
    // A post is never redirected: its 3xx answer goes back to the caller as it is, and so does a
    // redirect that has no Location.
    if (body || !isRedirect(answer.result_int()) || location == answer.end())
      return HttpResponse{static_cast<long>(answer.result_int()), std::move(answer.body())};
    // The counter holds the redirects already followed, so ten are followed and the eleventh
    // fails, after eleven requests at most.
    if (redirects == kMaxRedirects)
      throw HttpFailure("HTTP request to " + originOf(url) + " failed: more than " +
                        std::to_string(kMaxRedirects) + " redirects");
    const auto value = location->value();
    const std::string next = resolveLocation(url, std::string_view(value.data(), value.size()));
    try {
      // Each new address passes the same check as the first, so a redirect cannot lead from https
      // to plain http on a remote host. If it throws, url still holds the address that answered,
      // which the message then names.
      url = usableUrl(next);
    } catch (const HttpFailure& refused) {
      throw HttpFailure("HTTP request to " + originOf(url) + " was redirected: " + refused.what());
    }
  }
}

BeastHttpClient::Answer BeastHttpClient::exchange(const Url& url, Request& request,
                                                  Clock::time_point deadline) {
  const std::string origin = originOf(url);
  std::unique_ptr<Connection> connection;
  if (!options_.freshConnections) connection = takeIdle(origin);
  // Runs at most twice: a second pass happens only after a kept connection failed, and it always
  // opens a new one, whose failure is final.
  for (;;) {
    const bool kept = connection != nullptr;
    if (!kept) connection = open(url, deadline);
    RoundTrip trip = connection->roundTrip(request.message, deadline);
    if (!trip.error) {
      // Only a connection whose answer was read to its end is kept; after an error it is closed
      // below.
      if (trip.keepAlive && !options_.freshConnections) keep(std::move(connection));
      return Answer{std::move(trip.response)};
    }
    connection.reset();
    // A kept connection can fail before any answer when the server closed it just as the request
    // went out. Only a GET is asked again: the server may have acted on a post (a chat line, a
    // transfer), and that must surface as a failure whose outcome is unknown, never go twice.
    if (kept && !trip.answerStarted && trip.error != asio::error::timed_out &&
        request.message.method() == http::verb::get)
      continue;
    throw HttpFailure("HTTP request to " + origin + " failed: " + describe(trip.step, trip.error));
  }
}

std::unique_ptr<BeastHttpClient::Connection> BeastHttpClient::open(const Url& url,
                                                                   Clock::time_point deadline) {
  const std::string origin = originOf(url);
  const std::string failed = "HTTP request to " + origin + " failed: ";
  auto connection = std::make_unique<Connection>(origin);
  // One limit for connecting and the TLS handshake together, never beyond the whole request's:
  // with 3 s left and a connect timeout of 10 s, 3 s apply.
  const auto openDeadline = std::min(deadline, Clock::now() + options_.connectTimeout);
  tcp::socket socket(shared_->io);
  if (const auto failure = connectWithin(socket, url, openDeadline)) {
    // usableUrl judged only the host as written; this refuses a name such as localhost that led to
    // some other address.
    if (failure->notLoopback)
      throw HttpFailure(failed + "plain http reached an address that is not loopback");
    throw HttpFailure(failed + describe(failure->step, failure->error));
  }
  if (!url.isTls()) {
    connection->startPlain(std::move(socket));
    return connection;
  }
  auto& stream = connection->startTls(std::move(socket), *withTls().tls);
  // Has to precede the handshake, which is not begun when a problem is reported.
  const std::string problem = verifyPeerAs(stream, url.host);
  if (!problem.empty()) throw HttpFailure(failed + problem);
  connection->socket().waitUntil(openDeadline);
  error_code ec;
  stream.handshake(ssl::stream_base::client, ec);
  if (ec) throw HttpFailure(failed + describe("the TLS handshake", ec));
  return connection;
}

// Hands over a kept connection to this origin, or null if there is none. It leaves idle_ under the
// lock, so no two threads can share one. Those the server has closed are destroyed on the way,
// while connections to other origins stay where they are.
std::unique_ptr<BeastHttpClient::Connection> BeastHttpClient::takeIdle(const std::string& origin) {
  std::lock_guard lock(mutex_);
  for (auto it = idle_.begin(); it != idle_.end();) {
    if ((*it)->origin() != origin) {
      ++it;
      continue;
    }
    std::unique_ptr<Connection> found = std::move(*it);
    it = idle_.erase(it);
    if (!found->closedByPeer()) return found;
  }
  return nullptr;
}

void BeastHttpClient::keep(std::unique_ptr<Connection> connection) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(connection));
}

// The lock keeps two first https requests from both making the context. If making it fails, tls
// stays empty and the next request tries again. The reference is used after the lock is released,
// which works because a context, once made, is not replaced here.
BeastHttpClient::Shared& BeastHttpClient::withTls() {
  std::lock_guard lock(mutex_);
  if (!shared_->tls) {
    try {
      shared_->tls.emplace(makeTlsClientContext());
    } catch (const std::runtime_error& e) {
      throw HttpFailure(std::string("TLS could not be set up: ") + e.what());
    }
  }
  return *shared_;
}

}  // namespace sk
