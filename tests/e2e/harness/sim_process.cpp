/*
 * Runs the simulator as a child process and drives it over HTTP, and keeps scratch directories for
 * the tests. The constructor returns only once the child has written its port to a file, because
 * every address and control request is built from that port. The event methods post to control
 * paths and hand back the delivered count from the answer, while the waiting methods poll the list
 * of recorded posts. Both classes own a temporary directory and remove it when they go.
 */
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <stdexcept>

#include "harness.h"
#include "process.h"

namespace sk::e2e {

namespace {

// mkdtemp overwrites the six X in the string's own buffer, so pattern holds the real name
// afterwards.
std::filesystem::path makeTempDir(const std::filesystem::path& parent, const char* prefix) {
  std::string pattern = (parent / prefix).string() + "XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

Sim::Sim(const std::vector<std::string>& extraArgs)
    : dir_(makeTempDir(std::filesystem::temp_directory_path(), "sk-sim-")) {
  const std::filesystem::path portFile = dir_ / "port";
  std::vector<std::string> argv{SK_SIM_BIN,    "--port",          "0",
                                "--port-file", portFile.string(), "--quiet"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  pid_ = spawnProcess(argv, {}, ChildOutput::Inherited).pid;

  int status = 0;
  bool exited = false;
  // Reading fails while the file is missing or empty, and each failed try also checks whether the
  // child has ended. With WNOHANG waitpid gives 0 for a running child and its pid once it is
  // reaped, so a crash at start-up ends the wait early.
  const bool settled = eventually([&] {
    std::ifstream in(portFile);
    if (in >> port_ && port_ > 0) return true;
    exited = ::waitpid(pid_, &status, WNOHANG) == pid_;
    return exited;
  });
  if (settled && !exited) return;
  // The destructor does not run when a constructor throws, so both failure paths clean up
  // themselves. Here the child is already reaped; below it must first be killed and waited for.
  if (exited) {
    pid_ = -1;
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("streamkeeper-sim exited at start-up, status " +
                             std::to_string(exitStatusOf(status)));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  std::filesystem::remove_all(dir_);
  throw std::runtime_error("streamkeeper-sim wrote no port file");
}

Sim::~Sim() {
  // Waiting after the kill leaves no zombie, and the child is gone before its directory is
  // removed.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // The overload with an error code reports failure without throwing, which would end the program
  // if it left a destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string Sim::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}
std::string Sim::wsUrl() const {
  return "ws://127.0.0.1:" + std::to_string(port_) + "/";
}

// Each call uses a session of its own, so no connection state carries over between requests.
json Sim::control(const std::string& method, const std::string& path, const json& body) {
  return HttpSession().control(origin(), method, path, body);
}

int Sim::chat(const std::string& sender, const std::string& text) {
  return control("POST", "/_control/chat", {{"sender", sender}, {"text", text}})["delivered"];
}

// Gives an empty string when the line was delivered to nobody; the id is then not looked up.
std::string Sim::chatWithId(const std::string& sender, const std::string& text) {
  const json answer = control("POST", "/_control/chat", {{"sender", sender}, {"text", text}});
  return answer.at("delivered").get<int>() > 0 ? answer.at("id").get<std::string>() : "";
}

int Sim::follow(const std::string& name) {
  return control("POST", "/_control/follow", {{"name", name}})["delivered"];
}

int Sim::subscribe(const std::string& name, int months) {
  return control("POST", "/_control/sub", {{"name", name}, {"months", months}})["delivered"];
}

int Sim::host(const std::string& name, int viewers) {
  return control("POST", "/_control/host", {{"name", name}, {"viewers", viewers}})["delivered"];
}

int Sim::deleteMessages(const std::vector<std::string>& ids) {
  return control("POST", "/_control/delete", {{"ids", ids}})["delivered"];
}

int Sim::ban(const std::string& name) {
  return control("POST", "/_control/ban", {{"name", name}})["delivered"];
}

int Sim::moderator(const std::string& name, bool add) {
  return control("POST", "/_control/mod", {{"name", name}, {"add", add}})["delivered"];
}

int Sim::chatMode(const std::string& mode) {
  return control("POST", "/_control/chatmode", {{"mode", mode}})["delivered"];
}

int Sim::gift(const std::string& sender, const std::string& code) {
  return control("POST", "/_control/gift", {{"sender", sender}, {"gift", code}})["delivered"];
}

int Sim::rawFrame(const std::string& raw) {
  return control("POST", "/_control/frame", {{"raw", raw}})["delivered"];
}

json Sim::flood(const std::string& sender, const std::string& text, long long count) {
  return control("POST", "/_control/flood", {{"sender", sender}, {"text", text}, {"count", count}});
}

std::vector<SimPost> Sim::posts() {
  std::vector<SimPost> out;
  // The answer needs a name: the loop walks a reference into it, which would dangle if it were a
  // temporary.
  const json all = control("GET", "/_control/posts");
  for (const auto& p : all.at("posts")) {
    SimPost post;
    post.text = p.at("text");
    post.valid = p.at("valid");
    post.problems = p.at("problems").get<std::vector<std::string>>();
    post.body = p.at("body");
    post.headers = p.at("headers").get<std::map<std::string, std::string>>();
    out.push_back(std::move(post));
  }
  return out;
}

// Counts everything recorded, not just what is new, so a test that wants fresh posts calls
// clearPosts first.
bool Sim::waitForPosts(size_t n, Millis timeout) {
  return eventually([&] { return posts().size() >= n; }, timeout);
}

// A matching post that is already in the list satisfies this too.
bool Sim::waitForPostText(const std::string& substr, Millis timeout) {
  return eventually(
      [&] {
        for (const auto& p : posts())
          if (p.text.find(substr) != std::string::npos) return true;
        return false;
      },
      timeout);
}

json Sim::state() {
  return control("GET", "/_control/state");
}
json Sim::faults(const json& settings) {
  return control("POST", "/_control/faults", settings);
}
json Sim::uptime(const json& settings) {
  return control("POST", "/_control/uptime", settings);
}
void Sim::clearPosts() {
  control("POST", "/_control/posts/clear");
}

WorkDir::WorkDir(const std::filesystem::path& parent) : path_(makeTempDir(parent, "sk-e2e-")) {}

WorkDir::~WorkDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WorkDir::write(const std::string& name, const std::string& text) const {
  // Binary mode keeps line ends byte for byte.
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream buffers, so a failed write may show only at the flush; a file that could not be
  // opened is caught here as well.
  if (!out.flush()) throw std::runtime_error("cannot write " + name);
}

// A missing file reads as an empty string, which lets tests poll for a file not yet written;
// exists tells the two apart.
std::string WorkDir::read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WorkDir::exists(const std::string& name) const {
  return std::filesystem::exists(path_ / name);
}

}  // namespace sk::e2e
