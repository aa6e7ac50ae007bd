"""The connector server must outlive any line a client sends: each malformed
line gets its JSON-RPC error and the next line is answered. A table of hostile
lines goes through the server as the assistant runs it (a child on pipes), and
a seeded, bounded loop of random mutations goes through its line handler.

QMR_MUTATION_SEED and QMR_MUTATION_COUNT repeat or lengthen a run; a failure
names the seed and the line."""

import io
import json
import os
import random
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(os.path.dirname(HERE), "server.py")
sys.path.insert(0, os.path.dirname(HERE))
import server  # noqa: E402


def strict(text):
    """JSON as a strict reader takes it: no NaN, no Infinity."""
    def refuse(name):
        raise ValueError("not JSON: " + name)
    return json.loads(text, parse_constant=refuse)


def is_response(value):
    if not isinstance(value, dict) or value.get("jsonrpc") != "2.0" or "id" not in value:
        return False
    ident = value["id"]
    if not (ident is None or isinstance(ident, (str, int, float))) or isinstance(ident, bool):
        return False
    if ("result" in value) == ("error" in value):
        return False
    if "error" in value:
        error = value["error"]
        return (isinstance(error, dict) and isinstance(error.get("code"), int)
                and isinstance(error.get("message"), str))
    return True


def check_answer(test, answer, context):
    """One line of strict JSON holding a response or a batch of them."""
    test.assertTrue(answer.endswith(b"\n"), context)
    test.assertNotIn(b"\n", answer[:-1], context)
    value = strict(answer.decode("utf-8"))
    if isinstance(value, list):
        test.assertTrue(value, context)
        for item in value:
            test.assertTrue(is_response(item), (context, item))
    else:
        test.assertTrue(is_response(value), (context, value))
    return value


def deep(opening, closing, depth, inner=b"1"):
    return opening * depth + inner + closing * depth


def request(ident, method, params=None):
    message = {"jsonrpc": "2.0", "id": ident, "method": method}
    if params is not None:
        message["params"] = params
    return json.dumps(message).encode("utf-8")


PING = b'{"jsonrpc":"2.0","id":"next","method":"ping"}'

# (what the line is, the line, the answer's id, its error code; None: a result)
HOSTILE = [
    ("arrays nested 100,000 deep", deep(b"[", b"]", 100000), None, -32700),
    ("objects nested 100,000 deep", deep(b'{"a":', b"}", 100000), None, -32700),
    ("deep params of a good request",
     b'{"jsonrpc":"2.0","id":5,"method":"ping","params":' + deep(b"[", b"]", 100000) + b"}",
     None, -32700),
    ("a tool name that is a list", request(6, "tools/call", {"name": ["status"]}), 6, -32602),
    ("a tool name that is an object", request(7, "tools/call", {"name": {"a": 1}}), 7, -32602),
    ("a tool name that is a number", request(8, "tools/call", {"name": 3}), 8, -32602),
    ("no tool name", request(9, "tools/call", {}), 9, -32602),
    ("params that are a list", request(10, "tools/call", ["status"]), 10, -32602),
    ("an id of NaN", b'{"jsonrpc":"2.0","id":NaN,"method":"ping"}', None, -32700),
    ("an id of Infinity", b'{"jsonrpc":"2.0","id":Infinity,"method":"ping"}', None, -32700),
    ("an id of -Infinity", b'{"jsonrpc":"2.0","id":-Infinity,"method":"ping"}', None, -32700),
    ("an id that overflows to infinity", b'{"jsonrpc":"2.0","id":1e999,"method":"ping"}', None,
     -32700),
    ("an id of 5,000 digits", b'{"jsonrpc":"2.0","id":' + b"9" * 5000 + b',"method":"ping"}',
     None, -32700),
    ("an id that is an object", b'{"jsonrpc":"2.0","id":{"a":1},"method":"ping"}', None, -32600),
    ("an id that is a list", b'{"jsonrpc":"2.0","id":[1],"method":"ping"}', None, -32600),
    ("an id that is true", b'{"jsonrpc":"2.0","id":true,"method":"ping"}', None, -32600),
    ("an id with a lone surrogate", b'{"jsonrpc":"2.0","id":"\\ud800","method":"ping"}',
     "\ud800", None),
    ("a method with a lone surrogate", b'{"jsonrpc":"2.0","id":11,"method":"\\udc80"}', 11,
     -32601),
    ("a method that is a number", b'{"jsonrpc":"2.0","id":12,"method":5}', 12, -32600),
    ("a protocol version that is an object",
     request(13, "initialize", {"protocolVersion": {"a": 1}}), 13, None),
    ("bytes that are not UTF-8", b'\xff\xfe{"jsonrpc":"2.0"\xc0\x80', None, -32700),
    ("a NUL byte", b'{"jsonrpc":"2.0","id":1,\x00"method":"ping"}', None, -32700),
    ("a request cut short", b'{"jsonrpc":"2.0","id":14,"method":"ping"', None, -32700),
    ("a bare number", b"5", None, -32600),
    ("a bare string", b'"ping"', None, -32600),
    ("null", b"null", None, -32600),
    ("an empty batch", b"[]", None, -32600),
]


class HostileLinesTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="qm-mcp-hostile-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.home]))
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                    "XDG_DATA_HOME": os.path.join(self.home, "data"),
                    "QMR_BRIDGE_FILE": os.path.join(self.home, "no-bridge.json"),
                    "PYTHONDONTWRITEBYTECODE": "1"}

    def test_each_hostile_line_gets_its_error_and_the_next_line_is_answered(self):
        lines = []
        for _, line, _, _ in HOSTILE:
            lines += [line, PING]
        # A batch of junk answers each member; a line over the limit is skipped.
        lines += [b'[1, {"jsonrpc":"2.0","id":15,"method":"ping"}]', PING,
                  b"[1, 2]", PING,
                  b'{"jsonrpc":"2.0","id":16,"method":"ping","x":"' +
                  b"x" * (server.MAX_LINE_BYTES + 10) + b'"}', PING]
        process = subprocess.run([sys.executable, SERVER], input=b"\n".join(lines) + b"\n",
                                 capture_output=True, env=self.env, timeout=120)
        self.assertEqual(process.returncode, 0, process.stderr.decode("utf-8", "replace"))
        self.assertEqual(process.stderr, b"")
        answers = [check_answer(self, line + b"\n", line[:200])
                   for line in process.stdout.split(b"\n")[:-1]]
        self.assertEqual(process.stdout.count(b"\n"), len(answers))

        expected = []
        for what, _, ident, code in HOSTILE:
            expected += [(what, ident, code), ("ping after " + what, "next", None)]
        got = [(a["id"], a["error"]["code"] if "error" in a else None)
               for a in answers[:len(expected)]]
        self.assertEqual(got, [(ident, code) for _, ident, code in expected],
                         [what for what, _, _ in expected])

        rest = answers[len(expected):]
        self.assertEqual(rest[0], [{"jsonrpc": "2.0", "id": None,
                                    "error": {"code": -32600, "message": "Invalid Request"}},
                                   {"jsonrpc": "2.0", "id": 15, "result": {}}])
        self.assertEqual(rest[1]["id"], "next")
        self.assertEqual([(a["id"], a["error"]["code"]) for a in rest[2]],
                         [(None, -32600), (None, -32600)])
        self.assertEqual(rest[3]["id"], "next")
        self.assertEqual((rest[4]["id"], rest[4]["error"]["code"]), (None, -32600))
        self.assertIn("longer than", rest[4]["error"]["message"])
        self.assertEqual(rest[5], {"jsonrpc": "2.0", "id": "next", "result": {}})
        self.assertEqual(len(rest), 6)


# Lines the mutations start from: every method, good and odd arguments.
SEEDS = [
    request(1, "initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                              "clientInfo": {"name": "probe", "version": "1"}}),
    request(2, "ping"),
    request("three", "tools/list"),
    request(4, "tools/call", {"name": "status", "arguments": {}}),
    request(5, "tools/call", {"name": "go_to_page", "arguments": {"page": 3, "window": "ab"}}),
    request(6, "tools/call", {"name": "page_command",
                              "arguments": {"path": "/d/a.pdf", "selection": [1, 2],
                                            "cmd": {"op": "rotate", "pages": [1]}}}),
    request(7, "tools/call", {"name": "combine_images", "arguments": {"paths": ["/i/a.png"]}}),
    request(8, "tools/call", {"name": "read_pages", "arguments": {"path": "FILE",
                                                                   "pages": "1-2, 4"}}),
    request(9.5, "resources/list"),
    b'{"jsonrpc":"2.0","method":"notifications/initialized"}',
    b'[{"jsonrpc":"2.0","id":10,"method":"ping"},{"jsonrpc":"2.0","method":"x"}]',
]

# What a mutation may put in: tokens that have ended or confused the server.
TOKENS = [b"NaN", b"Infinity", b"-Infinity", b"1e999", b"-0", b"9" * 4400, b"null", b"true",
          b"[]", b"{}", b'"\\ud800"', b'"\\udc80x"', b"\xff", b"\xc0\x80", b"\x00", b'"', b"\\",
          b",", b":", b"[" * 3000, b"{" * 1000, deep(b"[", b"]", 50000), b'{"a":' * 2000,
          b'"' + b"x" * 70000 + b'"', b"\n", b"\r", b"\xef\xbb\xbf", b"\xe2\x80\xa8"]


def mutate(rng, line):
    data = bytearray(line)
    for _ in range(rng.randint(1, 3)):
        kind = rng.randrange(5)
        at = rng.randrange(len(data) + 1)
        if kind == 0 and data:
            data[min(at, len(data) - 1)] = rng.randrange(256)
        elif kind == 1:
            data[at:at] = rng.choice(TOKENS)
        elif kind == 2:
            end = min(len(data), at + rng.randint(1, 12))
            del data[at:end]
        elif kind == 3:
            # A value replaced whole: what follows a colon up to the next comma or brace.
            colons = [i for i, c in enumerate(data) if c == ord(":")]
            if colons:
                start = rng.choice(colons) + 1
                end = start
                while end < len(data) and data[end] not in b",}]":
                    end += 1
                data[start:end] = rng.choice(TOKENS)
        else:
            end = min(len(data), at + rng.randint(1, 20))
            data[at:at] = data[at:end]
    return bytes(data)


class MutationLoopTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="qm-mcp-mutate-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.home]))
        self.document = os.path.join(self.home, "a.txt")
        with open(self.document, "w") as handle:
            handle.write("Two short lines.\nOf text.")
        # No bridge runs: bridge tools answer at once that the application is not running.
        self.env = {"HOME": self.home, "XDG_DATA_HOME": os.path.join(self.home, "data"),
                    "QMR_BRIDGE_FILE": os.path.join(self.home, "no-bridge.json")}
        self.seeds = [s.replace(b"FILE", self.document.encode("utf-8")) for s in SEEDS]

    def test_random_mutations_always_get_an_answer_and_never_end_the_server(self):
        seed = int(os.environ.get("QMR_MUTATION_SEED", "9617"))
        count = int(os.environ.get("QMR_MUTATION_COUNT", "20000"))
        budget = time.monotonic() + float(os.environ.get("QMR_MUTATION_SECONDS", "40"))
        rng = random.Random(seed)
        tried, answered, sent = 0, 0, []
        while tried < count and time.monotonic() < budget:
            line = mutate(rng, rng.choice(self.seeds))
            context = "seed %d, line %d: %r" % (seed, tried, line[:300])
            answer = server.answer_line(line, self.env)
            if answer is not None:
                check_answer(self, answer, context)
                answered += 1
            tried += 1
            if len(sent) < 400:
                sent.append(line)
        self.assertGreater(tried, 200, "the loop ran too few lines to mean anything")
        self.assertGreater(answered, tried // 2)

        # The same lines through serve(), the loop the process runs: a ping after them
        # is still answered, last.
        out = io.BytesIO()
        server.serve(io.BytesIO(b"\n".join(sent) + b"\n" + PING + b"\n"), out, self.env)
        last = out.getvalue().split(b"\n")[-2]
        self.assertEqual(strict(last.decode("utf-8")),
                         {"jsonrpc": "2.0", "id": "next", "result": {}})


if __name__ == "__main__":
    unittest.main()
