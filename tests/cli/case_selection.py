"""Which cases of a command-line test run, and in what order.

The cases of a test script are its test_* functions, in the order they are
written; --case NAME (repeatable) picks some, --shuffle SEED shuffles them.
Shared by renderctl_cli_test.py and renderctl_queue_test.py.
"""
import inspect
import random


def cases(namespace):
    """The test_* functions of a module's globals, in the order they are written."""
    return [(name[len("test_"):], fn) for name, fn in namespace.items()
            if name.startswith("test_") and inspect.isfunction(fn)]


def add_arguments(parser):
    parser.add_argument("--case", action="append", help="run only this case (repeatable)")
    parser.add_argument("--shuffle", type=int, metavar="SEED", help="run the cases in a shuffled order")


def choose(all_cases, args):
    """The cases to run, or None (said why) when a named case does not exist."""
    chosen = list(all_cases)
    if args.case:
        unknown = set(args.case) - {name for name, _ in chosen}
        if unknown:
            print("no such case: %s (cases: %s)" % (", ".join(sorted(unknown)), " ".join(n for n, _ in chosen)))
            return None
        chosen = [(name, fn) for name, fn in chosen if name in args.case]
    if args.shuffle is not None:
        random.Random(args.shuffle).shuffle(chosen)
        print("shuffled with seed %d: %s" % (args.shuffle, " ".join(n for n, _ in chosen)))
    return chosen
