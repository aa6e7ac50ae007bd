"""Stands in for the AI script in the runner tests: runs the test script
named by its first argument with the arguments after it."""
import os
import runpy
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.argv = sys.argv[1:]
runpy.run_path(os.path.join(here, sys.argv[0]), run_name="__main__")
