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
    // What a render of a line left out again reads, together in the first
    // lines: the fields it reads, the anchor of the last draw and what it
    // was made from (x, y, halfWidth, halfHeight, centered; anchorKept: one
    // was made), then the text's glyphs as the font in the cache at
    // `reachGeneration` has them and where they were placed (reachFont
    // null: the font not looked up since the name was set).
    Tk2dBrush* brush;
    Tk2dFont* reachFont;
    unsigned reachGeneration;
    char isVisible;
    char boxed;
    char centered;
    char zTest;
    float height;
    float halfWidth;
    float halfHeight;
    float x;
    float y;
    float z;
    unsigned char backColor[4];
    float anchorFrom[4];
    RkV2d anchor;
    char anchorCentered;
    char anchorKept;
    char isFullWidth;
    Tk2dTextReach reach;
    Tk2dPath* path;
    RkIm3DReplay* replay;  // what the last render drew (owned; goes with the kit)
    unsigned char color[4];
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
