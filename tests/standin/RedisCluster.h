// A Redis Cluster of a benchmark's own: six RedisServers on loopback that redis-cli joins into
// three primaries with one replica each (or the three primaries alone). Every node requires the
// password (and replicas give it to their primaries), has the service's own user with the rights
// that the README gives it, keeps an append-only file, and takes a node it has not heard from
// for a second as failing. The object kills every node and removes their directories when it
// goes. Not for use from several threads at once.
#ifndef KSMEM_TESTS_STANDIN_REDISCLUSTER_H_
#define KSMEM_TESTS_STANDIN_REDISCLUSTER_H_

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/standin/RedisServer.h"

class RedisCluster {
 public:
  // REQUIRES: `password` holds only letters, digits and "-._~".
  explicit RedisCluster(bool replicated = true, std::string password = "ksmem-cluster-secret")
      : replicated(replicated), password(std::move(password)) {}
  RedisCluster(const RedisCluster&) = delete;
  RedisCluster& operator=(const RedisCluster&) = delete;

  // Starts the six nodes, joins them with `redis-cli --cluster create` and waits until every
  // node reports the cluster as ok and every replica is in sync with its primary. False, with
  // problem() saying why, when a node did not start, the joining failed or that has not happened
  // within 30 seconds.
  // REQUIRES: not started before.
  bool start() {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    std::string create = "redis-cli -a " + password + " --no-auth-warning --cluster create";
    for (int i = 0; i < (replicated ? 6 : 3); ++i) {
      // A replica syncs at once, not after the five seconds that Redis waits by default for more
      // replicas to share the transfer.
      RedisServer& node = *nodes.emplace_back(std::make_unique<RedisServer>(
          RedisServer::Listen::kLoopback,
          std::vector<std::string>{"--appendonly", "yes", "--cluster-enabled", "yes",
                                   "--cluster-node-timeout", "1000", "--masterauth", password,
                                   "--repl-diskless-sync-delay", "0"},
          password));
      if (!node.start()) return fail("a node did not start: " + node.problem());
      // The user that the README gives the service, with just the rights it lists there. Its
      // password differs from the default user's and goes percent-encoded into url().
      std::istringstream rights(
          "on >" + password + "@user" +
          " ~{ksmem:* resetchannels -@all +ping +time +role +wait +asking +cluster|slots "
          "+cluster|nodes +script|load +evalsha +eval +exists +del +get +set +hget +hmget +hset "
          "+hdel +hexists +hincrby +hgetall +zadd +zrem +zrange +zrevrange +zrangebyscore +xadd "
          "+xrange +xtrim");
      for (std::string right; rights >> right;) {
        if (node.command({"ACL", "SETUSER", "ksmem", right}) != RedisServer::Reply{"OK"}) {
          return fail("ACL SETUSER ksmem " + right + " failed");
        }
      }
      create += " 127.0.0.1:" + std::to_string(node.port());
    }
    create += replicated ? " --cluster-replicas 1" : " --cluster-replicas 0";
    if (std::system((create + " --cluster-yes >/dev/null 2>&1").c_str()) != 0) {
      return fail("redis-cli --cluster create failed");
    }
    return settle(deadline) || fail("the cluster was not ok within 30 seconds");
  }

  const std::string& problem() const { return why; }

  // The address as KSMEM_SERVICE takes it, as the service's user, every node a seed:
  // "redis-cluster://ksmem:PASSWORD%40user@127.0.0.1:P1,127.0.0.1:P2,...". A test may append
  // "?options".
  std::string url() const {
    std::string url = "redis-cluster://ksmem:" + password + "%40user@";
    for (const auto& node : nodes) url += "127.0.0.1:" + std::to_string(node->port()) + ",";
    return url.substr(0, url.size() - 1);
  }

 private:
  using Clock = std::chrono::steady_clock;

  // True when every running node sees the cluster as ok with every slot served by a running
  // node, and every running replica has its link to its primary up.
  bool settled() {
    for (const auto& node : nodes) {
      if (!node->running()) continue;
      const RedisServer::Reply replication = node->command({"INFO", "replication"});
      if (RedisServer::field(node->command({"CLUSTER", "INFO"}), "cluster_state") != "ok" ||
          (RedisServer::field(replication, "role") == "slave" &&
           RedisServer::field(replication, "master_link_status") != "up")) {
        return false;
      }
      // <id> <ip:port@busport> <flags> <primary> <ping> <pong> <epoch> <link> [<slot>...]
      const RedisServer::Reply table = node->command({"CLUSTER", "NODES"});
      std::istringstream lines(table.size() == 1 ? table[0] : "");
      for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string field[9];
        for (std::string& f : field) fields >> f;
        if (!field[8].empty() && !running(std::atoi(field[1].c_str() + field[1].find(':') + 1))) {
          return false;
        }
      }
    }
    return true;
  }

  bool settle(Clock::time_point deadline) {
    while (!settled()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  // The running node at `port`, or with port 0 any running node; null when there is none.
  RedisServer* running(int port = 0) const {
    for (const auto& node : nodes) {
      if (node->running() && (port == 0 || node->port() == port)) return node.get();
    }
    return nullptr;
  }

  bool fail(const std::string& reason) {
    why = reason;
    return false;
  }

  const bool replicated;
  const std::string password;
  std::vector<std::unique_ptr<RedisServer>> nodes;
  std::string why;
};

#endif  // KSMEM_TESTS_STANDIN_REDISCLUSTER_H_
