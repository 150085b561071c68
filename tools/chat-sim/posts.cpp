// POST / : the GraphQL chat API that the bot posts its messages to.
#include <chrono>
#include <map>
#include <thread>

#include "chat_frames.h"
#include "post_check.h"
#include "sim.h"

namespace sim {

namespace {

// A multimap keeps repeated headers, and equal names stay in arrival order, so the check can
// notice a header sent twice.
std::multimap<std::string, std::string> lowerCasedHeaders(const HttpRequest& req) {
  std::multimap<std::string, std::string> out;
  for (const auto& field : req)
    out.emplace(lowerAscii(std::string(field.name_string())), std::string(field.value()));
  return out;
}

}  // namespace

// The post is checked and recorded before any simulated fault applies, so that posts which are
// held or refused can still be inspected.
Reply handlePost(Sim& sim, const HttpRequest& req) {
  const auto& o = sim.options();
  const auto headers = lowerCasedHeaders(req);
  const PostVerdict verdict = checkPost(
      headers, req.body(), {o.authKey, sim.origin(), o.displayName, o.streamer, o.persistedQuery});

  RecordedPost post{
      verdict.text, req.body(), {headers.begin(), headers.end()}, verdict.valid, verdict.problems};
  post.receivedAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  PostFaults faults;
  long long messageId = 0;
  std::size_t index = 0;
  {
    // The list position, the count and the message id are taken under one lock, so ids follow the
    // order of the recorded posts. The faults are copied so that the delay below runs without the
    // lock.
    std::unique_lock lock(sim.mu);
    index = sim.posts.size();
    sim.posts.push_back(post);
    ++sim.postsReceived;
    messageId = sim.nextMessageId++;
    sim.changed.notify_all();
    faults = sim.postFaults;
  }
  sim.showPost(post);

  if (faults.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults.delayMs));
  {
    std::unique_lock lock(sim.mu);
    sim.changed.wait(lock, [&] { return !sim.postFaults.hang; });
    // Read again after the wait, because the switches may have changed during the delay or the
    // hang; the answer follows their latest state.
    faults = sim.postFaults;
    // The recorded list only grows between clears; a clear while this post was held leaves
    // nothing to mark.
    const bool taken = !faults.nonJson && (faults.status == 0 || faults.status == 200) &&
                       verdict.authorized && verdict.valid;
    // After a clear, the index may belong to a newer post, so the arrival time and the body must
    // match as well.
    if (index < sim.posts.size() && sim.posts[index].receivedAtMs == post.receivedAtMs &&
        sim.posts[index].body == post.body)
      sim.posts[index].outcome = taken ? "taken" : "refused";
  }

  if (faults.nonJson) return makeReply(200, "text/html", "<html>oops</html>");
  if (faults.status != 0 && faults.status != 200)
    return jsonReply(faults.status, {{"errors", {{{"message", "simulated failure"}}}}});
  // Comes before the validity test: a wrong key is also listed as a problem, and would otherwise
  // be answered with a problem text instead of "unauthorized".
  if (!verdict.authorized) return jsonReply(200, {{"errors", {{{"message", "unauthorized"}}}}});
  // An invalid verdict has at least one problem, so front() has an element to return.
  if (!verdict.valid)
    return jsonReply(200, {{"errors", {{{"message", verdict.problems.front()}}}}});

  Reply reply = jsonReply(
      200, {{"data",
             {{"sendStreamChatMessage",
               {{"err", nullptr},
                {"message", {{"type", "Message"}, {"id", std::to_string(messageId)}}}}}}}});
  // The echo runs only after the answer is written. The name and text are captured by value
  // because this function's locals are gone by then.
  if (faults.echo)
    reply.after = [&sim, name = o.botName, text = verdict.text] { sim.sendChatLine(name, text); };
  return reply;
}

}  // namespace sim
