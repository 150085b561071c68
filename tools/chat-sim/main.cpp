// streamkeeper-sim: the streaming service, played locally for the bot, the e2e tests and
// rehearsals. It shares no code with the bot, so a fault on one side cannot hide the same
// fault on the other.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "extensions_internal.h"
#include "interactive.h"
#include "sim.h"

namespace {

// Writes a temporary file beside the target and renames it into place, so a reader polling for the
// path does not find a half-written number. The inner scope closes the stream before the rename. A
// failed open, write or rename returns false.
bool writePortFile(const std::string& path, unsigned short port) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << port << "\n";
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

// The socket listens before the simulator is built, which needs the real port, and the port file
// is written after that, so a client waiting for the file can already connect. Bad options exit
// with 2, a failed listen or port file with 1.
int main(int argc, char** argv) {
  sim::SimOptions options;
  try {
    options = sim::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "streamkeeper-sim: " << e.what() << "\n" << sim::usage();
    return 2;
  }
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);  // Winsock raises no signal on a closed connection
#endif
  sim::setSimQuiet(options.quiet);

  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  try {
    const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"),
                                            options.port);
    acceptor.open(at.protocol());
    acceptor.set_option(boost::asio::socket_base::reuse_address(true));
    acceptor.bind(at);
    acceptor.listen(boost::asio::socket_base::max_listen_connections);
  } catch (const std::exception& e) {
    std::cerr << "streamkeeper-sim: cannot listen on 127.0.0.1:" << options.port << ": " << e.what()
              << "\n";
    return 1;
  }
  // Read back from the socket, because a requested port of 0 lets the system pick a free one.
  const unsigned short port = acceptor.local_endpoint().port();
  for (auto& extension : sim::registeredExtensions())
    extension->configure(options.extensionOptions);

  sim::Sim simulator(options, port);
  simulator.log("listening on " + simulator.origin() + " for streamer " + options.streamer);
  if (!options.portFile.empty() && !writePortFile(options.portFile, port)) {
    std::cerr << "streamkeeper-sim: cannot write the port file " << options.portFile << "\n";
    return 1;
  }
  std::thread([&simulator] { simulator.feed().keepAliveLoop(); }).detach();
  if (options.interactive) {
    // The console takes the main thread and the server a detached one. The captured references
    // stay valid because runInteractive never returns from main's frame.
    std::thread([&simulator, &acceptor] { sim::runServer(simulator, acceptor); }).detach();
    sim::runInteractive(simulator);
  }
  sim::runServer(simulator, acceptor);
}
