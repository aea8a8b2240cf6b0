# What the frame scenes draw, shared by the vantor game (startup.py) and the
# pygame program (pygame_frames.py) so that both draw the same things from
# the same numbers. Coordinates here are screen pixels from the top left;
# vantor's y runs upwards, so its side turns them over.
#
# The protocol, with the scene, the frames a batch and how the frames are
# shown ("headless" when not given, "window" or "png") on the command line:
# set the scene up, draw some frames, print "FRAMES READY"; then for each
# line "run" on standard input draw a batch and print "FRAMES CPU s", s the
# processor seconds a frame; any other line or the end of the input ends it.
# With 0 frames a batch the program is a whole run of one frame: it sets the
# scene up, draws one frame and ends.
import sys

# name, what it draws, goal (vantor / pygame at most), frames a batch, and
# the function of each program that sets the scene up (with its arguments)
# and returns a function that draws one frame.
SCENES = (
    ("empty", "empty frame (clear + flip)", 1.0, 4000, "emptyScene", ()),
    ("background", "one 480 x 272 background drawn 1:1", 0.8, 2000, "backgroundScene", ()),
    ("sprites100", "100 alpha sprites moved by the script", 0.4, 600, "spritesScene", (100,)),
    ("sprites1k", "1,000 alpha sprites moved by the script", 0.4, 60, "spritesScene", (1000,)),
    ("sprites10k", "10,000 alpha sprites moved by the script", 0.4, 8, "spritesScene", (10000,)),
    ("sprites100k", "100,000 alpha sprites moved by the script", 0.4, 1, "spritesScene", (100000,)),
    ("sprites1k-frac", "1,000 sprites at fractional places and steps", 0.4, 60, "spritesScene", (1000, "frac")),
    ("sprites1k-soft", "1,000 sprites with soft (anti-aliased) edges", 0.4, 60, "spritesScene", (1000, "soft")),
    ("sprites1k-scaled", "1,000 sprites scaled 1.5 x (pygame: rotozoom at load)", 0.5, 40, "spritesScene",
     (1000, "scaled")),
    ("sprites1k-turned", "1,000 sprites turned 30 degrees (pygame: rotozoom at load)", 0.8, 40, "spritesScene",
     (1000, "turned")),
    ("labels", "50 fixed text lines", 1.0, 400, "textScene", ("lines",)),
    ("labels1k-below", "1,000 fixed text lines, 950 of them below the screen", 0.3, 100, "textScene", ("list",)),
    ("labels1k", "1,000 fixed labels, all on screen", 0.5, 40, "textScene", ("grid",)),
    ("particles", "10,000 particles (force, friction, emitter)", 0.8, 300, "particlesScene", (10000,)),
    ("particles100k", "100,000 particles (pygame: numpy)", 0.6, 20, "particlesScene", (100000,)),
    ("game", "small game (bg, 50 sprites, 500 particles, score, sound)", 0.4, 400, "gameScene", ()),
)
# The scene whose processes' peak resident memory is compared, and the goal.
MEMORY_SCENE, MEMORY_GOAL = "sprites100k", 1.0

# Scenes as a player sees them, the whole process measured on both sides: in
# a 960 x 544 window on a virtual X display of each side's own (pygame's
# SCALED), or every frame saved as a PNG file (pygame's image.save). Name,
# scene, how its frames are shown, what it draws, goal, frames a batch.
SHOWN = (
    ("empty-window", "empty", "window", "empty frame in a 960 × 544 window", 0.2, 300),
    ("game-window", "game", "window", "small game in a window", 0.3, 150),
    ("sprites1k-window", "sprites1k", "window", "1,000 sprites in a window", 0.6, 60),
    ("game-png", "game", "png", "small game, every frame saved as PNG (pygame image.save)", 0.3, 100),
)
# Where the pygame program saves its frames (the scene folder's).
PYGAME_SHOTS = "shots-pygame"

SCREEN_W, SCREEN_H = 480, 272
SPRITE = 32  # ship.png and soft.png are 32 x 32
# How the sprite scenes' kinds draw the picture: its file, its scale and its
# turn (degrees, counter-clockwise on the screen). "frac" moves the sprites
# by fractions of a pixel from places between pixels.
SPRITE_KINDS = {
    "whole": ("data/ship.png", 1.0, 0.0),
    "frac": ("data/ship.png", 1.0, 0.0),
    "soft": ("data/soft.png", 1.0, 0.0),
    "scaled": ("data/ship.png", 1.5, 0.0),
    "turned": ("data/ship.png", 1.0, 30.0),
}
BACKGROUND_W = 512  # background.png is 512 x 272: the middle 480 columns show

# Fixed text: two columns of 25 lines.
TEXT_LINES = ["Line %02d: the quick brown fox" % i for i in range(50)]
TEXT_PITCH = 10


def textPlace(i):
    """Centre of text line i."""
    return (120 if i < 25 else 360), 10 + TEXT_PITCH * (i % 25)


# A long list: two columns of 500 lines at the pitch of TEXT_LINES, of
# which the first 25 of each show.
LIST_LINES = ["Line %03d: the quick brown fox" % i for i in range(1000)]


def listPlace(i):
    """Centre of long-list line i."""
    return (120 if i < 500 else 360), 10 + TEXT_PITCH * (i % 500)


# A grid of 1,000 short labels: 20 columns of 50, all on screen (rows
# overlap a little).
GRID_TEXTS = ["L%03d" % i for i in range(1000)]


def gridPlace(i):
    """Centre of grid label i."""
    return 12 + (i % 20) * 23, 8 + (i // 20) * 5


# The texts of the text scenes and where each line's centre is.
TEXTS = {"lines": (TEXT_LINES, textPlace), "list": (LIST_LINES, listPlace), "grid": (GRID_TEXTS, gridPlace)}


def movers(count, kind="whole"):
    """[x, y, dx, dy] of each sprite: its centre and its step a frame."""
    if kind == "frac":
        return [[16 + (i * 37) % 448 + (i % 13) / 13.0, 16 + (i * 53) % 240 + (i % 11) / 11.0,
                 ((i % 7) - 3.0) * 0.37 + 0.11, ((i % 5) - 2.0) * 0.29 - 0.07] for i in range(count)]
    return [[float(16 + (i * 37) % 448), float(16 + (i * 53) % 240), (i % 7) - 3.0, (i % 5) - 2.0]
            for i in range(count)]


# Sprites bounce off these bounds of their centre.
LEFT, RIGHT, TOP, BOTTOM = 16.0, 464.0, 16.0, 256.0

# Particles: a box of emission at the centre, every particle given the same
# speed, pulled down by a constant force and slowed by friction; each lives
# LIFE +- BIAS / 2 seconds and the emitter fills the capacity again each frame.
PARTICLES_AT = (240.0, 72.0)  # centre of the box
PARTICLES_BOX = (400.0, 60.0)
PARTICLES_SPEED = (30.0, -40.0)  # upwards
PARTICLES_FORCE = (0.0, 120.0)  # downwards
PARTICLES_FRICTION = 0.5
PARTICLES_LIFE, PARTICLES_BIAS = 1.5, 1.0
EMISSION_RATE = 1.0e6

# The small game: a background, 50 sprites, 500 particles, a score that
# changes every frame and a sound every SOUND_EVERY frames.
GAME_SPRITES = 50
GAME_PARTICLES = 500
SOUND_EVERY = 60
SCORE_AT = (240, 8)


# The small game as one that imports json first (a whole run of one frame).
JSON_GAME = "game-json"


def scoreText(frame):
    return "SCORE %06d" % (frame * 7)


def say(line):
    sys.stdout.write("FRAMES %s\n" % line)
    sys.stdout.flush()


def shownMode():
    """How the frames are shown: "headless", "window" or "png"."""
    return sys.argv[3] if len(sys.argv) > 3 else "headless"


def serve(program, clock):
    """The protocol of both programs, for the scene and the frames a batch
    on the command line: `program` holds the scene functions, `clock` gives
    the processor seconds measured."""
    name, frames = sys.argv[1], int(sys.argv[2])
    builder, args = dict([(s[0], (s[4], s[5])) for s in SCENES] + [(JSON_GAME, ("jsonGameScene", ()))])[name]
    frame = getattr(program, builder)(*args)
    if frames == 0:
        frame()
        return 0
    for _ in range(max(10, frames)):
        frame()
    say("READY")
    while sys.stdin.readline().strip() == "run":
        t0 = clock()
        for _ in range(frames):
            frame()
        say("CPU %.9f" % ((clock() - t0) / frames))
    return 0
