"""A script whose work fails with an exception."""
import quillmar_engine as engine


def main(args):
    raise ValueError("the plan file \"%s\" is empty" % args[0])


if __name__ == "__main__":
    engine.run(main)
