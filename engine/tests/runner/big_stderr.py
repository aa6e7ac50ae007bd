"""Writes far more to standard error than a pipe holds, then answers."""
import os

chunk = b"x" * 1023 + b"\n"
for _ in range(1024):
    os.write(2, chunk)
os.write(1, b'{"wrote": 1048576}\n')
