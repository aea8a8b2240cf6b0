#!/usr/bin/env python3
"""--help for the tools: each tool's doc string is its usage.

    from usage import answerHelp
    answerHelp(__doc__)    prints the usage and exits (0) when the command
                           line holds -h or --help
"""
import sys


def answerHelp(doc):
    if any(arg in ("-h", "--help") for arg in sys.argv[1:]):
        sys.stdout.write(doc.strip("\n") + "\n")
        sys.exit(0)


if __name__ == "__main__":
    answerHelp(__doc__)
