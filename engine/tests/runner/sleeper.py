"""Reports that it starts, then sleeps far past any short time limit."""
import time

import quillmar_engine as engine


def main(args):
    engine.progress("sleeping")
    time.sleep(float(args[0]) if args else 120)
    return {"slept": True}


if __name__ == "__main__":
    engine.run(main)
