#pragma once
// One connection of the control room: reads a head (its bytes and fields counted here, so an
// oversize head is refused with 431 before it is parsed), checks it with checkRequest, routes
// it, and answers; then the next request, until it closes or becomes an event stream.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <memory>
#include <string>

#include "control/server/server_parts.h"

namespace sk {

using Response = boost::beast::http::response<boost::beast::http::string_body>;

Response makeResponse(int status, std::string_view type, std::string body);
Response refusalResponse(int status, std::string_view why);
Response jsonResponse(int status, std::string body);

// Its seat in the connection budget is given back when it ends; a stream keeps it until the page
// goes. On the server's thread.
class HttpSession final : public std::enable_shared_from_this<HttpSession>,
                          public ReservedConnection,
                          public StreamConnection {
 public:
  // A seat taken from the reserve serves only a signed-in request or a sign-in.
  HttpSession(ControlServer::Impl& server, tcp::socket socket, ConnectionBudget::Seat seat);

  void readHead();
  void send(Response res);
  // Waits for the loop's answer, or answers 504 after the action time-out.
  void await(ActionFn run, std::function<Response(const ActionResult&)> answer);
  void close() override;

  beast::tcp_stream& stream() { return stream_; }
  tcp::socket& socket() override { return stream_.socket(); }
  const Decision& decision() const { return decision_; }
  // A reserved connection that has sent no head yet may be closed to make room.
  bool idle() const override { return seat_.reserved() && waitingForHead_; }

 private:
  void onHead(const beast::error_code& ec, std::size_t headBytes);
  void readBody(std::size_t length);
  void lingerThenClose();
  void drain(std::size_t budget);

  ControlServer::Impl& server_;
  beast::tcp_stream stream_;
  ConnectionBudget::Seat seat_;
  std::string pending_;  // bytes read and not yet used
  Decision decision_;
  bool bodyUnread_ = false;
  bool waitingForHead_ = false;
  asio::steady_timer actionTimer_;
  std::function<Response(const ActionResult&)> answer_;
  bool answered_ = true;
  std::shared_ptr<std::atomic<bool>> abandoned_;
  char sink_[4096];
};

}  // namespace sk
