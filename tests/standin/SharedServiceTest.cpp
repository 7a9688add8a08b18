// The service shared by processes: how KSMEM_SERVICE chooses it, and the service kept in Redis
// seen by several processes at once, through replies that get lost, across a killed Redis, with
// a client that never fetches, and in its keys.
//
// Under ctest the standin suites run twice: once as they are, once with KSMEM_TEST_SERVICE=redis,
// when the environment below starts a redis-server of this process's own before the first test,
// points KSMEM_SERVICE at it and stops it after the last. The Redis tests here run in that second
// run alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/KsMEMConnection.h"
#include "client/KsMemBinding.h"
#include "tests/standin/ChildProcess.h"
#include "tests/standin/FaultyRelay.h"
#include "tests/standin/RedisCluster.h"
#include "tests/standin/RedisServer.h"

using namespace Kestrane::Net::KsModelEventManager::Client;
using List = std::vector<std::string>;

namespace {

RedisServer* ownRedis = nullptr;  // set while the run has a redis-server of its own

class OwnRedisEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* wanted = std::getenv("KSMEM_TEST_SERVICE");
    if (wanted == nullptr || std::string(wanted) != "redis") return;
    server = std::make_unique<RedisServer>(RedisServer::Listen::kUnixSocket);
    ASSERT_TRUE(server->start()) << server->problem();
    setenv("KSMEM_SERVICE", server->url().c_str(), 1);
    ownRedis = server.get();
  }
  void TearDown() override {
    ownRedis = nullptr;
    server.reset();
  }

 private:
  std::unique_ptr<RedisServer> server;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new OwnRedisEnvironment);

constexpr char kRedisOnly[] = "needs a redis-server of its own: run with KSMEM_TEST_SERVICE=redis";

// registerClient; gives the shared clients of the reply.
List registerAs(KsMEMConnection& connection, std::string server, std::string client) {
  std::string locale;
  List clients;
  connection.registerClient(server, client, locale, clients);
  return clients;
}

// putEvents; gives the clients the event is queued for.
List post(KsMEMConnection& connection, std::string event) {
  std::string correlation = "c";
  List queuedFor;
  connection.putEvents(event, queuedFor, correlation);
  return queuedFor;
}

std::string fetch(KsMEMConnection& connection) {
  std::string events, correlation = "c";
  List clients;
  connection.getEvents(events, clients, correlation);
  return events;
}

// The message of the KsMEMConnectionException that `operation` throws.
template <typename Operation>
std::string connectionFailure(Operation operation) {
  try {
    operation();
  } catch (const KsMEMConnectionException& e) {
    return e.getMessage();
  }
  return "no KsMEMConnectionException";
}

constexpr int kProcesses = 4;
constexpr int kEvents = 150;
constexpr std::size_t kEventSize = 350;

// Event `sequence` of client `sender` in the crowd test: "<sender:sequence>", multi-byte UTF-8,
// then bytes 1..255 in an order of the event's own.
std::string crowdEvent(int sender, int sequence) {
  std::string event = "<" + std::to_string(sender) + ":" + std::to_string(1000 + sequence) +
                      ">caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA6";
  for (std::size_t i = event.size(); i < kEventSize; ++i) {
    event += static_cast<char>(1 + (sender * 31 + sequence + i) % 255);
  }
  return event;
}

// Registers as client `self` of `server`, waits until all clients are there, posts its events
// and fetches between posts, then fetches until every event of the others is in. Gives
// everything fetched, as it came.
std::string postAndFetch(const std::string& server, int self) {
  KsMEMConnection connection;
  List clients = registerAs(connection, server, "client-" + std::to_string(self));
  while (clients.size() < kProcesses) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clients.clear();
    connection.getSharedClients(clients);
  }
  std::string received;
  for (int i = 0; i < kEvents; ++i) {
    post(connection, crowdEvent(self, i));
    received += fetch(connection);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (received.size() < (kProcesses - 1) * kEvents * kEventSize &&
         std::chrono::steady_clock::now() < deadline) {
    received += fetch(connection);
  }
  return received;
}

TEST(SharedService, ProcessesPostingAtOnceDeliverEveryEventOnceToEveryOtherClient) {
  if (ownRedis == nullptr) GTEST_SKIP() << kRedisOnly;
  const std::string server = uniqueServerID("crowd");
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<ChildProcess>([&, p] { return postAndFetch(server, p); }));
  }

  for (int p = 0; p < kProcesses; ++p) {
    const std::string received = children[p]->output();
    std::string from[kProcesses];  // by the sender's digit, in the order of arrival
    for (std::size_t at = 0; at < received.size(); at += kEventSize) {
      const int sender = static_cast<unsigned char>(received[at + 1]) % kProcesses;
      from[sender] += received.substr(at, kEventSize);
    }
    for (int sender = 0; sender < kProcesses; ++sender) {
      std::string sent;
      for (int i = 0; sender != p && i < kEvents; ++i) sent += crowdEvent(sender, i);
      EXPECT_TRUE(from[sender] == sent)
          << "client " << p << " received other events from " << sender << " than were sent";
    }
  }
}

// Tries `operation` again after each Exception, as an application would, for at most 30
// seconds; gives how often it failed.
template <typename Operation>
int untilDone(Operation operation) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int failures = 0;; ++failures) {
    try {
      operation();
      return failures;
    } catch (const Exception& e) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(e.getMessage());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// The fault scenarios: kPosters posters post kPosts events each, "POSTER:SEQUENCE;", and post an
// event again when putEvents fails; kReceivers receivers fetch, again after a failure, until
// they hold every event. `serviceOf(role, index)` gives each child its KSMEM_SERVICE; the
// parent calls `meanwhile` while they run. Then each receiver must hold every event, the first
// copies in each poster's order, and a second copy only of an event that was posted again.
// Gives how many events the posters had to post again.
constexpr int kPosters = 2, kReceivers = 2, kPosts = 150;

int expectEveryEventOnceUnlessPostedAgain(
    const std::string& server,
    const std::function<std::string(const char* role, int index)>& serviceOf,
    const std::function<void()>& meanwhile) {
  const auto receiverID = [](int r) { return "receiver-" + std::to_string(r); };
  ChildProcess([&] {  // receivers first, so that every post is queued for them
    setenv("KSMEM_SERVICE", serviceOf("receiver", 0).c_str(), 1);
    KsMEMConnection connection;
    for (int r = 0; r < kReceivers; ++r)
      untilDone([&] { registerAs(connection, server, receiverID(r)); });
    return "";
  })
      .output();

  std::vector<std::unique_ptr<ChildProcess>> receivers, posters;
  for (int r = 0; r < kReceivers; ++r) {
    receivers.push_back(std::make_unique<ChildProcess>([&, r] {
      setenv("KSMEM_SERVICE", serviceOf("receiver", r).c_str(), 1);
      KsMEMConnection connection;
      untilDone([&] { registerAs(connection, server, receiverID(r)); });
      std::string received;
      std::set<std::string> distinct;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (distinct.size() < kPosters * kPosts && std::chrono::steady_clock::now() < deadline) {
        std::string events;
        untilDone([&] { events = fetch(connection); });
        received += events;
        for (std::size_t at = 0, end; (end = events.find(';', at)) != std::string::npos;
             at = end + 1) {
          distinct.insert(events.substr(at, end - at));
        }
        if (events.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return received;
    }));
  }
  for (int p = 0; p < kPosters; ++p) {
    posters.push_back(std::make_unique<ChildProcess>([&, p] {
      setenv("KSMEM_SERVICE", serviceOf("poster", p).c_str(), 1);
      KsMEMConnection connection;
      untilDone([&] { registerAs(connection, server, "poster-" + std::to_string(p)); });
      std::string postedAgain;  // "SEQUENCE;" of each event posted more than once
      for (int i = 0; i < kPosts; ++i) {
        const std::string event = std::to_string(p) + ":" + std::to_string(i) + ";";
        if (untilDone([&] { post(connection, event); }) > 0) postedAgain += std::to_string(i) + ";";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return postedAgain;
    }));
  }
  meanwhile();

  std::string postedAgain[kPosters];
  int postedAgainCount = 0;
  for (int p = 0; p < kPosters; ++p) {
    postedAgain[p] = ";" + posters[p]->output();
    postedAgainCount +=
        static_cast<int>(std::count(postedAgain[p].begin(), postedAgain[p].end(), ';')) - 1;
  }
  for (int r = 0; r < kReceivers; ++r) {
    const std::string received = receivers[r]->output();
    std::vector<int> copies[kPosters];
    std::string problems;
    for (int p = 0; p < kPosters; ++p) copies[p].assign(kPosts, 0);
    int next[kPosters] = {};
    for (std::size_t at = 0, end; (end = received.find(';', at)) != std::string::npos;
         at = end + 1) {
      const int p = std::stoi(received.substr(at)),
                i = std::stoi(received.substr(received.find(':', at) + 1));
      if (++copies[p][i] == 1 && i != next[p]++)
        problems += " out of order: " + std::to_string(p) + ":" + std::to_string(i);
    }
    for (int p = 0; p < kPosters; ++p) {
      for (int i = 0; i < kPosts; ++i) {
        const std::string event = std::to_string(p) + ":" + std::to_string(i);
        if (copies[p][i] == 0) problems += " lost: " + event;
        if (copies[p][i] > 1 &&
            postedAgain[p].find(";" + std::to_string(i) + ";") == std::string::npos) {
          problems += " repeated: " + event;
        }
      }
    }
    EXPECT_EQ(problems, "") << receiverID(r);
  }
  return postedAgainCount;
}

TEST(SharedService, RepliesLostOnTheWayNeitherLoseNorRepeatAnEvent) {
  if (ownRedis == nullptr) GTEST_SKIP() << kRedisOnly;
  RedisServer redis(RedisServer::Listen::kLoopback);
  ASSERT_TRUE(redis.start()) << redis.problem();
  // One reply in ten is lost: through one relay the connection breaks there, through the other
  // nothing more comes and the caller's time limit passes. One of each role uses each.
  FaultyRelay breaking(redis, FaultyRelay::Loss::kCloseConnection, FaultyRelay::Pick::kRandomOneInN,
                       10, 7);
  FaultyRelay silent(redis, FaultyRelay::Loss::kKeepSilent, FaultyRelay::Pick::kRandomOneInN, 10,
                     11);

  const int postedAgain = expectEveryEventOnceUnlessPostedAgain(
      uniqueServerID("lost-replies"),
      [&](const char*, int index) {
        return index == 0 ? breaking.url() : silent.url() + "?timeout=200ms";
      },
      [] {});

  // The transport sent each request once more after a lost reply, so the application had to
  // post again only where two replies in a row were lost.
  EXPECT_LT(postedAgain, kPosters * kPosts / 20);
  EXPECT_GT(breaking.swallowed(), 10);
  EXPECT_GT(silent.swallowed(), 10);
}

TEST(SharedService, KilledRedisWithAnAppendOnlyFileLosesNoAcknowledgedEvent) {
  if (ownRedis == nullptr) GTEST_SKIP() << kRedisOnly;
  RedisServer::Options options(RedisServer::Listen::kLoopback);
  options.durability = RedisServer::Durability::kAppendEverySecond;
  RedisServer redis(options);
  ASSERT_TRUE(redis.start()) << redis.problem();

  bool restarted = false;
  const int postedAgain = expectEveryEventOnceUnlessPostedAgain(
      uniqueServerID("killed-redis"), [&](const char*, int) { return redis.url(); },
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        redis.kill();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        restarted = redis.start();
      });
  EXPECT_TRUE(restarted) << redis.problem();
  EXPECT_GT(postedAgain, 0) << "Redis was killed when no post was under way";
}

// The operator's view of a server, "PENDING AGE CLIENT" a line, asked of the transport.
std::string clientBacklogs(const std::string& server) {
  const std::string request =
      "Operation-Name=getClientBacklogs\r\nServer-ID=" + server + "\r\n\r\n";
  std::string reply;
  char buffer[KSMEM_RECEIVE_BUFFER_SIZE];
  if (KsMem_Send(request.c_str()) < 0 || KsMem_SendEOF() < 0) return "failed";
  for (int32_t count; (count = KsMem_Receive(buffer)) != -1;) {
    if (count < 0) return "failed";
    reply.append(buffer, static_cast<std::size_t>(count));
  }
  KsMem_Complete();
  return reply;
}

TEST(SharedService, SilentClientKeepsOnlyTheNewestEventsOnceTheRetentionLimitIsReached) {
  const std::string service =
      ownRedis != nullptr ? ownRedis->url() + "?retention=50" : "embedded?retention=50";
  const std::string server = uniqueServerID("retention");
  const std::string outcome = ChildProcess([&] {
                                setenv("KSMEM_SERVICE", service.c_str(), 1);
                                KsMEMConnection silent, active, poster;
                                registerAs(silent, server, "silent");
                                registerAs(active, server, "active");
                                registerAs(poster, server, "poster");
                                for (int i = 0; i < 400; ++i) {
                                  post(poster, std::to_string(i) + ";");
                                  if (i % 10 == 9) fetch(active);
                                }
                                const std::string backlogs = clientBacklogs(server);
                                std::string events;
                                for (std::string more; !(more = fetch(silent)).empty();) {
                                  events += more;
                                }
                                return backlogs + "|" + events;
                              }).output();

  // The newest events alone, in order: at least the 50 of the limit, and no more than Redis
  // keeps beyond it as it trims whole blocks of entries.
  const std::size_t bar = outcome.find('|');
  ASSERT_NE(bar, std::string::npos) << outcome;
  std::vector<int> kept;
  for (std::size_t at = bar + 1, end; (end = outcome.find(';', at)) != std::string::npos;
       at = end + 1) {
    kept.push_back(std::stoi(outcome.substr(at)));
  }
  ASSERT_GE(kept.size(), 50u);
  EXPECT_LE(kept.size(), 150u);
  for (std::size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(kept[k], 400 - kept.size() + k);
  // The operator saw the silent client's backlog before it fetched, the other two all but
  // up to two rounds of the active client's (ten events each).
  std::istringstream backlogs(outcome.substr(0, bar));
  std::string client[3];
  long pending[3] = {}, age[3] = {};
  for (int line = 0; line < 3; ++line) backlogs >> pending[line] >> age[line] >> client[line];
  EXPECT_EQ(client[0] + " " + client[1] + " " + client[2], "silent active poster");
  EXPECT_EQ(pending[0], static_cast<long>(kept.size()));
  EXPECT_GE(age[0], 0);
  EXPECT_LE(pending[1], 20);
  EXPECT_EQ(pending[2], 0);
  EXPECT_EQ(age[2], -1);
}

TEST(SharedService, StoppedRedisFailsTheNextOperationAndTheSameConnectionWorksOnceItIsBack) {
  if (ownRedis == nullptr) GTEST_SKIP() << kRedisOnly;
  const std::string server = uniqueServerID("restart");
  KsMEMConnection connection, bob;
  registerAs(connection, server, "alice");

  ownRedis->stop();
  const std::string unreachable = connectionFailure([&] { post(connection, "event"); });
  int statusType = 0;
  try {
    connection.getStatus();
  } catch (const KsMEMConnectionException& e) {
    statusType = e.getType();
  }
  ASSERT_TRUE(ownRedis->start()) << ownRedis->problem();

  EXPECT_EQ(unreachable,
            "cannot reach the service at " + ownRedis->url() + ": No such file or directory");
  EXPECT_EQ(statusType, -1);
  EXPECT_EQ(connection.getStatus(), 0);
  registerAs(connection, server, "alice");  // this Redis keeps nothing
  registerAs(bob, server, "bob");
  EXPECT_EQ(post(connection, "after the restart"), List{"bob"});
}

TEST(SharedService, AnEventIsStoredOnceUnderTheServersHashTag) {
  if (ownRedis == nullptr) GTEST_SKIP() << kRedisOnly;
  const std::string server = "plant {7}:caf\xC3\xA9%" + uniqueServerID("");
  const std::string tag = "{ksmem:plant%20%7B7%7D%3Acaf%C3%A9%25" + uniqueServerID("") + "}";
  KsMEMConnection odd, other, poster;
  registerAs(odd, server, "b:c {d}%");
  registerAs(other, server, "y");

  const List registered = registerAs(poster, server, "x");
  const List queuedFor = post(poster, "news");

  EXPECT_EQ(registered, (List{"b:c {d}%", "y", "x"}));
  EXPECT_EQ(queuedFor, (List{"b:c {d}%", "y"}));
  RedisServer& redis = *ownRedis;
  EXPECT_EQ(redis.command({"ZRANGE", tag + ":clients", "0", "-1"}), (List{"b:c {d}%", "y", "x"}));
  List entries = redis.command({"XRANGE", tag + ":log", "-", "+"});
  ASSERT_EQ(entries.size(), 7u);  // the id, then sender, position and event: one copy
  EXPECT_EQ(List(entries.begin() + 1, entries.end()),
            (List{"sender", "x", "n", "1", "event", "news"}));
}

// Six password-protected nodes of a Redis Cluster, three primaries with a replica each, started
// once for the tests below; the last of them kills a primary.
class SharedServiceOnACluster : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (ownRedis == nullptr) return;
    cluster = std::make_unique<RedisCluster>();
    if (!cluster->start()) problem = cluster->problem();
  }
  static void TearDownTestSuite() { cluster.reset(); }
  void SetUp() override {
    if (ownRedis == nullptr) GTEST_SKIP() << kRedisOnly;
    ASSERT_TRUE(problem.empty()) << problem;
  }
  // The node that holds `server`'s keys.
  static int primaryOf(const std::string& server) {
    return cluster->ownerOf("{ksmem:" + server + "}");
  }

  static std::unique_ptr<RedisCluster> cluster;
  static std::string problem;
};
std::unique_ptr<RedisCluster> SharedServiceOnACluster::cluster;
std::string SharedServiceOnACluster::problem;

TEST_F(SharedServiceOnACluster, ServersSpreadOverThePrimariesEachDeliveringItsEvents) {
  std::vector<std::string> servers;
  for (int s = 0; s < 8; ++s) servers.push_back(uniqueServerID("spread-" + std::to_string(s)));
  const std::string received = ChildProcess([&] {
                                 setenv("KSMEM_SERVICE", cluster->url().c_str(), 1);
                                 std::string fetched;
                                 for (const std::string& server : servers) {
                                   KsMEMConnection alice, bob;
                                   registerAs(bob, server, "bob");
                                   registerAs(alice, server, "alice");
                                   post(alice, "news of " + server + ";");
                                   fetched += fetch(bob);
                                 }
                                 return fetched;
                               }).output();

  std::string expected;
  std::set<int> primaries;
  for (const std::string& server : servers) {
    expected += "news of " + server + ";";
    primaries.insert(primaryOf(server));
  }
  EXPECT_EQ(received, expected);
  EXPECT_GE(primaries.size(), 2u);
  for (const int primary : primaries) EXPECT_GT(cluster->keyCount(primary), 0) << primary;
}

TEST_F(SharedServiceOnACluster, WrongPasswordAndUnreachableSeedFailAtOnceSayingSo) {
  const int seed = cluster->primaryPorts().front();
  const auto failure = [](const std::string& service) {
    return ChildProcess([service] {
             setenv("KSMEM_SERVICE", service.c_str(), 1);
             KsMEMConnection connection;
             const auto start = std::chrono::steady_clock::now();
             const std::string text =
                 connectionFailure([&] { registerAs(connection, "plant-7", "alice"); });
             const auto took = std::chrono::steady_clock::now() - start;
             return took < std::chrono::seconds(2) ? text : "took too long: " + text;
           })
        .output();
  };
  const std::string wrong = "redis-cluster://:not-the-password@127.0.0.1:" + std::to_string(seed);
  const std::string closed = "redis-cluster://127.0.0.1:1?timeout=300ms";

  EXPECT_EQ(failure(wrong), "cannot reach the service at redis-cluster://:***@127.0.0.1:" +
                                std::to_string(seed) + ": node 127.0.0.1:" + std::to_string(seed) +
                                ": WRONGPASS invalid username-password pair or user is disabled.");
  EXPECT_EQ(failure(closed),
            "cannot reach the service at " + closed + ": node 127.0.0.1:1: Connection refused");
}

TEST_F(SharedServiceOnACluster, KilledPrimaryFailsOverLosingNoAcknowledgedEvent) {
  const std::string server = uniqueServerID("failover");
  const int primary = primaryOf(server);
  bool killed = false, failedOver = false;

  expectEveryEventOnceUnlessPostedAgain(
      server, [&](const char*, int) { return cluster->url(); },
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        killed = cluster->killPrimary(primary);
        failedOver = cluster->waitForFailover();
      });

  EXPECT_TRUE(killed);
  EXPECT_TRUE(failedOver);
  EXPECT_NE(primaryOf(server), primary);
}

TEST(SharedService, KsmemServiceIsReadOncePerProcessAndAnUnknownFormFailsWith1001) {
  // In a child: the results of KsMem_Init with `value` and then with "embedded", and where the
  // first failed, the message of a connection's first operation.
  const auto initTwice = [](const std::string& value) {
    return ChildProcess([value] {
             setenv("KSMEM_SERVICE", value.c_str(), 1);
             const int32_t first = KsMem_Init(malloc, free);
             setenv("KSMEM_SERVICE", "embedded", 1);
             const std::string results =
                 std::to_string(first) + " " + std::to_string(KsMem_Init(malloc, free));
             if (first == 0) return results;
             KsMEMConnection connection;
             return results + " " + connectionFailure([&] { registerAs(connection, "s", "c"); });
           })
        .output();
  };

  for (const char* value :
       {"", "embedded", "embedded?retention=10&retention-age=2h", "redis://127.0.0.1",
        "redis://db.example:6390/3", "redis://:s%40cret@[::1]:6390/1?timeout=500ms",
        "redis://ops:pw@host?retention=0&retention-age=0&timeout=2s", "unix:///run/redis.sock",
        "unix:///run/redis.sock?db=2&retention=5", "unix://ops:pw@/run/redis.sock",
        "redis-cluster://:pw@10.0.0.1:7000,10.0.0.2:7001,[::1]:7002?timeout=1s"}) {
    EXPECT_EQ(initTwice(value), "0 0") << value;
  }
  const struct {
    std::string value, shown, reason;
  } refused[] = {
      {"Embedded", "Embedded",
       "it starts with none of \"embedded\", \"redis://\", \"unix://\" and \"redis-cluster://\""},
      {"redis-cluster://:hunter2@a:7000,b:7001/0", "redis-cluster://:***@a:7000,b:7001/0",
       "a Redis Cluster has no database but 0, so the form has no \"/DB\""},
      {"redis-cluster://a:7000,:7001", "redis-cluster://a:7000,:7001", "no host is given"},
      {"redis://:6379", "redis://:6379", "no host is given"},
      {"redis://host:99999", "redis://host:99999",
       "the port \"99999\" is not a number from 1 to 65535"},
      {"redis://host/x", "redis://host/x", "the database \"x\" is not a whole number"},
      {"unix://relative.sock", "unix://relative.sock", "the socket path does not start with \"/\""},
      {"redis://ops:hunter2@host/0?db=2", "redis://ops:***@host/0?db=2",
       "it has no option \"db\" for this form"},
      {"redis://nocolon@host", "redis://nocolon@host",
       "credentials take the form USER:PASSWORD or :PASSWORD, percent-encoded"},
      {"embedded?timeout=1s", "embedded?timeout=1s", "it has no option \"timeout\" for this form"},
      {"unix://:hunter2@/s.sock?retention-age=90x", "unix://:***@/s.sock?retention-age=90x",
       "the option retention-age has the value \"90x\", which is not a DURATION of whole seconds "
       "such as 90s, 30m, 12h or 7d"},
  };
  for (const auto& value : refused) {
    EXPECT_EQ(initTwice(value.value),
              "1001 1001 KSMEM_SERVICE is \"" + value.shown +
                  "\", which names no service: " + value.reason +
                  ". Accepted forms: unset, empty or \"embedded\" for the service inside this "
                  "process; \"redis://[USER:PASSWORD@]HOST[:PORT][/DB]\" (port 6379 unless given) "
                  "or \"unix://[USER:PASSWORD@]/PATH/TO/SOCKET\" for a service kept in Redis; "
                  "\"redis-cluster://[USER:PASSWORD@]HOST:PORT[,HOST:PORT...]\" for one kept in a "
                  "Redis Cluster, the hosts its seeds; each may end in \"?OPTION=VALUE&...\" with "
                  "the options retention=EVENTS, retention-age=DURATION, timeout=DURATION and, for "
                  "unix://, db=N.");
  }
}

}  // namespace
