"""Meets another run: marks itself present in a folder, waits there for the
other one's mark, and answers whether they met. Two runs meet only when they
run at the same time."""
import os
import time

import quillmar_engine as engine


def main(args):
    folder, me, other = args
    open(os.path.join(folder, me), "w").close()
    engine.progress(me + " waiting")
    for _ in range(600):
        if os.path.exists(os.path.join(folder, other)):
            engine.progress(me + " met " + other)
            return {"me": me, "met": True}
        time.sleep(0.05)
    return {"me": me, "met": False}


if __name__ == "__main__":
    engine.run(main)
