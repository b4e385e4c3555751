#include "transfer/outage_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rz::transfer {
namespace {

// Outcomes in order: 'c' a failure that never reached the service (as the
// service client reports it after its retries), 't' the transport failure
// itself, 's' a success, 'r' a refusal by the service, 'l' a local failure,
// 'o' another client error.
Error Outcome(char c) {
  switch (c) {
    case 'c':
      return Error::Unanswered("execute http request failed! Retried 3 times, error: Put \"http://127.0.0.1:1/b/k\": "
                               "Failed to connect to 127.0.0.1 port 1: Connection refused");
    case 't': return Error::Transport("Recv failure: Connection reset by peer");
    case 'o': return Error::Client("given size can't be bigger than the reader actual size");
    // The same words from elsewhere are no outage: only the flag counts.
    case 'w': return Error::Client("execute http request failed! (a message that only reads like it)");
    case 'r': return Error::Service("AccessDenied", "no", "id", 403);
    case 'l': return Error::Message("disk full");
    default: return {};
  }
}

TEST(OutageWatch, GivesUpAfterFiveConnectionFailuresInARow) {
  struct Case {
    std::string outcomes;
    bool gaveUp;
  };
  const Case cases[] = {
      {"", false},
      {"cccc", false},
      {"ccccc", true},
      {"ttttt", true},
      {"ctctc", true},
      {"ccccoc", false},       // a client error of another kind is no outage
      {"wwwww", false},
      {"sccccc", true},
      {"ccccsc", false},       // a success ends the run
      {"ccccrccc", false},     // so does a refusal: the service answered
      {"cccclcccc", false},    // and a local failure
      {"cccccsssss", true},    // once given up, it stays so
      {"rrrrrrrrrr", false},
  };
  for (const auto& c : cases) {
    OutageWatch watch;
    for (char o : c.outcomes) watch.Note(Outcome(o));
    EXPECT_EQ(watch.GaveUp(), c.gaveUp) << c.outcomes;
  }
}

}  // namespace
}  // namespace rz::transfer
