"""How KSMEM_SERVICE chooses the service: read once per process, each accepted form, and what an
unknown form fails with."""
import ctypes
import os

import ksmem
from harness import Child

ACCEPTED = [
    "", "embedded", "embedded?retention=10&retention-age=2h", "redis://127.0.0.1",
    "redis://db.example:65535/3", "redis://:s%40cret@[::1]:6390/1?timeout=500ms",
    "redis://ops:pw@host?retention=0&retention-age=0&timeout=2s", "unix:///run/redis.sock",
    "unix:///run/redis.sock?db=2&retention=5", "unix://ops:pw@/run/redis.sock",
    "redis-cluster://:pw@10.0.0.1:7000,10.0.0.2:7001,[::1]:7002?timeout=1s",
    "embedded?fault=delay:250ms&fault-on=getEvents&fault-rate=0.5&fault-seed=9"]
REFUSED = [  # the value, as the message shows it, and why it names no service
    (" redis://:hun@ter2@host", " redis://***@host",
     'it starts with none of "embedded", "redis://", "unix://" and "redis-cluster://"'),
    ("redis-cluster://:hunter2@a:7000,b:7001/0", "redis-cluster://:***@a:7000,b:7001/0",
     'a Redis Cluster has no database but 0, so the form has no "/DB"'),
    ("redis-cluster://a:7000,:7001", "redis-cluster://a:7000,:7001", "no host is given"),
    ("redis://:pa/s@s?@host:99999", "redis://:***@host:99999",
     'the port "99999" is not a number from 1 to 65535'),
    ("redis://fe80::1", "redis://fe80::1", "an IPv6 address goes in brackets, as in [::1]:6379"),
    ("redis://host/x", "redis://host/x", 'the database "x" is not a whole number'),
    ("unix://relative.sock", "unix://relative.sock", 'the socket path does not start with "/"'),
    ("redis://ops:hunter2@host/0?db=2", "redis://ops:***@host/0?db=2",
     'it has no option "db" for this form'),
    ("redis://hunter2@host", "redis://***@host",
     "credentials take the form USER:PASSWORD or :PASSWORD, percent-encoded"),
    ("embedded?timeout=1s", "embedded?timeout=1s", 'it has no option "timeout" for this form'),
    ("redis://h?timeout=87601h", "redis://h?timeout=87601h",
     'the option timeout has the value "87601h", which is not a DURATION above 0 and up to '
     "3650d, such as 500ms, 5s or 1m"),
    ("unix://:hun@/ter2@/s.sock?retention-age=3651d", "unix://:***@/s.sock?retention-age=3651d",
     'the option retention-age has the value "3651d", which is not a DURATION of whole seconds '
     "up to 3650d, such as 90s, 30m, 12h or 7d"),
    ("embedded?fault=boom", "embedded?fault=boom", 'the option fault has the value "boom", which '
     "is not one of unreachable, lost-reply, refused and delay:DURATION"),
    ("unix:///s?fault-on=putEvents", "unix:///s?fault-on=putEvents",
     "the options fault-on, fault-every, fault-rate and fault-seed need fault=KIND"),
    ("embedded?fault=refused&fault-on=put", "embedded?fault=refused&fault-on=put",
     'the option fault-on has the value "put", which is not an operation: getStatus, '
     "registerClient, unregisterClient, putEvents, getEvents, getSharedClients or "
     "getClientBacklogs"),
    ("redis://h?fault=refused&fault-rate=1.5", "redis://h?fault=refused&fault-rate=1.5",
     'the option fault-rate has the value "1.5", which is not a probability from 0 to 1, such '
     "as 0.05"),
    ("embedded?fault=refused&fault-rate=0.5&fault-every=2",
     "embedded?fault=refused&fault-rate=0.5&fault-every=2",
     "fault-every and fault-rate exclude each other: give one of them"),
]
FORMS = (
    'Accepted forms: unset, empty or "embedded" for the service inside this process; '
    '"redis://[USER:PASSWORD@]HOST[:PORT][/DB]" (port 6379 unless given) or '
    '"unix://[USER:PASSWORD@]/PATH/TO/SOCKET" for a service kept in Redis; '
    '"redis-cluster://[USER:PASSWORD@]HOST:PORT[,HOST:PORT...]" for one kept in a Redis Cluster, '
    'the hosts its seeds; each may end in "?OPTION=VALUE&..." with the options retention=EVENTS, '
    "retention-age=DURATION, timeout=DURATION, for unix:// db=N, and the faults on demand "
    "fault=unreachable|lost-reply|refused|delay:DURATION, fault-on=OPERATION, fault-every=N, "
    "fault-rate=P and fault-seed=S.")


def choose_twice():
    """The result of the transport's KsMem_Init (its code reaches no exception) and how a
    registration without a server fails, which the service refuses before it would reach Redis;
    then the same after KSMEM_SERVICE names the embedded service."""
    transport, libc = ctypes.CDLL("libKsMemBinding.so.1"), ctypes.CDLL(None)  # as loaded
    entries = [ctypes.cast(entry, ctypes.c_void_p) for entry in (libc.malloc, libc.free)]
    outcomes = []
    for _ in range(2):
        code = transport.KsMem_Init(*entries)
        try:
            ksmem.Connection().register_client("", "c")
        except ksmem.Error as e:
            outcomes.append((code, type(e).__name__, e.message))
        os.environ["KSMEM_SERVICE"] = "embedded"
    return outcomes


def test_ksmem_service_is_read_once_per_process_and_an_unknown_form_fails_with_1001(monkeypatch):
    # This process has chosen its service; each child chooses anew.
    monkeypatch.setenv("KSMEM_SERVICE", "embedded")
    assert ksmem.Connection().get_status() == 0

    for value in ACCEPTED:
        assert [o[:2] for o in Child(value, choose_twice).result()] == [
            (0, "KsMEMProtocolException")] * 2, value
    for value, shown, reason in REFUSED:
        message = f'KSMEM_SERVICE is "{shown}", which names no service: {reason}. {FORMS}'
        assert Child(value, choose_twice).result() == [
            (1001, "KsMEMConnectionException", message)] * 2, value
