// Runs of many users at once, as the tester carries them on a few event-loop threads: each
// user's exchanges stay its own and in order however many share a loop, a server that stalls
// some users holds only those, Abort ends the largest run the window allows at once, and the
// rampup schedule keeps its times while the users already started keep the loops at work.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DemoServer.h"
#include "ScriptedServer.h"
#include "SocketWaits.h"
#include "TestHost.h"
#include "engine/RunSettings.h"
#include "protocol/WireFrame.h"

namespace corvane {
namespace {

using test::DemoServer;
using test::ScriptedServer;
using test::TestHost;
using namespace std::chrono_literals;

// Lets the process open as many descriptors as its hard limit allows for as long as it lives,
// and puts the soft limit back afterwards.
class DescriptorAllowance {
 public:
  DescriptorAllowance() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    allowed_ = saved_.rlim_cur;
    rlimit raised = saved_;
    raised.rlim_cur = saved_.rlim_max;
    raised_ = saved_.rlim_cur < saved_.rlim_max && ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
    if (raised_) allowed_ = saved_.rlim_max;
  }
  ~DescriptorAllowance() {
    if (raised_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorAllowance(const DescriptorAllowance&) = delete;
  DescriptorAllowance& operator=(const DescriptorAllowance&) = delete;

  // Descriptors the process may now hold.
  rlim_t allowed() const { return allowed_; }
  bool allows(rlim_t needed) const { return allowed_ >= needed; }

 private:
  rlimit saved_{};
  rlim_t allowed_ = 0;
  bool raised_ = false;
};

int PeerPort(int fd) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return -1;
  return ntohs(peer.sin_port);
}

int LocalPort(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return -1;
  return ntohs(local.sin_port);
}

// Bytes sent on `fd` that the peer's system has acknowledged, counting the SYN as one.
std::uint64_t BytesDelivered(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
  return info.tcpi_bytes_acked;
}

bool IsControl(const std::string& body) {
  return body == "CONNECT|" || body == "DISCONNECT|";
}

// The answer to the `n`th request of the connection from `port`: it names the connection, the
// request's place on it and the request itself, so that a row shows whose answer it holds.
std::string AnswerNaming(int port, int n, const std::string& request) {
  return "ERRCODE|000|PORT|" + std::to_string(port) + "|N|" + std::to_string(n) + "|ECHO|" +
         request;
}

// Answers every request with AnswerNaming and records each connection's frames by the peer's
// port. CONNECT is answered only once the test opens the gate, so that it can learn which
// port is whose before any user goes on.
struct NamingServer {
  std::mutex lock;
  std::condition_variable gate;
  bool open = false;
  std::atomic<int> connectsRead{0};
  std::atomic<int> ended{0};
  std::map<int, std::vector<std::string>> framesByPort;
  ScriptedServer server{[this](int fd) {
    const int port = PeerPort(fd);
    std::vector<std::string> frames;
    std::string body;
    int requests = 0;
    while (ScriptedServer::readAnyFrame(fd, body)) {
      frames.push_back(body);
      if (body == "CONNECT|") {
        ++connectsRead;
        std::unique_lock guard(lock);
        if (!gate.wait_for(guard, 30s, [this] { return open; })) break;
      }
      ScriptedServer::writeAll(fd, IsControl(body) ? std::string("0002OK")
                                                   : ScriptedServer::responseFrame(
                                                         AnswerNaming(port, ++requests, body)));
    }
    std::lock_guard guard(lock);
    framesByPort[port] = std::move(frames);
    ++ended;
  }};

  void openGate() {
    {
      std::lock_guard guard(lock);
      open = true;
    }
    gate.notify_all();
  }
  ~NamingServer() { openGate(); }
};

TEST(ManyUsers, EachUsersExchangesStayInOrderOnASharedLoop) {
  constexpr int kUsers = 2000;
  constexpr int kIterations = 3;
  const std::vector<std::string> requests = {"RATE|CARRIER|A|", "SHIP|CARRIER|B|",
                                             "VOID|TRACKING|C|"};
  // Both ends of every connection are in this process.
  DescriptorAllowance descriptors;
  if (!descriptors.allows(2 * kUsers + 256)) {
    GTEST_SKIP() << "needs " << 2 * kUsers + 256 << " file descriptors; the hard limit allows "
                 << descriptors.allowed();
  }
  NamingServer naming;
  TestHost host;
  host.settings.port = naming.server.port();
  host.settings.userCount = kUsers;
  host.settings.iterations = kIterations;
  host.setQueue({{true, requests[0]}, {true, requests[1]}, {true, requests[2]}});
  RunController& c = host.controller();
  c.ioThreads = 1;
  c.OnSend();
  // Every user has sent CONNECT and waits for its reply: the run holds all its sockets.
  ASSERT_TRUE(host.runUntil([&] {
    return naming.connectsRead.load() == kUsers &&
           c.userSockets().size() == static_cast<std::size_t>(kUsers);
  })) << naming.connectsRead.load()
      << " CONNECTs read";
  std::vector<int> portOfUser(kUsers + 1, -1);
  const std::vector<int> sockets = c.userSockets();
  for (int u = 1; u <= kUsers; ++u) portOfUser[u] = LocalPort(sockets[u - 1]);
  naming.openGate();
  ASSERT_TRUE(host.runUntilFinished(30s));
  EXPECT_EQ(host.messages, std::vector<std::string>{kProcessCompletedText});
  ASSERT_TRUE(test::WaitUntil([&] { return naming.ended.load() == kUsers; }, 10s));

  // Every connection carried its user's whole list in queue order between CONNECT and
  // DISCONNECT.
  std::vector<std::string> expectedFrames = {"CONNECT|"};
  for (int i = 0; i < kIterations; ++i) {
    for (const std::string& request : requests) expectedFrames.push_back(request + "|");
  }
  expectedFrames.push_back("DISCONNECT|");
  {
    std::lock_guard guard(naming.lock);
    ASSERT_EQ(naming.framesByPort.size(), static_cast<std::size_t>(kUsers));
    int wrong = 0;
    for (int u = 1; u <= kUsers; ++u) {
      const auto found = naming.framesByPort.find(portOfUser[u]);
      if (found == naming.framesByPort.end()) {
        ADD_FAILURE() << "no connection from user " << u << "'s port " << portOfUser[u];
      } else if (found->second != expectedFrames && ++wrong <= 3) {
        ADD_FAILURE() << "user " << u << " sent " << ::testing::PrintToString(found->second);
      }
    }
    EXPECT_EQ(wrong, 0) << "connections whose frames were out of order or missing";
  }

  // Every row holds the answer to its own request, on its own user's connection.
  const std::vector<ResultRow> rows = host.store().allRows();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kUsers * kIterations * 3));
  int wrong = 0;
  for (const ResultRow& row : rows) {
    const bool known = row.user >= 1 && row.user <= kUsers && row.queueNumber >= 1 &&
                       row.queueNumber <= 3 && row.iteration >= 1 && row.iteration <= kIterations;
    const std::string expected =
        known ? AnswerNaming(portOfUser[row.user], (row.iteration - 1) * 3 + row.queueNumber,
                             requests[row.queueNumber - 1] + "|")
              : std::string("(no such row)");
    if ((row.record.response != expected || row.icon() != kStatusAnsweredOk) && ++wrong <= 3) {
      ADD_FAILURE() << "user " << row.user << ", iteration " << row.iteration << ", #"
                    << row.queueNumber << ": " << row.record.response << " (expected " << expected
                    << ")";
    }
  }
  EXPECT_EQ(wrong, 0) << "rows that hold another request's answer";
}

TEST(ManyUsers, AStalledServerHoldsOnlyItsOwnUsers) {
  constexpr int kUsers = 400;  // every other one stalled
  constexpr int kRowsPerUser = 6;
  DescriptorAllowance descriptors;
  if (!descriptors.allows(2 * kUsers + 256)) {
    GTEST_SKIP() << "needs " << 2 * kUsers + 256 << " file descriptors; the hard limit allows "
                 << descriptors.allowed();
  }
  std::atomic<int> accepted{0};
  std::atomic<int> held{0};
  std::atomic<int> disconnected{0};
  // Every other connection gets no answer to its first request, ever; the others are answered
  // at once.
  ScriptedServer server([&](int fd) {
    const bool stall = accepted++ % 2 == 0;
    std::string body;
    while (ScriptedServer::readAnyFrame(fd, body)) {
      if (body == "DISCONNECT|") ++disconnected;
      if (IsControl(body)) {
        ScriptedServer::writeAll(fd, "0002OK");
      } else if (stall) {
        ++held;
        ScriptedServer::readExactly(fd, body, 1);  // until the connection ends
        return;
      } else {
        ScriptedServer::writeAll(fd, ScriptedServer::responseFrame("OK|"));
      }
    }
  });
  TestHost host;
  host.settings.port = server.port();
  host.settings.userCount = kUsers;
  host.settings.iterations = 3;
  host.setQueue({{true, "RATE|CARRIER|ACME|"}, {true, "SHIP|CARRIER|ACME|"}});
  RunController& c = host.controller();
  c.ioThreads = 1;
  c.OnSend();
  ASSERT_TRUE(host.runUntil(
      [&] {
        return held.load() == kUsers / 2 && disconnected.load() == kUsers / 2 &&
               c.state().progressPosition.load() == kUsers / 2 * kRowsPerUser;
      },
      10s))
      << held.load() << " held, " << disconnected.load() << " done, "
      << c.state().progressPosition.load() << " rows answered";

  // Half the users have answers in every row, the other half wait on their first request; the
  // run goes on for them.
  const auto iconsByUser = [&] {
    std::map<int, std::vector<int>> icons;
    for (const ResultRow& row : host.store().allRows()) icons[row.user].push_back(row.icon());
    return icons;
  };
  const std::vector<int> done(kRowsPerUser, kStatusAnsweredOk);
  std::vector<int> waiting(kRowsPerUser, kStatusQueued);
  waiting[0] = kStatusSent;
  std::map<int, std::vector<int>> icons = iconsByUser();
  ASSERT_EQ(icons.size(), static_cast<std::size_t>(kUsers));
  std::vector<int> stalledUsers;
  int completed = 0;
  for (const auto& [user, shown] : icons) {
    if (shown == done) {
      ++completed;
    } else if (shown == waiting) {
      stalledUsers.push_back(user);
    } else {
      ADD_FAILURE() << "user " << user << ": " << ::testing::PrintToString(shown);
    }
  }
  EXPECT_EQ(completed, kUsers / 2);
  EXPECT_EQ(stalledUsers.size(), static_cast<std::size_t>(kUsers / 2));
  EXPECT_TRUE(c.runInProgress());
  EXPECT_EQ(c.phase(), RunPhase::Running);
  EXPECT_EQ(c.state().activeUsers.load(), kUsers / 2);

  // Abort ends the stalled users; the answers of the others stay as they were.
  c.OnAbort();
  ASSERT_TRUE(host.runUntilIdle(10s)) << "still " << PhaseName(c.phase());
  EXPECT_EQ(c.run()->outcome(), RunOutcome::Aborted);
  EXPECT_EQ(c.state().livingThreads.load(), 0);
  EXPECT_EQ(host.messages, std::vector<std::string>{kProcessAbortedText});
  const std::vector<int> aborted(kRowsPerUser, kStatusAborted);
  icons = iconsByUser();
  for (int user : stalledUsers) EXPECT_EQ(icons[user], aborted) << "user " << user;
  int stillDone = 0;
  for (const auto& [user, shown] : icons) stillDone += shown == done;
  EXPECT_EQ(stillDone, kUsers / 2);
}

TEST(ManyUsers, AbortEndsTenThousandUsersMidExchangeWithinASecond) {
  constexpr int kUsers = kMaxUserCount;
  const std::string request = "RATE|CARRIER|ACME|";
  // The users' sockets are this process's; the server's are its own.
  DescriptorAllowance descriptors;
  if (!descriptors.allows(kUsers + 512)) {
    GTEST_SKIP() << "needs " << kUsers + 512
                 << " file descriptors for its users' sockets; the hard limit allows "
                 << descriptors.allowed();
  }
  // Started after the limit was raised, so that the server may accept every user.
  DemoServer demo({"--delay-ms", "60000"});
  ASSERT_TRUE(demo.running());
  TestHost host;
  host.settings.port = demo.port();
  host.settings.userCount = kUsers;
  host.setQueue({{true, request}});
  RunController& c = host.controller();
  c.ioThreads = 2;
  c.OnSend();
  // Every user has its CONNECT answered and its request delivered to the server, which holds
  // the answer for a minute.
  const std::uint64_t sent = 1 + kConnectFrame.size() + BuildRequestFrame(request).size();
  std::size_t delivered = 0;
  ASSERT_TRUE(host.runUntil(
      [&] {
        const std::vector<int> sockets = c.userSockets();
        if (sockets.size() != static_cast<std::size_t>(kUsers)) return false;
        while (delivered < sockets.size() && BytesDelivered(sockets[delivered]) >= sent) {
          ++delivered;
        }
        return delivered == sockets.size();
      },
      30s))
      << delivered << " users have sent their request";
  ASSERT_EQ(c.phase(), RunPhase::Running);
  ASSERT_EQ(c.state().progressPosition.load(), 0);
  const auto countRows = [&](int icon) {
    const std::vector<ResultRow> rows = host.store().allRows();
    return std::count_if(rows.begin(), rows.end(),
                         [icon](const ResultRow& row) { return row.icon() == icon; });
  };
  ASSERT_EQ(countRows(kStatusSent), kUsers);

  const auto pressed = std::chrono::steady_clock::now();
  c.OnAbort();
  const bool ended = host.runUntilIdle(10s);
  const auto took =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed);
  std::printf("[ abort    ] %d users mid-exchange ended %.1f ms after Abort\n", kUsers,
              took.count());
  ASSERT_TRUE(ended) << "still " << PhaseName(c.phase());
  EXPECT_LT(took, 1s);
  EXPECT_EQ(c.phase(), RunPhase::Finished);
  EXPECT_EQ(c.run()->outcome(), RunOutcome::Aborted);
  EXPECT_EQ(c.state().livingThreads.load(), 0);
  EXPECT_TRUE(c.userSockets().empty());
  EXPECT_EQ(host.store().size(), static_cast<std::size_t>(kUsers));
  EXPECT_EQ(countRows(kStatusAborted), kUsers);
}

TEST(ManyUsers, RampupStepsLandOnTimeWhileEarlierUsersKeepTheLoopsBusy) {
  constexpr int kInitial = 2;
  constexpr int kStep = 2;
  constexpr int kUsers = 10;
  constexpr auto kRamp = 200ms;
  // How late a step may start on a loaded machine, and how late the first user's CONNECT, the
  // moment the steps are measured from, may itself be after the run's start.
  constexpr auto kLate = 150ms;
  constexpr auto kFirstLate = 10ms;
  struct Arrival {
    std::chrono::steady_clock::time_point connect;
    std::atomic<long> requests{0};
  };
  std::array<Arrival, kUsers> arrivals;
  std::atomic<int> accepted{0};
  std::atomic<int> connects{0};
  // Answers after a tenth of a millisecond: each user sends thousands of requests a second for
  // far longer than the schedule takes.
  ScriptedServer server([&](int fd) {
    const int index = accepted++;
    if (index >= kUsers) return;
    Arrival& arrival = arrivals[index];
    std::string body;
    if (!ScriptedServer::readAnyFrame(fd, body)) return;
    arrival.connect = std::chrono::steady_clock::now();
    ++connects;
    ScriptedServer::writeAll(fd, "0002OK");
    while (ScriptedServer::readAnyFrame(fd, body)) {
      if (IsControl(body)) {
        ScriptedServer::writeAll(fd, "0002OK");
        continue;
      }
      ++arrival.requests;
      std::this_thread::sleep_for(100us);
      ScriptedServer::writeAll(fd, ScriptedServer::responseFrame("OK|"));
    }
  });
  TestHost host;
  host.settings.port = server.port();
  host.settings.iterations = kMaxIterations;
  host.setQueue({{true, "RATE|CARRIER|ACME|"}, {true, "TINT|CARRIER|ACME|"}});
  RunController& c = host.controller();
  c.ioThreads = 2;
  c.rampup = RampupSettings{true, kInitial, kStep, kUsers,
                            static_cast<int>(std::chrono::milliseconds(kRamp).count())};
  c.OnSend();
  ASSERT_TRUE(host.runUntil([&] { return connects.load() == kUsers; }, 10s))
      << connects.load() << " users started";
  // The first users are still at work once the last step has started.
  std::vector<std::pair<std::chrono::steady_clock::time_point, int>> started;
  for (int i = 0; i < kUsers; ++i) started.emplace_back(arrivals[i].connect, i);
  std::sort(started.begin(), started.end());
  std::vector<long> before;
  for (int k = 0; k < kInitial; ++k) before.push_back(arrivals[started[k].second].requests.load());
  EXPECT_TRUE(host.runUntil(
      [&] {
        for (int k = 0; k < kInitial; ++k) {
          if (arrivals[started[k].second].requests.load() <= before[k]) return false;
        }
        return true;
      },
      5s))
      << "the first users stopped sending before the last step";
  ASSERT_TRUE(host.runUntil([&] { return c.run()->scheduleDone(); }, 5s));
  c.OnAbort();
  ASSERT_TRUE(host.runUntilIdle(10s)) << "still " << PhaseName(c.phase());

  // The users of step k (the initial users are step 0) began k ramp times after the first.
  std::string offsets;
  for (int i = 0; i < kUsers; ++i) {
    const int step = i < kInitial ? 0 : (i - kInitial) / kStep + 1;
    const auto offset = started[i].first - started[0].first;
    char shown[32];
    std::snprintf(shown, sizeof shown, " %.1f",
                  std::chrono::duration<double, std::milli>(offset).count());
    offsets += shown;
    EXPECT_GE(offset, step * kRamp - kFirstLate) << "user " << i + 1 << " started early";
    EXPECT_LE(offset, step * kRamp + kLate) << "user " << i + 1 << " started late";
  }
  std::printf("[ rampup   ] users started at (ms after the first):%s\n", offsets.c_str());
  std::vector<int> users;
  for (const ResultRow& row : host.store().allRows()) {
    if (users.empty() || users.back() != row.user) users.push_back(row.user);
  }
  EXPECT_EQ(users, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(c.state().errorsRecorded.load(), 0);
}

}  // namespace
}  // namespace corvane
