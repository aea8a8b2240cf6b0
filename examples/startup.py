# The game's entry: vantor calls main() and exits with its result.


def main():
    print("Hello from the vantor example game")
    return 0
