"""The service on a Redis Cluster of six password-protected nodes, started once for the tests
below; the last of them kills a primary."""
import time

import ksmem
from harness import Child, every_event_once_unless_posted_again, raised, unique
from servers import wait_for


def shown(url):
    """`url`, "redis-cluster://USER:PASSWORD@...", as failure messages show it."""
    return url[:url.index(":", 16) + 1] + "***" + url[url.index("@"):]


def server_not_on(cluster, primary, name):
    """A server named after `name` whose keys a primary other than `primary` keeps."""
    return next(s for s in (unique(f"{name}-{i}") for i in range(100))
                if cluster.owner_of(s) != primary)


def slot_of(cluster, server):
    return cluster.node().command("CLUSTER", "KEYSLOT", "{ksmem:%s}" % server)


def test_servers_spread_over_the_primaries_each_delivering_its_events(cluster):
    # Bytes that the key form writes out keep a server's keys under one tag, in one slot, and
    # apart from the keys of a server named as they are written out. Bob registers first, so
    # finding other clients ("?") means that two servers share keys.
    servers = ["odd {7}:caf\u00e9 %", "odd }{", "odd%20%7D%7B"]
    # Names that differ in one digit have slots related by CRC16's linearity, and eight of them
    # can all fall to one primary: more are taken until two primaries are among them.
    primaries = set()
    for s in range(100):
        if s >= 8 and len(primaries) >= 2:
            break
        servers.append(unique(f"spread-{s}"))
        primaries.add(cluster.owner_of(servers[-1]))

    def deliver():
        fetched = b""
        for server in servers:
            alice, bob = ksmem.Connection(), ksmem.Connection()
            fetched += b"" if bob.register_client(server, "bob") == ["bob"] else b"?"
            alice.register_client(server, "alice")
            alice.put_events(f"news of {server};")
            fetched += bob.get_events()[0]
        return fetched

    assert Child(cluster.url(), deliver).result().decode() == "".join(
        f"news of {server};" for server in servers)
    assert len(primaries) >= 2
    assert all(cluster.node(primary).command("DBSIZE") > 0 for primary in primaries)


def test_wrong_password_and_unreachable_seed_fail_at_once_saying_so(cluster):
    seed = f"127.0.0.1:{cluster.owner_of('seed')}"
    closed = "redis-cluster://127.0.0.1:1?timeout=300ms"

    def register():
        start = time.monotonic()
        failure = raised(lambda: ksmem.Connection().register_client("plant-7", "alice"))
        return failure, time.monotonic() - start < 2

    assert Child(f"redis-cluster://:not-the-password@{seed}", register).result() == (
        ("KsMEMConnectionException", f"cannot reach the service at redis-cluster://:***@{seed}: "
         f"node {seed}: WRONGPASS invalid username-password pair or user is disabled."), True)
    assert Child(closed, register).result() == (("KsMEMConnectionException", (
        f"cannot reach the service at {closed}: node 127.0.0.1:1: Connection refused")), True)


def test_post_without_a_replica_fails_until_the_cluster_has_failed_that_replica(cluster):
    # A post counts only once a replica holds it, so that a failover cannot lose it, unless the
    # cluster has marked the primary's replica as failed. In turn, the replica: frozen, its link
    # cut, until marked as failed (the post counts); back in sync and frozen again (it fails
    # within the time limit); alive and out of sync through a wrong password (it fails, as the
    # cluster still counts the replica), also for a write that reaches the primary by ASK while a
    # slot moves there.
    server = unique("unreplicated")
    port = cluster.owner_of(server)
    primary, replica = cluster.node(port), cluster.replica_of(port)
    password = replica.command("CONFIG", "GET", "masterauth")[1]
    moving = server_not_on(cluster, port, "moving")  # its slot moves from another primary here
    slot, source = slot_of(cluster, moving), cluster.node(cluster.owner_of(moving))
    source_id, target_id = (node.command("CLUSTER", "MYID") for node in (source, primary))

    def marked_failed():  # "ID 127.0.0.1:PORT@BUS-PORT slave,fail PRIMARY-ID ..."
        return any(f":{replica.port}@" in line and ",fail " in line
                   for line in primary.command("CLUSTER", "NODES").splitlines())

    def move_keys():  # while the slot stays the source's, which answers ASK
        primary.command("CLUSTER", "SETSLOT", slot, "IMPORTING", source_id)
        source.command("CLUSTER", "SETSLOT", slot, "MIGRATING", target_id)
        for key in source.command("CLUSTER", "GETKEYSINSLOT", slot, 100):
            source.command("MIGRATE", "127.0.0.1", port, key, 0, 5000, "AUTH", password)

    def posts():
        alice, bob, carol = (ksmem.Connection() for _ in range(3))
        alice.register_client(server, "alice")
        bob.register_client(moving, "bob")
        bob.put_events("news")
        replica.suspend(True)
        primary.command("CLIENT", "KILL", "TYPE", "replica")
        wait_for(marked_failed)
        outcomes = [raised(lambda: alice.put_events("news"))]
        replica.suspend(False)
        wait_for(lambda: cluster.replica_of(port))
        replica.suspend(True)
        outcomes.append(raised(lambda: alice.put_events("news")))
        replica.suspend(False)
        replica.command("CONFIG", "SET", "masterauth", "not-the-password")
        primary.command("CLIENT", "KILL", "TYPE", "replica")
        wait_for(lambda: not marked_failed())
        outcomes.append(raised(lambda: alice.put_events("news")))
        move_keys()
        outcomes.append(raised(lambda: carol.register_client(moving, "carol")))
        for node in (primary, source):
            node.command("CLUSTER", "SETSLOT", slot, "NODE", target_id)
        return outcomes

    # WAIT takes half the time limit; the other half is what a loaded machine may add to it.
    service = cluster.url() + "?timeout=800ms"
    try:
        outcomes = Child(service, posts).result()
    finally:  # also where the child did not get that far
        replica.suspend(False)
        replica.command("CONFIG", "SET", "masterauth", password)

    refused = ("KsMEMConnectionException", f"lost the connection to the service at "
               f"{shown(service)}: node 127.0.0.1:{port}: no replica took the write within 400 ms")
    assert outcomes == [None, refused, refused, refused]
    assert cluster.wait_until_ok()


def test_redirections_going_round_in_a_circle_end_in_a_failure(cluster):
    # A slot that its owner hands over while the receiver does not take it: the owner answers
    # ASK, the receiver MOVED back, round and round.
    server = unique("circle")
    owner = cluster.owner_of(server)
    receiver = cluster.owner_of(server_not_on(cluster, owner, "receiver"))
    slot = slot_of(cluster, server)
    receiver_id = cluster.node(receiver).command("CLUSTER", "MYID")
    cluster.node(owner).command("CLUSTER", "SETSLOT", slot, "MIGRATING", receiver_id)
    try:
        failure = Child(cluster.url(), raised, lambda: ksmem.Connection().register_client(
            server, "alice")).result(timeout=10)
    finally:
        cluster.node(owner).command("CLUSTER", "SETSLOT", slot, "STABLE")

    assert failure == ("KsMEMRuntimeException", f"the service at {shown(cluster.url())} refused "
                       f"the request: ASK {slot} 127.0.0.1:{receiver}")


def test_killed_primary_fails_over_losing_no_acknowledged_event(cluster):
    server = unique("failover")
    primary = cluster.owner_of(server)
    failed_over = []

    def kill_primary():
        cluster.node(primary).kill()
        failed_over.append(cluster.wait_until_ok())

    every_event_once_unless_posted_again(server, lambda index: cluster.url(), kill_primary)

    assert failed_over == [True]
    assert cluster.owner_of(server) != primary
