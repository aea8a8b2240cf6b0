"""Script cases of the player profile, the save-data and message dialogs and
the memory-stick file functions."""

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
    "FULL 11 True",
    "FILES ['NOTES.TXT']",
    "PLAIN (b'plain', 'DATA03', 'NOTES.TXT')",
    "FREE True True",
    "NO STICK 3",
]

DIALOGS = [
    "ANSWER BEFORE 2",
    "TARNEL ERROR: busy: a message dialog is still open",
    "sceUtilityMsgDialog: " + "m" * 511,
    "UPDATES 5 0",
    "ANSWER 1",
    "sceUtilityMsgDialog: error 0x80110383",
    "ANSWER no 0",
    "ANSWER cancel 2",
    "ANSWER 0x80110383 2",
]

FILES = [
    "WRITE 3 3 0",
    "READ b'onetwo' b'on'",
    "TREE ['ms0:/tree/Sub/c.mp3', 'ms0:/tree/a.mp3', 'ms0:/tree/.hidden.mp3']",
    "ALL 4 ['.', '..', '.hidden.mp3', 'A.MP3', 'Sub', 'b.txt', 'mp3']",
    "OSError error reading from memory stick",
    "OSError error reading from memory stick",
    "OSError error listing dir from memory stick",
    "OSError invalid Path : ms0:/tree (missing '/' at the end of expression)",
    "OSError error erasing file from memory stick",
    "TypeError Expected a boolean value to set memoryStickNew.",
    "OSError error opening fat file 'ms0:/notes.txt'",
    "ERASE 0 True",
    "OUT OSError error writing to memory stick",
    "OUT OSError error listing dir from memory stick",
    "FAT ['x.txt', 'img/a.bin']",
    "POWER 0",
]

CASES = {
    "profile_saves": dict(game="profile_saves", status=0, settings={"VANTOR_TEST_HOOKS": "1"},
                          log=SAVES + DIALOGS + FILES,
                          ms0_absent=["PSP/SAVEDATA/TQMR58213DATA04", "PSP/SAVEDATA/x", "PSP/x",
                                      "PSP/SAVEDATA/TQMR58213DATA07", "notes.txt"],
                          absent=["m" * 512]),
}
