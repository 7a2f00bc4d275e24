# The client of bench/appserver/events: the waiting polls spread over several processes,
# each one asyncio loop over raw keep-alive connections, so that the client's own cost
# stays small beside the server's. A trigger's text is its send time on the monotonic
# clock, which all processes share.
#   python3 events_client.py BASE_URL SECONDS
import asyncio, json, multiprocessing, sys, time, urllib.parse

base, secs = sys.argv[1], float(sys.argv[2])
u = urllib.parse.urlparse(base)
events = urllib.parse.quote(json.dumps([{"event": "Changed"}]))


class Conn:
    async def open(self):
        self.r, self.w = await asyncio.open_connection(u.hostname, u.port)
        return self

    async def get(self, path, sid=None):
        h = "GET %s HTTP/1.1\r\nHost: %s:%d\r\n" % (path, u.hostname, u.port)
        if sid:
            h += "X-Session-Id: %s\r\n" % sid
        self.w.write((h + "\r\n").encode())
        head = await self.r.readuntil(b"\r\n\r\n")
        status = int(head[9:12])
        n = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                n = int(line[15:])
        return status, await self.r.readexactly(n)


sent = {}
latencies = []
measuring = False
stop = False


async def logon(n):
    c = await Conn().open()
    ids = []
    for _ in range(n):
        _, b = await c.get("/json/SessionManager/Authenticate?userName=alice&passWord=pw")
        sid = json.loads(b)
        await c.get("/json/Calc/Advise?events=" + events, sid)
        ids.append(sid)
    return ids


async def waiter(sid):
    c = await Conn().open()
    while not stop:
        status, b = await c.get("/json/GetEvent?timeOut=2000", sid)
        now = time.perf_counter()
        if status == 200 and measuring and b.startswith(b'{"success": true'):
            latencies.append((now, now - float(json.loads(b)["value"]["Text"])))


async def trigger(duration):
    c = await Conn().open()
    end = time.perf_counter() + duration
    seq, nxt = 0, time.perf_counter()
    while time.perf_counter() < end:
        seq += 1
        await c.get("/json/Calc/Trigger?Text=%.6f" % time.perf_counter())
        nxt += 0.010
        await asyncio.sleep(max(0.0, nxt - time.perf_counter()))
    return seq


def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(len(v) * p))] * 1000 if v else float("nan")


def waiters(n, until, out):
    async def run():
        global stop
        ids = await logon(n)
        tasks = [asyncio.create_task(waiter(s)) for s in ids]
        await asyncio.sleep(until - time.perf_counter())
        stop = True
        for t in tasks:
            t.cancel()
    global measuring
    measuring = True
    asyncio.run(run())
    out.put(latencies)


def window(all_lat, a, b):
    return [l for t, l in all_lat if a <= t <= b]


async def driver(procs):
    await asyncio.sleep(3.0)
    a = time.perf_counter()
    n1 = await trigger(secs)
    b = time.perf_counter() + 0.3
    await asyncio.sleep(0.3)
    # 200 further polls: beyond the poll limit they are answered 503 at once.
    extra = await logon(200)
    rejected = []

    async def extra_poll(sid):
        c = await Conn().open()
        t0 = time.perf_counter()
        status, _ = await c.get("/json/GetEvent?timeOut=%d" % int(secs * 1000 + 3000), sid)
        if status == 503:
            rejected.append(time.perf_counter() - t0)

    xt = [asyncio.create_task(extra_poll(s)) for s in extra]
    await asyncio.sleep(1.0)
    n503 = len(rejected)
    c0 = time.perf_counter()
    n2 = await trigger(secs)
    d = time.perf_counter() + 0.3
    await asyncio.sleep(0.3)
    for t in xt:
        t.cancel()
    return (a, b, n1), (c0, d, n2), (n503, pct(rejected, 0.99))


def main():
    procs, per = 4, 25
    until = time.perf_counter() + 3.0 + 2 * secs + 6.0
    out = multiprocessing.Queue()
    ps = [multiprocessing.Process(target=waiters, args=(per, until, out)) for _ in range(procs)]
    for p in ps:
        p.start()
    w1, w2, busy = asyncio.run(driver(procs))
    all_lat = []
    for _ in ps:
        all_lat += out.get()
    for p in ps:
        p.join()
    for name, (a, b, n) in (("event-latency/100-waiters/qv", w1), ("event-latency/100-waiters+200-polls/qv", w2)):
        v = window(all_lat, a, b)
        print("%-40s triggers %4d answers %6d  p50 %6.2f ms  p99 %6.2f ms" % (name, n, len(v), pct(v, 0.5), pct(v, 0.99)))
    print("%-40s %d of 200 answered 503, p99 %.2f ms" % ("poll-limit/200-polls/qv", busy[0], busy[1]))


if __name__ == "__main__":
    main()
