/*
 * Sends POST and GET requests through libcurl and returns the status and body, or throws
 * HttpFailure when no complete answer arrived. Both calls end in perform, which checks the
 * address, borrows a handle, sets it up from scratch, runs the transfer and gives the handle back.
 * The list of idle handles is the state that calls share; poolMutex_ is held only while a handle
 * is taken or returned, so transfers can run side by side. Plain http is limited to loopback, by
 * host before the request and by actual address once connected.
 */
#include "service/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/errors.h"
#include "service/endpoint.h"

namespace sk {
namespace {

// A body larger than this is refused rather than held in memory.
constexpr std::size_t kMaxBodyBytes = 32u << 20;

// tooLarge records why collectBody stopped, because curl itself reports only a general write
// error.
struct Transfer {
  std::string body;
  bool tooLarge = false;
};

// curl calls this once per piece of the body. Returning fewer bytes than were handed over ends the
// transfer, and the size is tested before appending, so the body does not grow past the limit.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer->body.size() + bytes > kMaxBodyBytes) {
    transfer->tooLarge = true;
    return 0;  // makes curl stop with a write error
  }
  transfer->body.append(data, bytes);
  return bytes;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

// Checked just before each request goes out on a connection, redirects included: plain http must
// have reached a loopback address, whatever the host name resolved to.
int requireLoopbackForPlainHttp(void* handle, char* primaryIp, char*, int, int) {
  char* scheme = nullptr;
  // If the scheme cannot be determined, the request is stopped rather than let through.
  if (curl_easy_getinfo(static_cast<CURL*>(handle), CURLINFO_SCHEME, &scheme) != CURLE_OK ||
      scheme == nullptr)
    return CURL_PREREQFUNC_ABORT;
  if (equalsIgnoringCase(scheme, "https")) return CURL_PREREQFUNC_OK;
  return isLoopbackHost(primaryIp) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// On failure curl_slist_append returns null and leaves the old list as it was, still owned here.
// On success it usually returns the same head, so release must come before reset, which would
// otherwise free the list it is about to hold.
void append(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw HttpFailure("out of memory while preparing an HTTP request");
  list.release();
  list.reset(grown);
}

// The caller's headers, and blank entries that stop curl from adding headers of its own.
HeaderList headerList(const std::vector<HttpHeader>& headers) {
  HeaderList list;
  bool hasAccept = false, hasContentType = false, hasExpect = false;
  for (const HttpHeader& header : headers) {
    // A header's value is never quoted back: it may be a key.
    if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), isTokenChar))
      throw HttpFailure("invalid HTTP header name \"" + header.name + "\"");
    // A line break would start a further header, and a zero byte would end the C string early. The
    // length 3 is given because the literal contains that zero byte itself.
    if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      throw HttpFailure("the value of HTTP header " + header.name + " holds a line break");
    hasAccept |= equalsIgnoringCase(header.name, "accept");
    hasContentType |= equalsIgnoringCase(header.name, "content-type");
    hasExpect |= equalsIgnoringCase(header.name, "expect");
    // "Name;" is curl's way of sending a header with an empty value.
    append(list, header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  if (!hasAccept) append(list, "Accept:");
  if (!hasContentType) append(list, "Content-Type:");
  // Without this entry curl may announce a larger body with "Expect: 100-continue" and wait for
  // the server before sending it.
  if (!hasExpect) append(list, "Expect:");
  return list;
}

void globalInitOnce() {
  // If the initialisation throws, the flag stays unset and the next client constructed tries
  // again.
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw std::runtime_error("libcurl could not be initialised");
  });
}

// curl_easy_setopt takes variable arguments and does not convert them, so T must be exactly the
// type the option expects: 1L and not 1, curl_off_t for the large size.
template <class T>
void set(CURL* curl, CURLoption option, T value) {
  const CURLcode code = curl_easy_setopt(curl, option, value);
  if (code != CURLE_OK)
    throw HttpFailure(std::string("libcurl refused an option: ") + curl_easy_strerror(code));
}

}  // namespace

CurlHttpClient::CurlHttpClient() : CurlHttpClient(Options{}) {}

CurlHttpClient::CurlHttpClient(Options options) : options_(options) {
  globalInitOnce();
}

// Only idle handles are freed here. One still in use would be returned to a pool that no longer
// exists, so every call must have finished first.
CurlHttpClient::~CurlHttpClient() {
  for (void* handle : idle_) curl_easy_cleanup(static_cast<CURL*>(handle));
}

// Takes the handle returned last, whose connection is the most likely to be still open. A new one
// is created outside the lock, so the pool grows to the number of calls that ran at once.
void* CurlHttpClient::acquire() {
  {
    std::lock_guard lock(poolMutex_);
    if (!idle_.empty()) {
      void* handle = idle_.back();
      idle_.pop_back();
      return handle;
    }
  }
  CURL* handle = curl_easy_init();
  if (handle == nullptr) throw HttpFailure("libcurl could not create a request handle");
  return handle;
}

void CurlHttpClient::release(void* handle) {
  std::lock_guard lock(poolMutex_);
  idle_.push_back(handle);
}

HttpResponse CurlHttpClient::post(const std::string& url, const std::vector<HttpHeader>& headers,
                                  const std::string& body) {
  return perform(url, &headers, &body);
}

HttpResponse CurlHttpClient::get(const std::string& url) {
  return perform(url, nullptr, nullptr);
}

// body selects the method: null means GET, and headers are then ignored. With a body, headers must
// not be null.
HttpResponse CurlHttpClient::perform(const std::string& url, const std::vector<HttpHeader>* headers,
                                     const std::string* body) {
  const auto parsed = parseUrl(url);
  if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http"))
    throw HttpFailure("not a usable http(s) address");  // not echoed: it may hold credentials
  const std::string where = parsed->scheme + "://" + parsed->authority();
  if (!parsed->isTls() && !isLoopbackHost(parsed->host))
    throw HttpFailure("refusing plain http to " + where + ": only loopback addresses may be used");

  // Gives the handle back on every way out, including the throws below. If acquire throws, no
  // Lease exists and nothing is returned.
  struct Lease {
    CurlHttpClient* owner;
    CURL* curl;
    ~Lease() { owner->release(curl); }
  } lease{this, static_cast<CURL*>(acquire())};
  CURL* curl = lease.curl;

  // A reset keeps the handle's live connections, TLS sessions and DNS cache.
  curl_easy_reset(curl);
  // curl keeps pointers to error, transfer and the header list, not copies, so they are declared
  // out here to outlive the transfer. The reset above clears such pointers left by an earlier
  // call.
  char error[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  HeaderList list;
  set(curl, CURLOPT_ERRORBUFFER, error);
  set(curl, CURLOPT_URL, url.c_str());
  set(curl, CURLOPT_NOSIGNAL, 1L);
  set(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  set(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https,http");
  set(curl, CURLOPT_PREREQFUNCTION, requireLoopbackForPlainHttp);
  set(curl, CURLOPT_PREREQDATA, static_cast<void*>(curl));
  set(curl, CURLOPT_PROXY, "");  // never a proxy from the environment
  set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  set(curl, CURLOPT_TCP_NODELAY, 1L);
  set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
  set(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.totalTimeout.count()));
  set(curl, CURLOPT_WRITEFUNCTION, collectBody);
  set(curl, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  // Both options are needed: the first avoids an existing connection, the second closes the new
  // one afterwards.
  if (options_.freshConnections) {
    set(curl, CURLOPT_FRESH_CONNECT, 1L);
    set(curl, CURLOPT_FORBID_REUSE, 1L);
  }
  // Only GET follows redirects, at most 10. A redirect answering a POST comes back to the caller
  // as a 3xx status. The body's size is passed explicitly, so it may contain zero bytes, and curl
  // reads it in place.
  if (body != nullptr) {
    list = headerList(*headers);
    set(curl, CURLOPT_HTTPHEADER, list.get());
    set(curl, CURLOPT_POST, 1L);
    set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    set(curl, CURLOPT_POSTFIELDS, body->data());
  } else {
    set(curl, CURLOPT_HTTPGET, 1L);
    set(curl, CURLOPT_FOLLOWLOCATION, 1L);
    set(curl, CURLOPT_MAXREDIRS, 10L);
  }

  // An HTTP error such as 404 still counts as a completed transfer here; callers have to look at
  // the status themselves.
  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    // The causes known from this code come first, since curl's own text for them would not name
    // the size limit or the loopback rule.
    std::string reason;
    if (transfer.tooLarge)
      reason = "the answer is larger than " + std::to_string(kMaxBodyBytes >> 20) + " MB";
    else if (code == CURLE_ABORTED_BY_CALLBACK)
      reason = "plain http was redirected or resolved to an address that is not loopback";
    else
      reason = error[0] != '\0' ? error : curl_easy_strerror(code);
    throw HttpFailure("HTTP request to " + where + " failed: " + reason);
  }
  HttpResponse response;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace sk
