"""Answers what the environment and arguments of the run were."""
import os

import quillmar_engine as engine


def main(args):
    engine.progress("checking\nthe environment")
    return {
        "args": args,
        "token": os.environ.get("QMR_ACCOUNT_TOKEN"),
        "parent": os.environ.get("QMR_ENGINE_PARENT_PID"),
        "path": os.environ.get("PATH"),
        "extra": os.environ.get("QMR_TEST_EXTRA"),
        "kept": os.environ.get("QMR_TEST_KEPT"),
        "fm": os.environ.get("QMR_FM_BIN"),
        "name": "caf\u00e9",
    }


if __name__ == "__main__":
    engine.run(main)
