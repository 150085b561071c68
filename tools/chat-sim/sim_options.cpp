/*
 * Turns the command line into a SimOptions value and supplies the usage text. parseOptions walks
 * the arguments once, from left to right, starting from the struct's defaults, so a later flag
 * overrides an earlier one. Bad input raises std::invalid_argument naming the argument at fault.
 */
#include "sim_options.h"

#include <stdexcept>

namespace sim {

std::string usage() {
  return "usage: streamkeeper-sim [--port N] [--port-file PATH] [--streamer NAME]\n"
         "         [--display-name NAME] [--auth-key KEY] [--persisted-query HASH]\n"
         "         [--bot-name NAME] [--ka-seconds S] [--interactive] [--quiet]\n"
         "         [--option key=value ...]\n";
}

SimOptions parseOptions(const std::vector<std::string>& args) {
  SimOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Steps i onto the value, so the loop does not read it again as a flag. The next argument is
    // taken whatever it looks like, even if it starts with dashes.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    if (a == "--port") {
      const std::string& v = value();
      size_t used = 0;
      unsigned long p = 0;
      try {
        p = std::stoul(v, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      // Comparing the length used rejects trailing text: "80x" converts to 80 with only two of
      // three characters used.
      if (used != v.size() || p > 65535) throw std::invalid_argument("bad port: " + v);
      o.port = static_cast<unsigned short>(p);
    } else if (a == "--port-file") {
      o.portFile = value();
    } else if (a == "--streamer") {
      o.streamer = value();
    } else if (a == "--display-name") {
      o.displayName = value();
    } else if (a == "--auth-key") {
      o.authKey = value();
    } else if (a == "--persisted-query") {
      o.persistedQuery = value();
    } else if (a == "--bot-name") {
      o.botName = value();
    } else if (a == "--ka-seconds") {
      const std::string& v = value();
      try {
        o.kaSeconds = std::stod(v);
      } catch (const std::exception&) {
        throw std::invalid_argument("bad --ka-seconds: " + v);
      }
      // Written as a negation so that NaN, for which every comparison is false, is refused as
      // well.
      if (!(o.kaSeconds > 0)) throw std::invalid_argument("bad --ka-seconds: " + v);
    } else if (a == "--interactive") {
      o.interactive = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--option") {
      const std::string& kv = value();
      // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". An empty value is
      // allowed, an empty key is not.
      auto eq = kv.find('=');
      if (eq == std::string::npos || eq == 0)
        throw std::invalid_argument("--option wants key=value: " + kv);
      o.extensionOptions[kv.substr(0, eq)] = kv.substr(eq + 1);
    } else {
      throw std::invalid_argument("unknown argument: " + a);
    }
  }
  return o;
}

}  // namespace sim
