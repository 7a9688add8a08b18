// The service as processes share it: how KSMEM_SERVICE chooses it, what a fetch hands over and
// what a silent client keeps (against every backend), and the service kept in Redis under
// faults: replies lost on the way, a killed Redis, a Redis Cluster losing a primary.
//
// Under ctest the standin suites run twice: once as they are, once with KSMEM_TEST_SERVICE=redis,
// when the environment below starts a redis-server of this process's own before the first test,
// points KSMEM_SERVICE at it and stops it after the last. The Redis scenarios run in that second
// run alone and start more servers of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "binding/TextExchange.h"
#include "client/KsMEMConnection.h"
#include "client/KsMemBinding.h"
#include "tests/standin/Calls.h"
#include "tests/standin/ChildProcess.h"
#include "tests/standin/FaultyRelay.h"
#include "tests/standin/RedisCluster.h"
#include "tests/standin/RedisServer.h"

using namespace Kestrane::Net::KsModelEventManager::Client;
using Kestrane::Net::KsModelEventManager::Binding::TextReply;
using Kestrane::Net::KsModelEventManager::Binding::textExchange;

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

// One exchange straight through the transport's entries, in the text form: the reply, or
// "failed" when a call fails.
std::string exchange(const std::string& operation, const std::string& server,
                     const std::string& client = "", const std::string& body = "") {
  const TextReply reply = textExchange(
      {{"Client-ID", client}, {"Operation-Name", operation}, {"Server-ID", server}}, body);
  return reply.code == 0 ? reply.text : "failed";
}

// A batch is acknowledged by the client's next fetch once the client list that the client
// library asks for after every getEvents has been answered; until then a getEvents brings it
// again, whatever else the client does meanwhile, so a getEvents that fails halfway loses nothing.
TEST(SharedService, FetchedBatchComesAgainUntilTheClientListAfterItIsAnswered) {
  const std::string server = uniqueServerID("handover");
  exchange("registerClient", server, "bob");
  exchange("registerClient", server, "alice");
  exchange("putEvents", server, "alice", "news");

  const std::string first = exchange("getEvents", server, "bob");
  exchange("putEvents", server, "bob", "reply");
  const std::string again = exchange("getEvents", server, "bob");
  exchange("getSharedClients", server, "bob");
  const std::string afterwards = exchange("getEvents", server, "bob");

  EXPECT_EQ(first + "|" + again + "|" + afterwards, "news|news|");
}

TEST(SharedService, SilentClientKeepsOnlyTheNewestEventsOnceTheRetentionLimitIsReached) {
  const std::string service = (ownRedis != nullptr ? ownRedis->url() + "?db=2&" : "embedded?") +
                              "retention=50&retention-age=0";
  const std::string server = uniqueServerID("retention");
  const std::string outcome = ChildProcess(service, [&] {
                                KsMEMConnection silent, active, poster;
                                registerAs(silent, server, "silent one");
                                registerAs(active, server, "active");
                                registerAs(poster, server, "poster");
                                for (int i = 0; i < 400; ++i) {
                                  post(poster, std::to_string(i) + ";");
                                  if (i % 10 == 9) fetch(active);
                                }
                                const std::string backlogs = exchange("getClientBacklogs", server);
                                return backlogs + "|" + fetchAll(silent);
                              }).output();

  // The newest events alone, in order: at least the 50 of the limit, and no more than Redis
  // keeps beyond it as it trims whole blocks of entries.
  std::istringstream split(outcome.substr(outcome.find('|') + 1));
  std::vector<int> kept;
  for (std::string event; std::getline(split, event, ';');) kept.push_back(std::stoi(event));
  ASSERT_GE(kept.size(), 50u) << outcome;
  EXPECT_LE(kept.size(), 150u);
  for (std::size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(kept[k], 400 - kept.size() + k);
  // The operator saw the silent client's backlog before it fetched, the active one's at most
  // two rounds of ten, the poster's none: lines of "PENDING OLDEST-AGE CLIENT".
  std::istringstream backlogs(outcome);
  std::string client[3];
  long pending[3] = {}, age[3] = {};
  for (int line = 0; line < 3; ++line) backlogs >> pending[line] >> age[line] >> client[line];
  EXPECT_EQ(client[0] + " " + client[1] + " " + client[2], "silent%20one active poster");
  EXPECT_EQ(pending[0], static_cast<long>(kept.size()));
  EXPECT_GE(age[0], 0);
  EXPECT_LE(pending[1], 20);
  EXPECT_EQ(pending[2] + age[2], -1);
  if (ownRedis != nullptr) {  // kept in the database that the URL names
    EXPECT_NE(RedisServer::field(ownRedis->command({"INFO", "keyspace"}), "db2"), "");
  }
}

// Old events are "o", posted a second before the new ones, "n". Redis drops old entries only in
// whole blocks of about 100, so up to 100 old events may stay.
TEST(SharedService, SilentClientLosesEventsOnlyOnceTheyAreOlderThanTheRetentionAge) {
  const std::string service =
      (ownRedis != nullptr ? ownRedis->url() : "embedded") + "?retention-age=1s";
  const std::string server = uniqueServerID("age");
  const std::string events = ChildProcess(service, [&] {
                               KsMEMConnection silent, poster;
                               registerAs(silent, server, "silent");
                               registerAs(poster, server, "poster");
                               for (int i = 0; i < 150; ++i) post(poster, "o");
                               std::this_thread::sleep_for(std::chrono::milliseconds(1100));
                               for (int i = 0; i < 150; ++i) post(poster, "n");
                               return fetchAll(silent);
                             }).output();

  EXPECT_EQ(std::count(events.begin(), events.end(), 'n'), 150) << events;
  EXPECT_LE(std::count(events.begin(), events.end(), 'o'), 100) << events;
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

// The fault scenarios, in child processes of `server`: kPosters posters post kPosts events
// each, "POSTER:SEQUENCE;", paced, and post an event again when putEvents fails; kReceivers
// receivers fetch, again after a failure, until they hold each poster's last event.
// `serviceOf(index)` gives each child's KSMEM_SERVICE; the parent calls `meanwhile` while they
// run. Then each receiver must hold every event, the first copies in each poster's order, and a
// second copy only of an event that was posted again. Gives how many events were posted again.
constexpr int kPosters = 2, kReceivers = 2, kPosts = 150;

int expectEveryEventOnceUnlessPostedAgain(const std::string& server,
                                          const std::function<std::string(int index)>& serviceOf,
                                          const std::function<void()>& meanwhile) {
  const auto child = [&](int index, const std::string& client, auto work) {
    return std::make_unique<ChildProcess>(serviceOf(index), [&, client, work] {
      KsMEMConnection connection;
      untilDone([&] { registerAs(connection, server, client); });
      return work(connection);
    });
  };
  for (int r = 0; r < kReceivers; ++r) {  // first, so that every post is queued for them
    child(r, "receiver-" + std::to_string(r), [](KsMEMConnection&) { return ""; })->output();
  }
  std::vector<std::unique_ptr<ChildProcess>> receivers, posters;
  for (int r = 0; r < kReceivers; ++r) {
    receivers.push_back(child(r, "receiver-" + std::to_string(r), [](KsMEMConnection& c) {
      std::string received;
      const auto holdsAll = [&] {
        for (int p = 0; p < kPosters; ++p) {
          const std::string last = ";" + std::to_string(p) + ":" + std::to_string(kPosts - 1) + ";";
          if ((";" + received).find(last) == std::string::npos) return false;
        }
        return true;
      };
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!holdsAll() && std::chrono::steady_clock::now() < deadline) {
        std::string events;
        untilDone([&] { events = fetch(c); });
        received += events;
        if (events.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return received;
    }));
  }
  for (int p = 0; p < kPosters; ++p) {
    posters.push_back(child(p, "poster-" + std::to_string(p), [p](KsMEMConnection& c) {
      std::string postedAgain = ";";  // ";SEQUENCE;" of each event posted more than once
      for (int i = 0; i < kPosts; ++i) {
        const std::string event = std::to_string(p) + ":" + std::to_string(i) + ";";
        if (untilDone([&] { post(c, event); }) > 0) postedAgain += std::to_string(i) + ";";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return postedAgain;
    }));
  }
  meanwhile();

  std::string postedAgain[kPosters];
  int postedAgainCount = 0;
  for (int p = 0; p < kPosters; ++p) {
    postedAgain[p] = posters[p]->output();
    postedAgainCount +=
        static_cast<int>(std::count(postedAgain[p].begin(), postedAgain[p].end(), ';')) - 1;
  }
  for (int r = 0; r < kReceivers; ++r) {
    int copies[kPosters][kPosts] = {}, next[kPosters] = {};
    std::string problems;
    std::istringstream split(receivers[r]->output());
    for (std::string event; std::getline(split, event, ';');) {
      const int p = std::stoi(event), i = std::stoi(event.substr(event.find(':') + 1));
      if (++copies[p][i] == 1 && i != next[p]++) problems += " out of order: " + event;
    }
    for (int p = 0; p < kPosters; ++p) {
      for (int i = 0; i < kPosts; ++i) {
        const std::string event = std::to_string(p) + ":" + std::to_string(i);
        const bool again = postedAgain[p].find(";" + std::to_string(i) + ";") != std::string::npos;
        if (copies[p][i] == 0) problems += " lost: " + event;
        if (copies[p][i] > 1 && !again) problems += " repeated: " + event;
      }
    }
    EXPECT_EQ(problems, "") << "receiver " << r;
  }
  return postedAgainCount;
}

TEST(SharedServiceInRedis, RepliesLostOnTheWayNeitherLoseNorRepeatAnEvent) {
  if (ownRedis == nullptr) GTEST_SKIP() << kRedisOnly;
  RedisServer redis(RedisServer::Listen::kLoopback);
  ASSERT_TRUE(redis.start()) << redis.problem();
  // About one reply in ten is lost: through one relay the connection breaks there, through the
  // other nothing more comes and the caller's time limit passes. A poster and a receiver use each.
  FaultyRelay breaking(redis, FaultyRelay::Loss::kCloseConnection, 10, 7);
  FaultyRelay silent(redis, FaultyRelay::Loss::kKeepSilent, 10, 11);

  const int postedAgain = expectEveryEventOnceUnlessPostedAgain(
      uniqueServerID("lost-replies"),
      [&](int index) { return index == 0 ? breaking.url() : silent.url() + "?timeout=200ms"; },
      [] {});

  // The transport sent each request once more after a lost reply, so the application had to
  // post again only where two replies in a row were lost.
  EXPECT_LT(postedAgain, kPosters * kPosts / 20);
  EXPECT_GT(breaking.swallowed(), 10);
  EXPECT_GT(silent.swallowed(), 10);
}

TEST(SharedServiceInRedis, UnregisterSentAgainAfterItsReplyWasLostStillSucceeds) {
  if (ownRedis == nullptr) GTEST_SKIP() << kRedisOnly;
  RedisServer redis(RedisServer::Listen::kLoopback);
  ASSERT_TRUE(redis.start()) << redis.problem();
  // Loses the reply to the first request with an op key (":op:"), here the unregister.
  FaultyRelay relay(redis, FaultyRelay::Loss::kCloseConnection, 1, 0, ":op:");
  const std::string server = uniqueServerID("leaving");

  const std::string outcome =
      ChildProcess(relay.url(), [&] {
        KsMEMConnection stays, leaves;
        registerAs(stays, server, "stays");
        registerAs(leaves, server, "leaves");
        List remaining;
        std::string text = failureOf<Exception>([&] { leaves.unregisterClient(remaining); });
        for (const std::string& client : remaining) text += " " + client;
        return text;
      }).output();

  EXPECT_EQ(outcome, "no failure stays");
  EXPECT_EQ(relay.swallowed(), 1);
}

TEST(SharedServiceInRedis, KilledRedisWithAnAppendOnlyFileLosesNoAcknowledgedEvent) {
  if (ownRedis == nullptr) GTEST_SKIP() << kRedisOnly;
  // Redis writes the append-only file before it replies, so a killed process loses nothing
  // acknowledged (unless an fsync had stalled the disk for seconds).
  RedisServer redis(RedisServer::Listen::kLoopback, {"--appendonly", "yes"});
  ASSERT_TRUE(redis.start()) << redis.problem();
  bool restarted = false;

  const int postedAgain = expectEveryEventOnceUnlessPostedAgain(
      uniqueServerID("killed-redis"), [&](int) { return redis.url(); },
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        redis.kill();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        restarted = redis.start();
      });

  EXPECT_TRUE(restarted) << redis.problem();
  EXPECT_GT(postedAgain, 0) << "Redis was killed when no post was under way";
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
  static int primaryOf(const std::string& server) {
    return cluster->ownerOf("{ksmem:" + server + "}");
  }
  static std::string slotOf(const std::string& server) {
    const std::string key = "{ksmem:" + server + "}";
    return std::to_string(RedisServer::number(
        cluster->node(primaryOf(server))->command({"CLUSTER", "KEYSLOT", key})));
  }
  // A server named after `name` whose keys a primary other than `primary` keeps.
  static std::string serverNotOn(int primary, const std::string& name) {
    std::string server;
    for (int i = 0; i < 100 && (server.empty() || primaryOf(server) == primary); ++i) {
      server = uniqueServerID(name + "-" + std::to_string(i));
    }
    return server;
  }

  static std::unique_ptr<RedisCluster> cluster;
  static std::string problem;
};
std::unique_ptr<RedisCluster> SharedServiceOnACluster::cluster;
std::string SharedServiceOnACluster::problem;

TEST_F(SharedServiceOnACluster, ServersSpreadOverThePrimariesEachDeliveringItsEvents) {
  // Bytes that the key form writes out keep a server's keys under one tag, in one slot, and
  // apart from the keys of a server named as they are written out. Bob registers first, so
  // finding other clients ("?") means that two servers share keys.
  List servers = {"odd {7}:caf\xC3\xA9 %", "odd }{", "odd%20%7D%7B"};
  // Names that differ in one digit have slots related by CRC16's linearity, and eight of them
  // can all fall to one primary: more are taken until two primaries are among them.
  std::set<int> primaries;
  for (int s = 0; s < 8 || (primaries.size() < 2 && s < 100); ++s) {
    servers.push_back(uniqueServerID("spread-" + std::to_string(s)));
    primaries.insert(primaryOf(servers.back()));
  }
  const std::string received = ChildProcess(cluster->url(), [&] {
                                 std::string fetched;
                                 for (const std::string& server : servers) {
                                   KsMEMConnection alice, bob;
                                   fetched += registerAs(bob, server, "bob").size() == 1 ? "" : "?";
                                   registerAs(alice, server, "alice");
                                   post(alice, "news of " + server + ";");
                                   fetched += fetch(bob);
                                 }
                                 return fetched;
                               }).output();

  std::string expected;
  for (const std::string& server : servers) expected += "news of " + server + ";";
  EXPECT_EQ(received, expected);
  EXPECT_GE(primaries.size(), 2u);
  for (const int primary : primaries) {
    EXPECT_GT(RedisServer::number(cluster->node(primary)->command({"DBSIZE"})), 0) << primary;
  }
}

TEST_F(SharedServiceOnACluster, WrongPasswordAndUnreachableSeedFailAtOnceSayingSo) {
  const std::string seed = "127.0.0.1:" + std::to_string(primaryOf("seed"));
  const auto failure = [](const std::string& service) {
    ChildProcess child(service, [] {
      KsMEMConnection connection;
      const auto start = std::chrono::steady_clock::now();
      const std::string text =
          failureOf<KsMEMConnectionException>([&] { registerAs(connection, "plant-7", "alice"); });
      const bool quick = std::chrono::steady_clock::now() - start < std::chrono::seconds(2);
      return quick ? text : "took too long: " + text;
    });
    return child.output();
  };
  const std::string closed = "redis-cluster://127.0.0.1:1?timeout=300ms";

  EXPECT_EQ(failure("redis-cluster://:not-the-password@" + seed),
            "cannot reach the service at redis-cluster://:***@" + seed + ": node " + seed +
                ": WRONGPASS invalid username-password pair or user is disabled.");
  EXPECT_EQ(failure(closed),
            "cannot reach the service at " + closed + ": node 127.0.0.1:1: Connection refused");
}

// `url`, "redis-cluster://USER:PASSWORD@...", as failure messages show it.
std::string shown(std::string url) {
  const std::size_t hidden = url.find(':', 16) + 1;
  return url.replace(hidden, url.find('@') - hidden, "***");
}

// A post counts only once a replica holds it, so that a failover cannot lose it, unless the
// cluster has marked the primary's replica as failed. In turn, the replica: frozen, its link
// cut, until marked as failed (the post counts); back in sync and frozen again (it fails within
// the time limit); alive and out of sync through a wrong password (it fails, as the cluster
// still counts the replica), also for a write that reaches the primary by ASK while a slot
// moves there.
TEST_F(SharedServiceOnACluster, PostWithoutAReplicaFailsUntilTheClusterHasFailedThatReplica) {
  const std::string server = uniqueServerID("unreplicated");
  const int primary = primaryOf(server);
  RedisServer* replica = cluster->replicaOf(primary);
  ASSERT_NE(replica, nullptr);
  const std::string password = replica->command({"CONFIG", "GET", "masterauth"}).back();
  // A server whose slot moves from another primary to this one.
  const std::string moving = serverNotOn(primary, "moving"), slot = slotOf(moving);
  RedisServer *source = cluster->node(primaryOf(moving)), *target = cluster->node(primary);
  const std::string sourceID = source->command({"CLUSTER", "MYID"})[0],
                    targetID = target->command({"CLUSTER", "MYID"})[0];
  const auto moveKeys = [&] {  // while the slot stays the source's, which answers ASK
    target->command({"CLUSTER", "SETSLOT", slot, "IMPORTING", sourceID});
    source->command({"CLUSTER", "SETSLOT", slot, "MIGRATING", targetID});
    for (const std::string& key : source->command({"CLUSTER", "GETKEYSINSLOT", slot, "100"})) {
      source->command(
          {"MIGRATE", "127.0.0.1", std::to_string(primary), key, "0", "5000", "AUTH", password});
    }
  };
  const auto waitFor = [](auto condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  const auto markedFailed = [&] {  // "ID 127.0.0.1:PORT@BUS-PORT slave,fail PRIMARY-ID ..."
    const std::string view = cluster->node(primary)->command({"CLUSTER", "NODES"})[0];
    const std::size_t at = view.find(":" + std::to_string(replica->port()) + "@");
    return view.substr(at, view.find('\n', at) - at).find(",fail ") != std::string::npos;
  };
  // WAIT takes half the time limit; the other half is what a loaded machine may add to it.
  const std::string service = cluster->url() + "?timeout=800ms";
  const std::string failures =
      ChildProcess(service, [&] {
        KsMEMConnection alice, bob, carol;
        registerAs(alice, server, "alice");
        registerAs(bob, moving, "bob");
        post(bob, "news");
        const auto attempt = [&] {
          return failureOf<KsMEMConnectionException>([&] { post(alice, "news"); });
        };
        replica->suspend(true);
        cluster->node(primary)->command({"CLIENT", "KILL", "TYPE", "replica"});
        waitFor(markedFailed);
        const std::string failed = attempt();
        replica->suspend(false);
        waitFor([&] { return cluster->replicaOf(primary) != nullptr; });
        replica->suspend(true);
        const std::string frozen = attempt();
        replica->suspend(false);
        replica->command({"CONFIG", "SET", "masterauth", "not-the-password"});
        cluster->node(primary)->command({"CLIENT", "KILL", "TYPE", "replica"});
        waitFor([&] { return !markedFailed(); });
        const std::string third = attempt();
        moveKeys();
        const std::string asked =
            failureOf<KsMEMConnectionException>([&] { registerAs(carol, moving, "carol"); });
        for (RedisServer* node : {target, source}) {
          node->command({"CLUSTER", "SETSLOT", slot, "NODE", targetID});
        }
        return failed + "|" + frozen + "|" + third + "|" + asked;
      }).output();
  replica->suspend(false);  // also where the child did not get that far
  replica->command({"CONFIG", "SET", "masterauth", password});

  const std::string refused = "lost the connection to the service at " + shown(service) +
                              ": node 127.0.0.1:" + std::to_string(primary) +
                              ": no replica took the write within 400 ms";
  EXPECT_EQ(failures, "no failure|" + refused + "|" + refused + "|" + refused);
  EXPECT_TRUE(cluster->waitUntilOk()) << cluster->problem();
}

// A slot that its owner hands over while the receiver does not take it: the owner answers ASK,
// the receiver MOVED back, round and round.
TEST_F(SharedServiceOnACluster, RedirectionsGoingRoundInACircleEndInAFailure) {
  const std::string server = uniqueServerID("circle");
  const int owner = primaryOf(server), receiver = primaryOf(serverNotOn(owner, "receiver"));
  const std::string slot = slotOf(server);
  const std::string receiverID = cluster->node(receiver)->command({"CLUSTER", "MYID"})[0];
  cluster->node(owner)->command({"CLUSTER", "SETSLOT", slot, "MIGRATING", receiverID});

  const std::string failure =
      ChildProcess(cluster->url(), [&] {
        alarm(10);  // ends a child that goes round for ever
        KsMEMConnection connection;
        return failureOf<Exception>([&] { registerAs(connection, server, "alice"); });
      }).output();
  cluster->node(owner)->command({"CLUSTER", "SETSLOT", slot, "STABLE"});

  EXPECT_EQ(failure, "the service at " + shown(cluster->url()) + " refused the request: ASK " +
                         slot + " 127.0.0.1:" + std::to_string(receiver));
}

TEST_F(SharedServiceOnACluster, KilledPrimaryFailsOverLosingNoAcknowledgedEvent) {
  const std::string server = uniqueServerID("failover");
  const int primary = primaryOf(server);
  bool killed = false, failedOver = false;

  expectEveryEventOnceUnlessPostedAgain(
      server, [&](int) { return cluster->url(); },
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        killed = cluster->node(primary) != nullptr;
        if (killed) cluster->node(primary)->kill();
        failedOver = cluster->waitUntilOk();
      });

  EXPECT_TRUE(killed && failedOver);
  EXPECT_NE(primaryOf(server), primary);
}

TEST(SharedService, KsmemServiceIsReadOncePerProcessAndAnUnknownFormFailsWith1001) {
  // In a child: the results of KsMem_Init with `value` and then with "embedded", and where the
  // first failed, the message of a connection's first operation. The child reads KSMEM_SERVICE
  // anew although this process has read it already.
  KsMem_Init(malloc, free);
  const auto initTwice = [](const std::string& value) {
    ChildProcess child(value, [] {
      const int32_t first = KsMem_Init(malloc, free);
      setenv("KSMEM_SERVICE", "embedded", 1);
      std::string results = std::to_string(first) + " " + std::to_string(KsMem_Init(malloc, free));
      KsMEMConnection connection;
      return first == 0 ? results : results + " " + failureOf<KsMEMConnectionException>([&] {
                                      registerAs(connection, "s", "c");
                                    });
    });
    return child.output();
  };

  for (const char* value :
       {"", "embedded", "embedded?retention=10&retention-age=2h", "redis://127.0.0.1",
        "redis://db.example:65535/3", "redis://:s%40cret@[::1]:6390/1?timeout=500ms",
        "redis://ops:pw@host?retention=0&retention-age=0&timeout=2s", "unix:///run/redis.sock",
        "unix:///run/redis.sock?db=2&retention=5", "unix://ops:pw@/run/redis.sock",
        "redis-cluster://:pw@10.0.0.1:7000,10.0.0.2:7001,[::1]:7002?timeout=1s"}) {
    EXPECT_EQ(initTwice(value), "0 0") << value;
  }
  const struct {
    std::string value, shown, reason;
  } refused[] = {
      {" redis://:hun@ter2@host", " redis://***@host",
       "it starts with none of \"embedded\", \"redis://\", \"unix://\" and \"redis-cluster://\""},
      {"redis-cluster://:hunter2@a:7000,b:7001/0", "redis-cluster://:***@a:7000,b:7001/0",
       "a Redis Cluster has no database but 0, so the form has no \"/DB\""},
      {"redis-cluster://a:7000,:7001", "redis-cluster://a:7000,:7001", "no host is given"},
      {"redis://:pa/s@s?@host:99999", "redis://:***@host:99999",
       "the port \"99999\" is not a number from 1 to 65535"},
      {"redis://fe80::1", "redis://fe80::1", "an IPv6 address goes in brackets, as in [::1]:6379"},
      {"redis://host/x", "redis://host/x", "the database \"x\" is not a whole number"},
      {"unix://relative.sock", "unix://relative.sock", "the socket path does not start with \"/\""},
      {"redis://ops:hunter2@host/0?db=2", "redis://ops:***@host/0?db=2",
       "it has no option \"db\" for this form"},
      {"redis://hunter2@host", "redis://***@host",
       "credentials take the form USER:PASSWORD or :PASSWORD, percent-encoded"},
      {"embedded?timeout=1s", "embedded?timeout=1s", "it has no option \"timeout\" for this form"},
      {"redis://h?timeout=87601h", "redis://h?timeout=87601h",
       "the option timeout has the value \"87601h\", which is not a DURATION above 0 and up to "
       "3650d, such as 500ms, 5s or 1m"},
      {"unix://:hun@/ter2@/s.sock?retention-age=3651d", "unix://:***@/s.sock?retention-age=3651d",
       "the option retention-age has the value \"3651d\", which is not a DURATION of whole "
       "seconds up to 3650d, such as 90s, 30m, 12h or 7d"},
  };
  for (const auto& value : refused) {
    EXPECT_EQ(initTwice(value.value),
              std::to_string(KSMEM_ERR_INIT_CONNECTION) + " " +
                  std::to_string(KSMEM_ERR_INIT_CONNECTION) + " KSMEM_SERVICE is \"" + value.shown +
                  "\", which names no service: " + value.reason +
                  ". Accepted forms: unset, empty or \"embedded\" for the service inside this "
                  "process; \"redis://[USER:PASSWORD@]HOST[:PORT][/DB]\" (port 6379 unless given) "
                  "or \"unix://[USER:PASSWORD@]/PATH/TO/SOCKET\" for a service kept in Redis; "
                  "\"redis-cluster://[USER:PASSWORD@]HOST:PORT[,HOST:PORT...]\" for one kept in a "
                  "Redis Cluster, the hosts its seeds; each may end in \"?OPTION=VALUE&...\" with "
                  "the options retention=EVENTS, retention-age=DURATION, timeout=DURATION, for "
                  "unix:// db=N, and the faults on demand fault=unreachable|lost-reply|refused|"
                  "delay:DURATION, fault-on=OPERATION, fault-every=N, fault-rate=P and "
                  "fault-seed=S.");
  }
}

}  // namespace
