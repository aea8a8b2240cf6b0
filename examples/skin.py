# The skin every application gets: the game's media by slot name.
class Skin(dict):
    def __init__(self, entries):
        dict.__init__(self, entries)
