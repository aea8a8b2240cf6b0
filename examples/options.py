# Game options read by the engine.
class Options(object):
    gcCollectAfterSubAppEnd = 0
