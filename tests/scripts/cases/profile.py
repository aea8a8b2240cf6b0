"""Script cases of the player profile, the save-data and message dialogs and
the memory-stick file functions."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "..", "..")

SAVES = [
    "DEFAULT 127 b'TnFNWKpr\\x02\\x00\\x00\\x00' 1.0 DATA00 english",
    "CHAPTER [('highScore', 0), ('highScoreInCrazy', 0), ('highScoreInEasy', 0), ('highScoreInHard', 0), "
    "('perfect', 0), ('perfectInCrazy', 0), ('perfectInEasy', 0), ('perfectInHard', 0), ('unlocked', 0), "
    "('won', 1), ('wonInCrazy', 0), ('wonInEasy', 0), ('wonInHard', 0)]",
    "SIZES 1 1 1 1 5 1",
    "LIST [0.0, 0.0, 0.0, 0.0, 0.5] 1",
    "KeyError key '8' not found",
    "KeyError key 'axe' not found",
    "IndexError index 5 out of range",
    "IndexError index -1 out of range",
    "IndexError index 2147483647 out of range",
    "IndexError index 2147483647 out of range",
    "IndexError index 4897280 out of range",
    "LONGEST 4897280 2.0",
    "ROUND True [3] ['sword'] 900 1.5",
    "BAD unserialize failed (code = 403)",
    "SAVE 5 None",
    "FILE True",
    "ART b'PSMF' b'RIFF' b'WAVEfmt ' (624, 2, 44100)",
    "LOAD 5",
    "LOADED True DATA03 SECURE.BIN None",
    "BACK 42",
    "getErrorCode: sce Error : 0x80110307",
    "MISSING 21 None",
    "CANCEL None",
    "element : DATA03",
    "element : DATA05",
    "element : DATA06",
    "LISTED ['DATA03', 'DATA05', 'DATA06'] True",
    "ESCAPE 25",
    "TARNEL ERROR: start: save request without data",
    "EMPTY sduStart error (type=4, buffer=0x 0",
    "ABSENT sduStart error (type=4, buffer=0x0, bufferSize=0",
    "TYPE sduStart: 12 is not an SDU_ request type 0",
    "TYPE sduStart: -1 is not an SDU_ request type 0",
    "FULL 11 True",
    "RESERVED DATA03 PARAM.INI 40",
    "RESERVED DATA03 icon0.png 40",
    "RESERVED DATA03 PIC1.PNG 40",
    "RESERVED DATA03 SND0.AT3 40",
    "RESERVED DATA03 ICON1.PMF 40",
    "RESERVED DATA03 abcdefghijkl_MORE.bin 40",
    "RESERVED DATA03 profile.bin.TmP 40",
    "RESERVED DATA03_MUCH_TOO_LONG NOTES.TXT 40",
    "PARAM KEPT True",
    "BESIDE None True {'SECURE.BIN.tmp': True, 'PARAM.INI.tmp': True, 'ICON0.PNG.tmp': True, "
    "'ICON1.PMF.tmp': True, 'PIC1.PNG.tmp': True, 'SND0.AT3.tmp': True}",
    "READ-ONLY 12 True",
    "FILES ['NOTES.TXT']",
    "PLAIN (b'plain', 'DATA03', 'NOTES.TXT')",
    "LONG LOAD 40 None",
    "FREE True True",
    "show_list_files_result: number of secure file : 1",
    "show_list_files_result: number of normal file : 1",
    "show_list_files_result: number of system file : 5",
    "show_list_files_result: secure file 0 : SECURE.BIN",
    "show_list_files_result: normal file 0 : NOTES.TXT",
    "show_list_files_result: system file 0 : PARAM.INI",
    "show_list_files_result: system file 1 : ICON0.PNG",
    "show_list_files_result: system file 2 : ICON1.PMF",
    "show_list_files_result: system file 3 : PIC1.PNG",
    "show_list_files_result: system file 4 : SND0.AT3",
    "show_userId_list: number of savegames : 3",
    "show_userId_list: save data name : DATA03",
    "show_userId_list: save data name : DATA05",
    "show_userId_list: save data name : DATA06",
    "show_freeSize: free space on MS : ",
    "FREE TEXT ",
    "NO STICK 3",
]

DIALOGS = [
    "ANSWER BEFORE 2",
    "TARNEL ERROR: busy: a message dialog is still open",
    "BUSY the message dialog could not be started",
    "sceUtilityMsgDialog: " + "m" * 511,
    "UPDATES 5 0",
    "ANSWER 1",
    "sceUtilityMsgDialog: error 0x80110383",
    "ANSWER no 0",
    "ANSWER cancel 2",
    "ANSWER 0x80110383 2",
    "TARNEL ERROR: startDialog: sceUtilityMsgDialogInitStart() failed (error = 0x80110001)",
    "DURING SAVE the message dialog could not be started",
    "DURING SAVE the message dialog could not be started",
    "SAVE ENDS 5 0",
    "TARNEL ERROR: utilityToSceErrorCode: Invalid ErrorCode 99",
    "sceUtilityMsgDialog: error 0x00000000",
    "UNKNOWN CODE 5",
]

FILES = [
    "WRITE 3 3 0",
    "READ b'onetwo' b'on'",
    "TREE ['ms0:/tree/Sub/c.mp3', 'ms0:/tree/a.mp3', 'ms0:/tree/.hidden.mp3']",
    "MUSIC ['ms0:/PSP/MUSICone.mp3', 'ms0:/PSP/MUSICtwo.mp3']",
    "ALL 4 ['.', '..', '.hidden.mp3', 'A.MP3', 'Sub', 'b.txt', 'mp3']",
    "OSError error reading from memory stick",
    "OSError error reading from memory stick",
    "OSError error listing dir from memory stick",
    # Without its final "/" the sub-folder's path is "ms0:/treeSub/", which is not there.
    "OSError error listing dir from memory stick",
    "OSError error erasing file from memory stick",
    "TypeError Expected a boolean value to set memoryStickNew.",
    "OSError error opening fat file 'ms0:/notes.txt'",
    "ValueError embedded null character",
    "OSError couldn't create dir to memory stick",
    "OSError couldn't create dir to memory stick",
    "FOLDERS True",
    "FULL STICK error writing to memory stick True True",
    "SHORT WRITE error writing to memory stick True True",
    "NO RENAME error writing to memory stick True True",
    "NO WRITE-BACK error writing to memory stick True True",
    "TOO LARGE error writing to memory stick True True",
    "OWN 3 b'new' b'mine' True",
    "LISTED ['ms0:/left/sub/mine.bin', 'ms0:/left/.vantor-notes.part'] ['.', '..', '.vantor-notes.part', 'sub'] "
    "['.vantor-notes.part', 'sub'] ['.vantor-notes.part', 'sub']",
    "REFUSED WRITE OSError",
    "REFUSED APPEND OSError",
    "REFUSED OPEN FileNotFoundError",
    "REFUSED OS OPEN FileNotFoundError",
    "REFUSED MKDIR FileNotFoundError",
    "REFUSED RENAME FileNotFoundError",
    "REFUSED READ OSError",
    "REFUSED UPPER FileNotFoundError",
    "REFUSED STAT FileNotFoundError",
    "REFUSED ERASE OSError",
    "EXISTS False False",
    "AFTER ['.vantor-notes.part', 'save.bin', 'sub'] b'mine'",
    "MEMORY [\"couldn't allocate zero sized python List\", \"couldn't create python string !\"]",
    "ERASE 0 True",
    "OUT OSError error writing to memory stick",
    "OUT OSError error listing dir from memory stick",
    "FAT ['x.txt', 'img/a.bin']",
    "POWER 0",
]

ASKED = "sceUtilityMsgDialog: Keep playing?"


def asked_dialog(log, pad=None, settings=None, actions=(), absent=(), window=True):
    """The game_time fixture's yes/no dialog, in a window or headless, with
    the pad script `pad` (none: the window's keyboard and gamepad)."""
    case = dict(game="game_time", args=["asked"], window=window, status=0, settings=dict(settings or {}),
                actions=list(actions), log=[ASKED] + log, absent=list(absent))
    if pad:
        case["ms0_files"] = {"pad.txt": pad}
        case["settings"]["VANTOR_PAD"] = "ms0/pad.txt"
    return case


# The cursor to no (right) at blank 20, cross at 30.
PAD_NO = "0 0\n20 0x20\n22 0\n30 0x4000\n32 0\n"
# The cursor to no, and no answer before the script ends.
PAD_UNANSWERED = "0 0\n20 0x20\n22 0\n"
WAITING = "sceUtilityMsgDialog: waiting for the pad's answer"
PAD_OVER = "sceUtilityMsgDialog: the pad script (VANTOR_PAD) has no more lines: answering yes"

CASES = {
    "profile_saves": dict(game="profile_saves", status=0, settings={"VANTOR_TEST_HOOKS": "1"},
                          log=SAVES + DIALOGS + FILES,
                          ms0_files={"left/.vantor-00000000000000aa.part": "left by a killed write",
                                     "left/.VANTOR-0123456789ABCDEF.PART": "left by a killed write",
                                     "left/sub/.vantor-00000000000000bb.part": "left by a killed write",
                                     "left/sub/mine.bin": "mine", "left/.vantor-notes.part": "mine"},
                          ms0_absent=["left/.vantor-00000000000000aa.part", "left/.VANTOR-0123456789ABCDEF.PART",
                                      "PSP/SAVEDATA/TQMR58213DATA04", "PSP/SAVEDATA/x", "PSP/x",
                                      "PSP/SAVEDATA/TQMR58213DATA07", "notes.txt", "made", "profile.bin.tmp",
                                      "PSP/SAVEDATA/TQMR58213DATA03/abcdefghijkl",
                                      "PSP/SAVEDATA/TQMR58213DATA03/profile.bin.",
                                      "PSP/SAVEDATA/TQMR58213DATA03_MUCH_TOO_LON"],
                          absent=["m" * 512]),
    # A message dialog in a window never waits for a person while a pad
    # script or VANTOR_DIALOG answers, and the quit key or one SIGTERM ends a
    # run whose dialog is open.
    "dialog_window_pad_answers": asked_dialog(["DIALOG ANSWER 0 CLOSED AT FRAME", "ASKED ENDED AT FRAME"],
                                              pad=PAD_NO),
    "dialog_window_setting_answers": asked_dialog(["DIALOG ANSWER 2 CLOSED AT FRAME", "ASKED ENDED AT FRAME"],
                                                  pad=PAD_NO, settings={"VANTOR_DIALOG": "cancel"}),
    "dialog_window_quit_key": asked_dialog(["ASKED ENDED AT FRAME"], pad="0 0\n20 0x40000\n",
                                           absent=["DIALOG ANSWER"]),
    # Headless, the pad script answers while it has lines; once it has none
    # left, yes does: frame 23 reads the last line (blank 22), and the dialog
    # reports its end three updates later. A window's player can still
    # answer: it waits.
    "dialog_pad_script_answers": asked_dialog([WAITING, "DIALOG ANSWER 0 CLOSED AT FRAME", "ASKED ENDED AT FRAME"],
                                              pad=PAD_NO, window=False, absent=[PAD_OVER]),
    "dialog_pad_script_ends": asked_dialog([WAITING, PAD_OVER, "DIALOG ANSWER 1 CLOSED AT FRAME 26",
                                            "ASKED ENDED AT FRAME 32"], pad=PAD_UNANSWERED, window=False),
    "dialog_window_pad_script_ends": asked_dialog([WAITING, "QUIT ASKED AT FRAME", "ASKED ENDED AT FRAME"],
                                                  pad=PAD_UNANSWERED,
                                                  actions=[{"after": WAITING, "signal": "TERM"}],
                                                  absent=[PAD_OVER, "DIALOG ANSWER"]),
    "dialog_window_sigterm": asked_dialog(["QUIT ASKED AT FRAME", "ASKED ENDED AT FRAME", "sceKernelExitGame..."],
                                          actions=[{"after": ASKED, "signal": "TERM"}], absent=["DIALOG ANSWER"]),
}


# The guide's best-score saves under each answer of the save dialog, over a
# save of an earlier run (high score 3): the best loaded, whether saveBest
# finds its save kept and the high score then on the stick, and what a save
# request alone reads. A cancel is no error: it saves and loads nothing and
# reads as a save that went through; only loading back tells.
CANCELLED = ("None", "False stick=3", "None buffer=True")
SAVE_ANSWERS = {
    "yes": ("3", "True stick=7", "None buffer=True"),
    "no": CANCELLED,
    "cancel": CANCELLED,
    "1": CANCELLED,  # the system's result for a cancel
    "0x80110383": ("None", "False stick=3", "11 buffer=False"),
}
for answer, (best, save, alone) in SAVE_ANSWERS.items():
    CASES["save_answered_" + answer] = dict(
        game="guide_saves", settings={"VANTOR_DIALOG": answer}, status=0,
        log=["LOAD best=" + best, "SAVE kept=" + save, "SAVE ALONE error=" + alone], absent=["Traceback"])


def guide_shows_saves(vantor):
    """The fixture's save functions are the guide's, as the guide prints them."""
    with open(os.path.join(SOURCE, "docs", "scripting.md")) as f:
        guide = f.read()
    with open(os.path.join(SOURCE, "tests", "fixtures", "games", "guide_saves", "startup.py")) as f:
        source = f.read()
    shown = source[source.index("def request("):source.index("def main():")].rstrip("\n")
    return [] if shown in guide else ["the guide does not show request, loadBest and saveBest as guide_saves has them"]


CASES["save_guide_functions"] = dict(driver=guide_shows_saves)
