# Runs first, before startup: a game puts its set-up here.
import sys

print("init: vantor example, %d script argument(s)" % (len(sys.argv) - 1))
