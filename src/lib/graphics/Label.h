// vantor.Label: a line or a flowed block of text in a cached font, on an
// optional background box.
#pragma once

#include <Python.h>

#include "toolkit2d/tk2dfont.h"
#include "toolkit2d/tk2dpath.h"

struct Tk2dBrush;
struct RkIm3DReplay;

namespace vantor {

struct Label {
    PyObject_HEAD
    // What a draw of the line reads first, together: the text's glyphs as
    // the font in the cache at `reachGeneration` has them and where they
    // were placed (reachFont null: the font not looked up since the name
    // was set), then the fields a draw reads.
    Tk2dTextReach reach;
    Tk2dFont* reachFont;
    unsigned reachGeneration;
    char isVisible;
    char boxed;
    char centered;
    char zTest;
    Tk2dBrush* brush;
    Tk2dPath* path;
    RkIm3DReplay* replay;  // what the last render drew (owned; goes with the kit)
    float height;
    float halfWidth;
    float halfHeight;
    float x;
    float y;
    float z;
    unsigned char color[4];
    unsigned char backColor[4];
    // The anchor of the last draw and what it was made from (x, y,
    // halfWidth, halfHeight, centered; anchorKept: one was made).
    float anchorFrom[4];
    RkV2d anchor;
    char anchorCentered;
    char anchorKept;
    char isFullWidth;
    // The colour the brush holds (brushSet: one was set since it was made).
    char brushSet;
    unsigned char brushColor[4];
    float width;
    char* font;         // owned copy of the font name
    PyObject* text;     // str
    Tk2dBBox boundingBox;
};

extern PyTypeObject vantor_label_type;
// Live vantor.Label objects.
extern int labelInstancesCount;

}  // namespace vantor
