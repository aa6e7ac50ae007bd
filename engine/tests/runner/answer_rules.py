"""Prints what one answer-rule case asks for on standard output, raw."""
import sys

CASES = {
    "log-then-json": b'working...\nstill working\n{"ok": true, "n": 2}\n',
    "pretty": b'{\n  "plan": [\n    {"from": "a.pdf", "to": "b.pdf"}\n  ]\n}\n',
    "plain": b"nothing to report\nall done\n",
    "nothing": b"",
    "bare-string": b'"word"\n',
    "number-last": b"log\n42\n",
    "json-then-text": b'{"ok": true}\ntrailing words\n',
    "not-utf8": b'\xff\xfe\n{"ok": true}\n',
    "crlf": b'log\r\n{"ok": true}\r\n\r\n',
    "blank-tail": b'first\n{"answer": "last"}\n\n   \n\t\n',
    "only-blanks": b"\n  \n\t\n",
    "text-last": b'{"ok": true}\nThe model is not installed.\n',
    "script-tag": b'{"title": "</script><b>"}\n',
}

sys.stdout.buffer.write(CASES[sys.argv[1]])
sys.stdout.flush()
sys.exit(int(sys.argv[2]) if len(sys.argv) > 2 else 0)
