"""Writes progress lines in awkward shapes to standard error, then answers."""
import os
import sys

os.write(2, b"  first line  \r\n")
os.write(2, b"\n   \n\t\r\n")          # blank lines: never progress
os.write(2, b"\xff\xfe broken\n")     # not UTF-8: dropped
os.write(2, b"sec")                   # one line over two writes
os.write(2, b"ond\n")
os.write(2, b"caf\xc3\xa9\n")
os.write(2, b"no line feed at the end")
sys.stdout.write('{"done": true}\n')
