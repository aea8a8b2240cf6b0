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
    char* font;         // owned copy of the font name
    PyObject* text;     // str
    Tk2dBrush* brush;
    float width;
    float height;
    float halfWidth;
    float halfHeight;
    float x;
    float y;
    float z;
    char isVisible;
    char isFullWidth;
    unsigned char color[4];
    unsigned char backColor[4];
    char boxed;
    char centered;
    Tk2dBBox boundingBox;
    Tk2dPath* path;
    char zTest;
    RkIm3DReplay* replay;  // what the last render drew (owned; goes with the kit)
    // The colour the brush holds (brushSet: one was set since it was made).
    unsigned char brushColor[4];
    char brushSet;
    // The text's glyphs as the font in the cache at `reachGeneration` has them
    // (null: the font not looked up since the name was set).
    Tk2dFont* reachFont;
    unsigned reachGeneration;
    Tk2dTextReach reach;
};

extern PyTypeObject vantor_label_type;
// Live vantor.Label objects.
extern int labelInstancesCount;

}  // namespace vantor
