#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <regex>
#include <set>

#include "DemoServer.h"
#include "FullListener.h"
#include "RefusingPort.h"
#include "ScriptedServer.h"
#include "SocketWaits.h"
#include "TestHost.h"
#include "engine/RunTimes.h"
#include "files/ResultRowText.h"

namespace corvane {
namespace {

using test::DemoServer;
using test::FullListener;
using test::ScriptedServer;
using test::TestHost;
using namespace std::chrono_literals;

std::vector<int> Icons(TestHost& host) {
  std::vector<int> icons;
  for (const ResultRow& row : host.store().allRows()) icons.push_back(row.icon());
  return icons;
}

// A server that answers every CONNECT and DISCONNECT, and every request with "OK|", and
// records the frame bodies of each connection.
struct RecordingServer {
  std::mutex lock;
  std::vector<std::string> frames;
  ScriptedServer server{[this](int fd) {
    std::string body;
    while (ScriptedServer::readAnyFrame(fd, body)) {
      {
        std::lock_guard guard(lock);
        frames.push_back(body);
      }
      const bool control = body == "CONNECT|" || body == "DISCONNECT|";
      ScriptedServer::writeAll(fd, control ? "0002OK" : ScriptedServer::responseFrame("OK|"));
    }
  }};
};

// A server that holds every answer until the test lets it give one, so that users keep
// running for as long as the test likes. Control frames are answered at once.
struct HeldServer {
  std::mutex lock;
  std::condition_variable released;
  int allowed = 0;  // answers the server may give in all
  int given = 0;
  std::atomic<int> held{0};  // requests read and not answered yet
  ScriptedServer server{[this](int fd) {
    std::string body;
    while (ScriptedServer::readAnyFrame(fd, body)) {
      if (body == "CONNECT|" || body == "DISCONNECT|") {
        ScriptedServer::writeAll(fd, "0002OK");
        continue;
      }
      ++held;
      {
        std::unique_lock guard(lock);
        if (!released.wait_for(guard, 30s, [this] { return given < allowed; })) return;
        ++given;
      }
      --held;
      ScriptedServer::writeAll(fd, ScriptedServer::responseFrame("OK|"));
    }
  }};

  void allow(int answers) {
    {
      std::lock_guard guard(lock);
      allowed += answers;
    }
    released.notify_all();
  }
  ~HeldServer() { allow(1 << 20); }
};

TEST(RunController, NormalRunBuildsRowsInUserOrderAndCompletes) {
  DemoServer demo;
  ASSERT_TRUE(demo.running());
  TestHost host;
  host.settings.port = demo.port();
  host.settings.userCount = 3;
  host.settings.iterations = 2;
  host.setQueue({{false, "RATE|CARRIER|ACME|"},
                 {true, "RATE|CARRIER|ACME|SERVICE|GND|"},
                 {false, "VOID|TRACKING|1Z|"},
                 {true, "SHIP|CARRIER|ACME|"}});
  RunController& c = host.controller();
  c.OnSend();
  ASSERT_EQ(host.progressRanges, std::vector<long>{12});
  ASSERT_TRUE(host.runUntilFinished());

  const std::vector<ResultRow> rows = host.store().allRows();
  ASSERT_EQ(rows.size(), 12u);
  std::set<int> sequences;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const int user = static_cast<int>(k / 4) + 1;
    const int iteration = static_cast<int>(k % 4) / 2 + 1;
    const int number = k % 2 == 0 ? 2 : 4;
    EXPECT_EQ(rows[k].user, user) << k;
    EXPECT_EQ(rows[k].iteration, iteration) << k;
    EXPECT_EQ(rows[k].queueNumber, number) << k;
    EXPECT_EQ(rows[k].record.messageNumber, number) << k;
    EXPECT_EQ(rows[k].icon(), kStatusAnsweredOk) << k;
    EXPECT_EQ(rows[k].record.errorCode, "000");
    EXPECT_TRUE(std::regex_match(FormatResponseTime(rows[k].record.responseMicros),
                                 std::regex(R"(\d+\.\d{3} S)")));
    EXPECT_TRUE(
        std::regex_match(FormatSpanMs(rows[k].record.relativeSeconds), std::regex(R"(\d\d:\d\d)")));
    sequences.insert(rows[k].record.sequence);
  }
  EXPECT_EQ(sequences.size(), 12u);
  EXPECT_TRUE(sequences.count(1) && sequences.count(12));
  EXPECT_NE(rows[1].record.response.find("LabelData|^XA"), std::string::npos);

  EXPECT_EQ(host.messages, std::vector<std::string>{kProcessCompletedText});
  EXPECT_TRUE(std::regex_match(
      c.statusText(),
      std::regex(
          R"(Start Time- \d\d:\d\d:\d\d\t End Time- \d\d:\d\d:\d\d\t Time Taken- \d\d:\d\d:\d\d)")));
  EXPECT_FALSE(c.connected());
  EXPECT_TRUE(c.userSockets().empty());
  EXPECT_EQ(c.state().activeUsers.load(), -1);
  EXPECT_TRUE(host.runControlsEnabled.back());
  EXPECT_TRUE(host.settingsEnabled.back());
  EXPECT_EQ(host.postsWhilePending.load(), 0);

  // A second run appends its rows and numbers its responses from 1 again.
  c.OnSend();
  ASSERT_TRUE(host.runUntilFinished());
  const std::vector<ResultRow> all = host.store().allRows();
  ASSERT_EQ(all.size(), 24u);
  std::set<int> second;
  for (std::size_t k = 12; k < 24; ++k) second.insert(all[k].record.sequence);
  EXPECT_EQ(*second.begin(), 1);
  EXPECT_EQ(*second.rbegin(), 12);
  EXPECT_EQ(host.postsWhilePending.load(), 0);
}

TEST(RunController, ControlFramesWrapEachUsersWholeList) {
  const struct {
    bool connect;
    bool disconnect;
    std::vector<std::string> frames;
  } cases[] = {
      {true, true, {"CONNECT|", "A||", "B||", "A||", "B||", "A||", "B||", "DISCONNECT|"}},
      {false, false, {"A||", "B||", "A||", "B||", "A||", "B||"}},
  };
  for (const auto& expected : cases) {
    RecordingServer recording;
    TestHost host;
    host.settings.port = recording.server.port();
    host.settings.iterations = 3;
    host.settings.prefixConnect = expected.connect;
    host.settings.suffixDisconnect = expected.disconnect;
    host.setQueue({{true, "A|"}, {true, "B|"}});
    host.controller().OnSend();
    ASSERT_TRUE(host.runUntilFinished());
    std::lock_guard guard(recording.lock);
    EXPECT_EQ(recording.frames, expected.frames);
  }
}

TEST(RunController, AnswersThatEndAUserOrNot) {
  // The first request gets an empty response, the second "OK", the third a hang-up.
  ScriptedServer server([](int fd) {
    std::string body;
    ScriptedServer::readFrame(fd, 4, body);
    ScriptedServer::writeAll(fd, "0002OK");
    ScriptedServer::readFrame(fd, 8, body);
    ScriptedServer::writeAll(fd, "00000000");
    ScriptedServer::readFrame(fd, 8, body);
    ScriptedServer::writeAll(fd, ScriptedServer::responseFrame("OK"));
    ScriptedServer::readFrame(fd, 8, body);
    ::shutdown(fd, SHUT_RDWR);
  });
  TestHost host;
  host.settings.port = server.port();
  host.setQueue({{true, "A|"}, {true, "B|"}, {true, "C|"}, {true, "D|"}});
  host.controller().OnSend();
  ASSERT_TRUE(host.runUntilFinished());
  const auto rows = host.store().allRows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].record.status, kStatusAnsweredError);
  EXPECT_EQ(rows[0].record.errorCode, "");
  EXPECT_EQ(rows[1].record.status, kStatusAnsweredError);
  EXPECT_EQ(rows[1].record.response, "OK");
  EXPECT_EQ(rows[2].record.status, kStatusSent);
  EXPECT_EQ(rows[3].record.status, kStatusQueued);
  EXPECT_EQ(host.messages, std::vector<std::string>{kProcessCompletedText});
}

// A user that stops early (out of time, or its connection broken) leaves no row waiting: the
// rows it will never send show the warning sign once it has ended, before the run is over.
TEST(RunController, NoRowIsLeftWaitingByAUserThatStoppedEarly) {
  std::atomic<int> waiting{0};
  ScriptedServer silent(ScriptedServer::AnswerNothing(waiting));
  ScriptedServer rude([](int fd) {
    std::string body;
    ScriptedServer::readFrame(fd, 4, body);
    ScriptedServer::writeAll(fd, "0002OK");
    ScriptedServer::readFrame(fd, 8, body);
    ::shutdown(fd, SHUT_RDWR);
  });
  const struct {
    const char* name;
    int port;
    std::vector<int> icons;
  } cases[] = {
      {"out of time", silent.port(), {kStatusAnsweredError, kStatusAborted, kStatusAborted}},
      {"connection broken", rude.port(), {kStatusAborted, kStatusAborted, kStatusAborted}},
  };
  for (const auto& t : cases) {
    TestHost host;
    host.settings.port = t.port;
    host.settings.exchangeTimeoutMs = 200;
    host.setQueue({{true, "A|"}, {true, "B|"}, {true, "C|"}});
    RunController& c = host.controller();
    c.OnSend();
    ASSERT_TRUE(host.runUntilFinished()) << t.name;
    EXPECT_FALSE(host.lastRunAborted) << t.name;
    EXPECT_EQ(Icons(host), t.icons) << t.name;
    // The records keep what happened: sent and never answered, or never sent.
    EXPECT_EQ(host.store().row(2).record.status, kStatusQueued) << t.name;
  }
}

TEST(RunController, AbortWakesUsersBlockedInARead) {
  std::atomic<int> waiting{0};
  ScriptedServer silent(ScriptedServer::AnswerNothing(waiting));
  TestHost host;
  host.settings.port = silent.port();
  host.settings.userCount = 3;
  host.setQueue({{true, "A|"}, {true, "B|"}});
  RunController& c = host.controller();
  c.OnSend();
  ASSERT_TRUE(host.runUntil([&] { return waiting.load() == 3; }));
  c.OnAbort();
  ASSERT_TRUE(host.runUntil([&] { return host.finishedRuns == 1; }));
  EXPECT_TRUE(host.lastRunAborted);
  EXPECT_EQ(host.messages, std::vector<std::string>{kProcessAbortedText});
  EXPECT_EQ(Icons(host), std::vector<int>(6, kStatusAborted));
  EXPECT_TRUE(host.runControlsEnabled.back());
  EXPECT_FALSE(c.connected());

  // The next run shows those rows with their records' status again.
  host.settings.userCount = 1;
  host.setQueue({{true, "A|"}});
  c.OnSend();
  EXPECT_EQ(host.store().row(0).icon(), kStatusSent);
  EXPECT_EQ(host.store().row(1).icon(), kStatusQueued);
  ASSERT_TRUE(host.runUntil([&] { return waiting.load() == 4; }));
  c.OnAbort();
  ASSERT_TRUE(host.runUntil([&] { return host.finishedRuns == 2; }));
}

TEST(RunController, AbortBeforeTheFirstRequestSendsNothingMore) {
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  std::vector<std::string> frames;
  // Each frame is answered once the test lets the server go on.
  ScriptedServer server([&](int fd) {
    std::string body;
    while (ScriptedServer::readAnyFrame(fd, body)) {
      {
        std::unique_lock guard(lock);
        frames.push_back(body);
        if (!released.wait_for(guard, 30s, [&] { return release; })) return;
      }
      ScriptedServer::writeAll(fd, "0002OK");
    }
  });
  TestHost host;
  host.settings.port = server.port();
  host.setQueue({{true, "A|"}});
  RunController& c = host.controller();
  c.OnSend();
  ASSERT_TRUE(host.runUntil([&] {
    std::lock_guard guard(lock);
    return !frames.empty();
  }));
  c.state().abortRequested = true;  // seen by the user before its first request
  {
    std::lock_guard guard(lock);
    release = true;
  }
  released.notify_all();
  ASSERT_TRUE(host.runUntilFinished());
  std::lock_guard guard(lock);
  EXPECT_EQ(frames, std::vector<std::string>{"CONNECT|"});
  EXPECT_EQ(host.store().row(0).record.status, kStatusQueued);
  EXPECT_EQ(host.messages, std::vector<std::string>{kProcessAbortedText});
}

TEST(RunController, SendWithoutACheckedRequestConnectsNothing) {
  // The server notes when it accepts the test's own connection, which comes last.
  std::atomic<int> probePort{-1};
  std::atomic<bool> probeAccepted{false};
  ScriptedServer server([&](int fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        ntohs(peer.sin_port) == probePort.load()) {
      probeAccepted = true;
    }
  });
  TestHost host;
  host.settings.port = server.port();
  host.setQueue({{false, "A|"}, {false, "B|"}});
  host.controller().OnSend();
  EXPECT_EQ(host.messages, std::vector<std::string>{kNoCheckedRequestText});
  EXPECT_FALSE(host.controller().connected());
  EXPECT_EQ(host.store().size(), 0u);
  // Whatever the Send started has ended; then the test connects too. The server accepts in
  // order, so once it has the test's connection it has every connection made before.
  ASSERT_TRUE(host.runUntilIdle());
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Its port is known before it connects, so that the server cannot miss it.
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  probePort = ntohs(address.sin_port);
  address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  ASSERT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const bool accepted = test::WaitUntil([&] { return probeAccepted.load(); });
  ::close(probe);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(server.acceptedConnections() - 1, 0);  // none but the test's own
}

TEST(RunController, EverySendOpensAFreshSetOfConnections) {
  RecordingServer recording;
  TestHost host;
  host.settings.port = recording.server.port();
  host.settings.userCount = 2;
  host.setQueue({{true, "A|"}});
  RunController& c = host.controller();
  c.OnConnect();  // leaves two connections open, as a Send that stopped early would
  ASSERT_TRUE(host.runUntilIdle());
  EXPECT_TRUE(c.connected());
  c.OnSend();
  ASSERT_TRUE(host.runUntilFinished());
  c.OnSend();
  ASSERT_TRUE(host.runUntilFinished());
  EXPECT_TRUE(host.questions.empty());
  EXPECT_EQ(recording.server.acceptedConnections(), 6);
  EXPECT_EQ(host.store().size(), 4u);
}

TEST(RunController, ConnectCommandToggles) {
  RecordingServer recording;
  TestHost host;
  host.settings.port = recording.server.port();
  host.settings.userCount = 3;
  RunController& c = host.controller();
  c.OnConnect();
  ASSERT_TRUE(host.runUntilIdle());
  EXPECT_TRUE(c.connected());
  EXPECT_EQ(c.userSockets().size(), 3u);
  EXPECT_EQ(host.connectionStates, std::vector<bool>{true});
  EXPECT_EQ(host.settingsEnabled, std::vector<bool>{false});
  c.OnConnect();
  EXPECT_FALSE(c.connected());
  EXPECT_TRUE(c.userSockets().empty());
  EXPECT_EQ(host.connectionStates, (std::vector<bool>{true, false}));
  EXPECT_EQ(host.settingsEnabled, (std::vector<bool>{false, true}));
}

TEST(RunController, NotConnectedPromptFindsOrLaunchesTheServer) {
  const test::RefusingPort refusing;
  const int refusedPort = refusing.port();
  const std::string own = "/opt/corvane";
  const struct {
    const char* name;
    std::deque<bool> answers;
    std::deque<bool> found;
    std::vector<std::string> existing;
    std::optional<std::string> chosen;
    std::vector<std::pair<std::string, std::string>> launches;
    int sends;
    std::vector<std::string> messages;
  } cases[] = {
      {"answered No", {false}, {}, {}, {}, {}, 0, {}},
      {"server already running", {true}, {true}, {}, {}, {}, 1, {}},
      {"debug build preferred",
       {true},
       {false, true},
       {own + "/BrennixD"},
       {},
       {{own + "/BrennixD", own}},
       1,
       {}},
      {"dialog cancelled",
       {true},
       {false, false},
       {},
       std::nullopt,
       {{own + "/Brennix", own}},
       0,
       {}},
      {"chosen file does not start it",
       {true},
       {false, false, false},
       {},
       "/srv/bin/BrennixX",
       {{own + "/Brennix", own}, {"/srv/bin/BrennixX", "/srv/bin"}},
       0,
       {kUnableToStartText}},
  };
  for (const auto& expected : cases) {
    TestHost host;
    host.settings.port = refusedPort;
    host.setQueue({{true, "A|"}});
    host.yesNoAnswers = expected.answers;
    host.serverFound = expected.found;
    host.existingFiles = expected.existing;
    host.chosenFile = expected.chosen;
    host.controller().OnSend();
    ASSERT_TRUE(host.runUntilIdle()) << expected.name;
    EXPECT_EQ(host.questions, std::vector<std::string>{kNotConnectedText}) << expected.name;
    EXPECT_EQ(host.launches, expected.launches) << expected.name;
    EXPECT_EQ(host.sendsPosted, expected.sends) << expected.name;
    EXPECT_EQ(host.messages, expected.messages) << expected.name;
    EXPECT_FALSE(host.controller().connected()) << expected.name;
    EXPECT_EQ(host.store().size(), 0u) << expected.name;
  }
}

// The demo server is started on the port the settings name, so that the run finds it there
// instead of asking to use another port; a program the user chose is started as it is.
TEST(RunController, TheDemoServerIsLaunchedOnTheSettingsPort) {
  const test::RefusingPort refusing;
  const std::string own = "/opt/corvane";
  const std::vector<std::string> onPort = {"--port", std::to_string(refusing.port())};
  const struct {
    std::vector<std::string> existing;
    std::vector<std::vector<std::string>> arguments;
  } cases[] = {
      {{}, {onPort, {}}},
      {{own + "/BrennixD"}, {onPort, {}}},
  };
  for (const auto& c : cases) {
    TestHost host;
    host.settings.port = refusing.port();
    host.setQueue({{true, "A|"}});
    host.yesNoAnswers = {true};
    host.serverFound = {false, false, false};
    host.existingFiles = c.existing;
    host.chosenFile = "/srv/bin/OtherServer";
    host.controller().OnSend();
    ASSERT_TRUE(host.runUntilIdle());
    EXPECT_EQ(host.launchArguments, c.arguments);
  }
}

TEST(RunController, ARunThatCouldNotConnectSaysWhyOnTheStatusLine) {
  const test::RefusingPort refusing;
  const std::string port = std::to_string(refusing.port());
  const struct {
    const char* host;
    std::string said;  // the status line, or its beginning when the resolver's words follow
    bool whole;
  } cases[] = {
      {"127.0.0.1", "cannot reach 127.0.0.1:" + port + " (Connection refused)", true},
      {"no-such-host.invalid", "cannot resolve no-such-host.invalid: ", false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.host);
    TestHost host;
    host.settings.host = t.host;
    host.settings.port = refusing.port();
    host.setQueue({{true, "A|"}});
    host.yesNoAnswers = {false};
    host.controller().OnSend();
    ASSERT_TRUE(host.runUntilIdle());
    // The question stays the one it always was; the reason is on the status line.
    EXPECT_EQ(host.questions, std::vector<std::string>{kNotConnectedText});
    const std::string status = host.controller().statusText();
    if (t.whole) {
      EXPECT_EQ(status, t.said);
    } else {
      EXPECT_EQ(status.rfind(t.said, 0), 0u) << status;
      EXPECT_GT(status.size(), t.said.size()) << status;
    }
    EXPECT_EQ(host.statusTexts.back(), status);
  }
}

TEST(RunController, AServerFoundOnAnotherPortIsOfferedOnce) {
  // A real server on a port of its own, found through its control endpoint, while the settings
  // name a port where nothing listens.
  DemoServer demo;
  ASSERT_TRUE(demo.running());
  const test::RefusingPort refusing;
  const int configured = refusing.port();
  const std::string offer = "The server is running at 127.0.0.1:" + std::to_string(demo.port()) +
                            ", not at port " + std::to_string(configured) + ". Use port " +
                            std::to_string(demo.port()) + "?";
  EXPECT_EQ(OtherPortQuestion(ServerEndpoint{"127.0.0.1", demo.port()}, configured), offer);
  const struct {
    const char* name;
    bool usePort;
  } cases[] = {{"Yes: the port is taken and the run goes there", true},
               {"No: nothing changes and nothing is sent", false}};
  for (const auto& t : cases) {
    LocalServerLauncher launcher(demo.endpoint());
    TestHost host;
    host.endpointLauncher = &launcher;
    host.settings.port = configured;
    host.setQueue({{true, "RATE|CARRIER|ACME|"}});
    host.yesNoAnswers = {true, t.usePort};
    RunController& c = host.controller();
    c.OnSend();
    ASSERT_TRUE(host.runUntilIdle()) << t.name;
    EXPECT_EQ(host.questions, (std::vector<std::string>{kNotConnectedText, offer})) << t.name;
    EXPECT_TRUE(host.launches.empty()) << t.name;
    EXPECT_EQ(host.portsUsed, t.usePort ? std::vector<int>{demo.port()} : std::vector<int>{})
        << t.name;
    EXPECT_EQ(host.settings.port, t.usePort ? demo.port() : configured) << t.name;
    EXPECT_EQ(host.sendsPosted, t.usePort ? 1 : 0) << t.name;
    if (!t.usePort) continue;
    // The Send that was posted reaches the server and asks nothing more.
    c.OnSend();
    ASSERT_TRUE(host.runUntilFinished()) << t.name;
    EXPECT_EQ(host.questions.size(), 2u) << t.name;
    EXPECT_EQ(host.messages, std::vector<std::string>{kProcessCompletedText}) << t.name;
    ASSERT_EQ(host.store().size(), 1u) << t.name;
    EXPECT_EQ(host.store().row(0).icon(), kStatusAnsweredOk) << t.name;
  }
}

TEST(RunController, RampupStartsUsersInStepsWithoutACompletionMessage) {
  DemoServer demo;
  ASSERT_TRUE(demo.running());
  TestHost host;
  host.settings.port = demo.port();
  host.setQueue({{true, "RATE|CARRIER|ACME|"}});
  RunController& c = host.controller();
  c.rampup = RampupSettings{true, 2, 2, 5, 100};
  // A second Send while the schedule runs is refused.
  bool triedSecondSend = false;
  host.onProcessEvents = [&] {
    if (!triedSecondSend && c.rampupRunning()) {
      triedSecondSend = true;
      c.OnSend();
    }
  };
  c.OnSend();
  ASSERT_TRUE(host.runUntil([&] { return !c.rampupRunning(); }));
  EXPECT_EQ(host.rampupsStarted, 1);
  EXPECT_FALSE(c.rampupRunning());
  ASSERT_TRUE(host.runUntilIdle());
  host.onProcessEvents = nullptr;
  EXPECT_TRUE(triedSecondSend);
  EXPECT_EQ(host.messages, std::vector<std::string>{kRampupRunningText});
  EXPECT_EQ(host.progressRanges.back(), 5);
  std::vector<int> users;
  for (const ResultRow& row : host.store().allRows()) users.push_back(row.user);
  EXPECT_EQ(users, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(host.finishedRuns, 0);
  EXPECT_NE(c.statusText().find("Time Taken- "), std::string::npos);
  EXPECT_TRUE(host.runControlsEnabled.back());

  // A normal Send afterwards starts from fresh connections instead of asking to connect.
  c.rampup.rampupEnabled = false;
  c.OnSend();
  ASSERT_TRUE(host.runUntilFinished());
  EXPECT_TRUE(host.questions.empty());
  EXPECT_EQ(host.store().size(), 6u);
  EXPECT_EQ(host.store().row(5).record.status, kStatusAnsweredOk);
}

TEST(RunController, RampupSummaryWaitsUntilTheLastUsersHaveFinished) {
  HeldServer server;
  TestHost host;
  host.settings.port = server.server.port();
  host.setQueue({{true, "RATE|CARRIER|ACME|"}});
  RunController& c = host.controller();
  c.rampup = RampupSettings{true, 1, 1, 3, 100};
  c.OnSend();
  // Every user has started and waits for its answer.
  ASSERT_TRUE(host.runUntil([&] { return c.run()->scheduleDone() && server.held.load() == 3; }));
  const std::regex tail(
      R"(Start Time- \d\d:\d\d:\d\d\t All 3 users started; 3 still running\.\.\.)");
  ASSERT_TRUE(host.runUntil(
      [&] { return !host.statusTexts.empty() && std::regex_match(host.statusTexts.back(), tail); },
      2s))
      << c.statusText();
  EXPECT_EQ(c.runEndTime(), 0);
  EXPECT_TRUE(c.runInProgress());

  // The count follows the users as they finish.
  server.allow(1);
  ASSERT_TRUE(host.runUntil([&] { return c.statusText().ends_with("; 2 still running..."); }));
  EXPECT_EQ(c.runEndTime(), 0);

  const std::int64_t released = WallClockSeconds();
  server.allow(2);
  ASSERT_TRUE(host.runUntilIdle());
  EXPECT_TRUE(std::regex_match(
      c.statusText(),
      std::regex(
          R"(Start Time- \d\d:\d\d:\d\d\t End Time- \d\d:\d\d:\d\d\t Time Taken- \d\d:\d\d:\d\d)")))
      << c.statusText();
  EXPECT_EQ(c.statusText(), SummaryStatusText(c.runStartTime(), c.runEndTime()));
  EXPECT_GE(c.runEndTime(), released);
  // No summary was shown before the last user had finished.
  int summaries = 0;
  for (const std::string& text : host.statusTexts) {
    summaries += text.find("Time Taken- ") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(summaries, 1);
  EXPECT_EQ(host.messages, std::vector<std::string>{});
  EXPECT_EQ(host.store().size(), 3u);
}

TEST(RunController, RampupUsersThatCannotConnectKeepTheirRowsAndSayWhy) {
  // The server stops accepting once two users are in.
  std::atomic<int> accepted{0};
  test::ScriptedServer* self = nullptr;
  test::ScriptedServer server([&](int fd) {
    if (++accepted == 2) self->stopAccepting();
    std::string body;
    while (test::ScriptedServer::readAnyFrame(fd, body)) {
      test::ScriptedServer::writeAll(fd, body.ends_with("CONNECT|")
                                             ? std::string("0002OK")
                                             : test::ScriptedServer::responseFrame("OK|"));
    }
  });
  self = &server;
  TestHost host;
  host.settings.port = server.port();
  host.settings.iterations = 2;
  host.setQueue({{true, "RATE|CARRIER|ACME|"}});
  RunController& c = host.controller();
  c.rampup = RampupSettings{true, 1, 1, 4, 100};
  c.OnSend();
  ASSERT_TRUE(host.runUntilIdle());
  const std::vector<ResultRow> rows = host.store().allRows();
  ASSERT_EQ(rows.size(), 8u);
  const std::string why =
      "(could not connect: cannot reach 127.0.0.1:" + std::to_string(server.port()) +
      " (Connection refused))";
  for (const ResultRow& row : rows) {
    if (row.user <= 2) {
      EXPECT_EQ(row.record.status, kStatusAnsweredOk) << row.user;
    } else {
      EXPECT_EQ(row.record.status, kStatusQueued) << row.user;
      EXPECT_EQ(row.record.response, why) << row.user;
    }
  }
  EXPECT_EQ(c.run()->usersNotStarted(), 2);
  const stats::StatisticsSnapshot s = c.run()->statistics().snapshot();
  EXPECT_EQ(s.total.planned, 8u);
  EXPECT_EQ(s.total.answered, 4u);
}

TEST(RunController, AbortIsOfferedWhileAnyUserRuns) {
  // Including the last users of a rampup run, after its schedule: a load nobody could stop
  // would go on until the server let it.
  const struct {
    const char* name;
    std::optional<RampupSettings> rampup;
    int held;  // requests held by the server once the run is in the state to test
    bool scheduleDone;
  } cases[] = {
      {"normal run", std::nullopt, 2, false},
      {"rampup schedule starting users", RampupSettings{true, 1, 1, 3, 100000}, 1, false},
      {"last users of a rampup run", RampupSettings{true, 1, 1, 2, 100}, 2, true},
  };
  for (const auto& t : cases) {
    HeldServer server;
    TestHost host;
    host.settings.port = server.server.port();
    host.settings.userCount = 2;
    host.setQueue({{true, "RATE|CARRIER|ACME|"}});
    RunController& c = host.controller();
    if (t.rampup) c.rampup = *t.rampup;
    c.OnSend();
    ASSERT_TRUE(host.runUntil([&] {
      return server.held.load() == t.held &&
             (!t.rampup || c.run()->scheduleDone() == t.scheduleDone);
    })) << t.name;
    EXPECT_TRUE(c.runInProgress()) << t.name;
    EXPECT_TRUE(host.session().abortUsable()) << t.name;
    EXPECT_STREQ(host.session().runInProgressText(), kRunInProgressText) << t.name;
    if (!t.scheduleDone) {
      // Send in rampup mode is refused while the schedule starts users, with Abort offered (a
      // normal run's Send is disabled and does nothing).
      c.OnSend();
      EXPECT_EQ(host.messages, t.rampup ? std::vector<std::string>{kRampupRunningText}
                                        : std::vector<std::string>{})
          << t.name;
    }
    // Once Abort has been pressed, waiting is all there is to do; the users held by the server
    // are stopped without it letting them go.
    c.OnAbort();
    EXPECT_STREQ(host.session().runInProgressText(), kRunStoppingText) << t.name;
    ASSERT_TRUE(host.runUntilIdle()) << t.name;
    EXPECT_FALSE(host.session().abortUsable()) << t.name;
  }
}

TEST(RunController, SendStopsTheLastUsersOfARampupRunBeforeTheNextRun) {
  // The server holds every request until told otherwise, so the rampup run's users are still
  // running when Send is pressed again.
  HeldServer server;
  TestHost host;
  host.settings.port = server.server.port();
  host.settings.userCount = 2;
  host.setQueue({{true, "RATE|CARRIER|ACME|"}});
  RunController& c = host.controller();
  c.rampup = RampupSettings{true, 1, 1, 2, 100};
  c.OnSend();
  ASSERT_TRUE(host.runUntil([&] { return server.held.load() == 2 && c.run()->scheduleDone(); }));
  ASSERT_TRUE(c.lastUsersRunning());
  const corvane::Run* first = c.run();
  const int before = first->state().activeUsers.load();
  EXPECT_EQ(before, 2);
  c.rampup.rampupEnabled = false;
  host.settings.userCount = 1;
  c.OnSend();
  ASSERT_NE(c.run(), first);
  // The new run starts only once the earlier users have stopped: by the time its one user's
  // request reaches the server, the earlier rows are aborted, none of them answered.
  ASSERT_TRUE(host.runUntil([&] { return server.held.load() == 3; }));
  server.allow(1 << 20);
  ASSERT_TRUE(host.runUntilIdle());
  EXPECT_EQ(c.run()->outcome(), RunOutcome::Completed);
  EXPECT_EQ(host.store().size(), 3u);
  int aborted = 0;
  for (const ResultRow& row : host.store().allRows()) aborted += row.icon() == kStatusAborted;
  EXPECT_EQ(aborted, 2) << ::testing::PrintToString(Icons(host));
}

TEST(RunController, AStopEndsTheRunInEveryPhaseAtOnce) {
  // Without the stop, each of these runs would wait for minutes: a connect to a full backlog, a
  // ramp time of 100 s, users blocked in a read of a server that never answers.
  FullListener full;
  std::atomic<int> waiting{0};
  ScriptedServer silent(ScriptedServer::AnswerNothing(waiting));
  const struct {
    const char* name;
    int port;
    std::optional<RampupSettings> rampup;
    RunPhase phase;  // the phase the run is stopped in
    std::function<bool()> ready;
  } cases[] = {
      {"connecting", full.port(), std::nullopt, RunPhase::Connecting, [] { return true; }},
      {"ramping", silent.port(), RampupSettings{true, 1, 1, 10, 100000}, RunPhase::Ramping,
       [&] { return waiting.load() >= 1; }},
      {"running, users blocked in a read", silent.port(), std::nullopt, RunPhase::Running,
       [&] { return waiting.load() >= 3; }},
  };
  for (const auto& c : cases) {
    waiting = 0;
    TestHost host;
    host.settings.port = c.port;
    host.settings.userCount = 3;
    host.setQueue({{true, "A|"}});
    if (c.rampup) host.controller().rampup = *c.rampup;
    host.controller().OnSend();
    ASSERT_TRUE(host.runUntil([&] { return c.ready(); })) << c.name;
    // Every socket of the run waits on the other side: its connect unanswered, or a user blocked
    // in a read of it.
    ASSERT_TRUE(host.runUntil([&] {
      return test::AllWaitingOnPeer(host.controller().userSockets());
    })) << c.name;
    host.runUntil([] { return true; });
    EXPECT_EQ(host.controller().phase(), c.phase) << c.name;
    host.controller().OnAbort();
    // Seconds at most where it would take minutes; the bound is generous for a loaded machine.
    EXPECT_TRUE(host.runUntilIdle(10s))
        << c.name << ": still " << PhaseName(host.controller().phase());
    EXPECT_EQ(host.controller().run()->outcome(), RunOutcome::Aborted) << c.name;
    EXPECT_EQ(host.controller().state().livingThreads.load(), 0) << c.name;
    EXPECT_TRUE(host.runControlsEnabled.back()) << c.name;
    EXPECT_TRUE(host.settingsEnabled.back()) << c.name;
  }
}

// What waits outside a run waits off the owner's thread, and Abort ends it: the Connect
// command's connects (to a backlog that never takes them) and the search for the server (an
// endpoint that never answers).
TEST(RunController, ConnectAndServerSearchWaitOffTheOwnersThreadUntilAborted) {
  FullListener full;
  const test::RefusingPort refusing;
  const struct {
    const char* name;
    bool connectCommand;
  } cases[] = {{"Connect command", true}, {"server search after a Send", false}};
  for (const auto& t : cases) {
    TestHost host;
    host.setQueue({{true, "A|"}});
    host.settings.userCount = 3;
    host.searchHangs = true;
    RunController& c = host.controller();
    if (t.connectCommand) {
      host.settings.port = full.port();
      c.OnConnect();
    } else {
      host.settings.port = refusing.port();
      host.yesNoAnswers = {true};
      c.OnSend();
      ASSERT_TRUE(host.runUntil([&] { return host.searching.load(); })) << t.name;
    }
    // The command has returned while the wait goes on; Abort is offered and ends it.
    EXPECT_TRUE(c.waiting()) << t.name;
    EXPECT_TRUE(c.runInProgress()) << t.name;
    EXPECT_TRUE(host.session().abortUsable()) << t.name;
    EXPECT_FALSE(host.session().settingsUsable()) << t.name;
    c.OnAbort();
    ASSERT_TRUE(host.runUntilIdle()) << t.name;
    EXPECT_FALSE(c.waiting()) << t.name;
    EXPECT_FALSE(c.connected()) << t.name;
    EXPECT_TRUE(host.launches.empty()) << t.name;
    EXPECT_EQ(host.sendsPosted, 0) << t.name;
    EXPECT_TRUE(host.session().settingsUsable()) << t.name;
  }
}

TEST(RunController, SettingsAreUsableAfterARampupRunAndASendThatCannotConnect) {
  DemoServer demo;
  ASSERT_TRUE(demo.running());
  const test::RefusingPort refusing;
  const int dead = refusing.port();
  TestHost host;
  host.settings.port = demo.port();
  host.setQueue({{true, "RATE|CARRIER|ACME|"}});
  RunController& c = host.controller();
  c.rampup = RampupSettings{true, 1, 1, 2, 100};
  c.OnSend();
  ASSERT_TRUE(host.runUntilIdle());
  EXPECT_FALSE(host.settingsEnabled.empty());

  c.rampup.rampupEnabled = false;
  host.settings.port = dead;
  c.OnSend();
  ASSERT_TRUE(host.runUntilIdle());
  EXPECT_EQ(host.questions, std::vector<std::string>{kNotConnectedText});
  EXPECT_TRUE(host.settingsEnabled.back());
  EXPECT_TRUE(host.runControlsEnabled.back());
  EXPECT_FALSE(host.session().abortUsable());
  EXPECT_FALSE(c.connected());
}

TEST(RunController, LeavingWhileUsersRunStopsThem) {
  std::atomic<int> waiting{0};
  ScriptedServer silent(ScriptedServer::AnswerNothing(waiting));
  auto host = std::make_unique<TestHost>();
  host->settings.port = silent.port();
  host->settings.userCount = 4;
  host->setQueue({{true, "A|"}});
  host->controller().OnSend();
  ASSERT_TRUE(host->runUntil([&] { return waiting.load() == 4; }));
  RunState& state = host->controller().state();
  host->controller().Shutdown();
  EXPECT_EQ(state.livingThreads.load(), 0);
  EXPECT_LE(state.activeUsers.load(), 0);
  host.reset();
}

}  // namespace
}  // namespace corvane
