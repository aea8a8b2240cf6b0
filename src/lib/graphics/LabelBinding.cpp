// vantor.Label: construction, text measuring, the setters and drawing.
#include <Python.h>
#include <structmember.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/graphics/Color.h"
#include "lib/graphics/FontCache.h"
#include "lib/graphics/Label.h"
#include "lib/graphics/RenderKit.h"
#include "lib/graphics/RenderKitFXManager.h"
#include "lib/python/Binding.h"
#include "psp/PspTarnelLog.h"
#include "rk/rkim3dreplay.h"
#include "toolkit2d/tk2d.h"
#include "toolkit2d/tk2dfont.h"

namespace vantor {

int labelInstancesCount = 0;

namespace {

bool anchorsKept = true;

Label* asLabel(PyObject* object)
{
    return reinterpret_cast<Label*>(object);
}

// The text one byte per character, as the fonts take it (characters a byte
// cannot hold become '?').
std::string textBytes(PyObject* text)
{
    PyObject* bytes = PyUnicode_AsEncodedString(text, "latin-1", "replace");
    if (bytes == nullptr) {
        PyErr_Clear();
        return std::string();
    }
    std::string result(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return result;
}

// The text as textBytes gives it, NUL-ended: a str whose characters all fit
// a byte is its own bytes; `copy` holds the others'.
const char* textChars(PyObject* text, std::string& copy)
{
    if (PyUnicode_READY(text) == 0 && PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND) {
        return static_cast<const char*>(PyUnicode_DATA(text));
    }
    PyErr_Clear();
    copy = textBytes(text);
    return copy.c_str();
}

void setFontName(Label* self, const char* name)
{
    char* copy = strdup(name);
    if (copy != nullptr) {
        std::free(self->font);
        self->font = copy;
        self->reachFont = nullptr;
    }
}

// The brush and the box path go with the kit; the text, font name and
// colours stay for a later __init__.
void releaseWithKit(PyObject* object)
{
    Label* self = asLabel(object);
    // Nothing left out to skip again: the next render draws afresh.
    self->reach.place.outsideView = 0;
    if (self->path != nullptr) {
        Tk2dPathDestroy(self->path);
        self->path = nullptr;
    }
    if (self->brush != nullptr) {
        Tk2dBrushDestroy(self->brush);
        self->brush = nullptr;
        self->brushSet = 0;
    }
    if (self->replay != nullptr) {
        RkIm3DReplayDestroy(self->replay);
        self->replay = nullptr;
    }
}

PyObject* label_new(PyTypeObject* type, PyObject*, PyObject*)
{
    Label* self = asLabel(type->tp_alloc(type, 0));
    if (self == nullptr) {
        return nullptr;
    }
    ++labelInstancesCount;
    self->text = PyUnicode_FromString("");
    self->font = strdup("");
    if (self->text == nullptr || self->font == nullptr) {
        Py_DECREF(self);
        return PyErr_Occurred() ? nullptr : PyErr_NoMemory();
    }
    self->zTest = 1;
    self->isVisible = 1;
    self->centered = 1;
    if (!RenderKit::getInstance().holdToolkitObjects(reinterpret_cast<PyObject*>(self), releaseWithKit)) {
        Py_DECREF(self);
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(self);
}

int label_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    Label* self = asLabel(object);
    const char* name = "tsa16";
    if (kwds != nullptr && PyDict_GET_SIZE(kwds) != 0) {
        PyErr_SetString(PyExc_TypeError, "vantor.Label takes no keyword arguments");
        return -1;
    }
    if (!PyArg_ParseTuple(args, "|s", &name)) {
        return -1;
    }
    setFontName(self, name);
    Tk2dFont* font = getRkFont(self->font);
    if (font == nullptr) {
        const char* cause = fontsUnreadableCause();
        PyErr_Format(PyExc_IOError, "Couldn't read/create font '%s'%s%s", self->font, cause != nullptr ? ": " : "",
                     cause != nullptr ? cause : "");
        return -1;
    }
    // The fonts take text one byte per character.
    if (Tk2dFontIsUnicode(font)) {
        font->flags &= ~tk2dFONTFLAGUNICODE;
    }
    self->width = 0.0f;
    self->halfWidth = 0.0f;
    self->height = Tk2dFontGetHeight(font);
    self->halfHeight = self->height / 2.0f;
    RkTexDictionaryForAllTextures(Tk2dFontTexDictionaryGet(), TextureFilterMode,
                                  reinterpret_cast<void*>(static_cast<std::uintptr_t>(rkFILTERLINEAR)));
    Tk2dDeviceSetFlat(1.0f);
    if (self->brush == nullptr) {
        self->brush = Tk2dBrushCreate();
    }
    if (self->path == nullptr) {
        self->path = Tk2dPathCreate();
    }
    if (self->brush == nullptr || self->path == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    RenderKit& kit = RenderKit::getInstance();
    if (kit.camera != nullptr) {
        Tk2dDeviceSetLayerDepth(1.01f * RkCameraGetNearClipPlane(kit.camera));
    }
    self->z = kit.distance;
    std::memset(self->color, 255, sizeof self->color);
    std::memset(self->backColor, 0, sizeof self->backColor);
    return 0;
}

void label_dealloc(PyObject* object)
{
    Label* self = asLabel(object);
    RenderKit::getInstance().dropToolkitObjects(object);
    releaseWithKit(object);
    Py_XDECREF(self->text);
    std::free(self->font);
    Py_TYPE(object)->tp_free(object);
    --labelInstancesCount;
}

// The brush in one colour (only the label's own calls change it).
void setBrushColor(Label* self, const unsigned char bytes[4])
{
    if (self->brushSet && std::memcmp(self->brushColor, bytes, sizeof self->brushColor) == 0) {
        return;
    }
    RkRGBA rgba{bytes[0], bytes[1], bytes[2], bytes[3]};
    Tk2dBrushSetRGBA(self->brush, &rgba, &rgba, &rgba, &rgba);
    std::memcpy(self->brushColor, bytes, sizeof self->brushColor);
    self->brushSet = 1;
}

// The depth test back on, the label kept alive until the frame is shown.
void finishRender(Label* self)
{
    if (!self->zTest) {
        RkRenderStateSet(rkRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(TRUE));
    }
    RenderKit::getInstance().addTemporaryRef(reinterpret_cast<PyObject*>(self));
}

// Whether a and b hold the same bits (compared in place: a call to the
// library's compare costs more than these two words).
bool sameBits(const float (&a)[4], const float (&b)[4])
{
    uint64_t x[2];
    uint64_t y[2];
    std::memcpy(x, a, sizeof x);
    std::memcpy(y, b, sizeof y);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

// The render states and the anchor of a label's draw (the last one's while
// what it is made from holds the same bits).
inline __attribute__((always_inline)) RkV2d beginRender(Label* self)
{
    RkRenderStateSet(rkRENDERSTATEZWRITEENABLE, reinterpret_cast<void*>(TRUE));
    RkRenderStateSet(rkRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(static_cast<std::uintptr_t>(self->zTest != 0)));
    const float from[4] = {self->x, self->y, self->halfWidth, self->halfHeight};
    if (self->anchorKept && self->anchorCentered == self->centered &&
        sameBits(from, self->anchorFrom) && anchorsKept) {
        return self->anchor;
    }
    RkV2d anchor{self->x, self->y};
    if (self->centered) {
        anchor.x -= self->halfWidth;
        anchor.y -= self->halfHeight;
    }
    anchor.x = std::floor(anchor.x) + 0.5f;
    anchor.y = std::floor(anchor.y) + 0.5f;
    std::memcpy(self->anchorFrom, from, sizeof from);
    self->anchorCentered = self->centered;
    self->anchorKept = 1;
    self->anchor = anchor;
    return anchor;
}

// Whether a camera update takes the view and projection matrices as the
// camera builds them (the slots' hooks are the only matrix hooks).
bool matrixHooksIdle() { return RenderKitFXManager::getInstance()->matrixFxIdle(); }

// Whether the label draws its line through Tk2dFontShowSeen (no box behind
// it, no flowed text).
bool plainLine(const Label* self)
{
    return self->backColor[3] == 0 && !self->boxed;
}

}  // namespace

bool label_renderOutsideAgain(PyObject* object)
{
    // The line's glyphs were left out under the main camera's view at the
    // label's last draw: the same line at the same place under that view
    // draws nothing again, with no camera update.
    // (The kit's stop sets that aside: the path it drew with is still made.)
    Label* self = asLabel(object);
    if (self->reach.place.outsideView == 0 || !self->isVisible || self->brush == nullptr || !plainLine(self) ||
        self->reachFont == nullptr || self->reachGeneration != rkFontGeneration) {
        return false;
    }
    // Read last, in a line of its own.
    __builtin_prefetch(&self->brush->texture);
    // Inside another update (a render method rendering), the label's own
    // update would end that one (the view is 0 then).
    const uint64_t view = Tk2dTextViewAgain(RenderKit::getInstance().camera, matrixHooksIdle);
    if (view == 0 || view != self->reach.place.outsideView) {
        return false;
    }
    // The camera update would begin: the render would do this first (but
    // for the colour of the label's own brush, which its next draw sets).
    RkV2d anchor = beginRender(self);
    Tk2dDeviceSetLayerDepth(self->z);
    if (!Tk2dFontShowSeenAgain(self->reachFont, self->height, &anchor, self->brush, &self->reach, view, TRUE)) {
        return false;
    }
    // Kept alive until the frame is shown, as any draw of it keeps it.
    finishRender(self);
    return true;
}

namespace {

// Draws the label; false when it drew nothing (and keeps no reference).
bool renderLabel(Label* self)
{
    // A label made before the kit stopped lost its brush: it draws nothing.
    if (!self->isVisible || self->brush == nullptr || self->path == nullptr) {
        return false;
    }
    // The text's bytes, read when first needed.
    std::string copy;
    const char* bytes = nullptr;
    auto text = [&] { return bytes != nullptr ? bytes : (bytes = textChars(self->text, copy)); };
    // The font of the name, as found last while the cache has not changed.
    Tk2dFont* font = self->reachFont;
    if (font == nullptr || self->reachGeneration != rkFontGeneration) {
        const auto cached = rkFontMap.find(self->font);
        if (cached == rkFontMap.end()) {
            TN_LOG_WARNING("font %s was unloaded, cannot render Label (text:%s)!!!!!!!!", self->font, text());
            return false;
        }
        font = cached->second;
    }
    RkV2d anchor = beginRender(self);
    // A label drawn as last time blends the pixels it computed then.
    if (self->replay == nullptr) {
        self->replay = RkIm3DReplayCreate();
    }
    // A line of text wholly outside the view is not drawn: the kept
    // fragments of its last draw stay for when it comes back.
    if (plainLine(self)) {
        setBrushColor(self, self->color);
        Tk2dDeviceSetLayerDepth(self->z);
        if (self->reachFont != font || self->reachGeneration != rkFontGeneration) {
            self->reach.known = FALSE;
            self->reachFont = font;
            self->reachGeneration = rkFontGeneration;
        }
        if (Tk2dFontShowSeen(font, text(), self->height, &anchor, self->brush, &self->reach, self->replay)) {
            // Left out under a view a matrix effect changed: not that of
            // the camera alone.
            if (self->reach.place.outsideView != 0 && !matrixHooksIdle()) {
                self->reach.place.outsideView = 0;
            }
            finishRender(self);
            return true;
        }
    }
    RkIm3DReplayBegin(self->replay);
    if (self->backColor[3] != 0) {
        Tk2dDeviceSetLayerDepth(self->z + 10.0f);
        Tk2dPathLock(self->path);
        if (self->isFullWidth) {
            Tk2dPathRect(self->path, 0.0f, anchor.y - 4.0f, static_cast<float>(RenderKit::getInstance().width),
                         self->height);
        } else {
            Tk2dPathRect(self->path, anchor.x - 4.0f, anchor.y - 4.0f, self->width + 8.0f, self->height);
        }
        Tk2dPathUnlock(self->path);
        setBrushColor(self, self->backColor);
        Tk2dPathFill(self->path, self->brush);
        Tk2dPathEmpty(self->path);
    }
    setBrushColor(self, self->color);
    Tk2dDeviceSetLayerDepth(self->z);
    if (self->boxed) {
        std::vector<char> flowed(text(), text() + std::strlen(text()) + 1);
        Tk2dFontFlow(font, flowed.data(), self->height, &self->boundingBox, self->centered ? 1 : 0, self->brush);
    } else {
        Tk2dFontShow(font, text(), self->height, &anchor, self->brush);
    }
    RkIm3DReplayEnd(self->replay);
    finishRender(self);
    return true;
}

PyObject* label_render(PyObject* object, PyObject*)
{
    renderLabel(asLabel(object));
    Py_RETURN_NONE;
}

PyObject* label_move(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"x", "y", nullptr};
    float x = 0.0f;
    float y = 0.0f;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "ff", const_cast<char**>(keywords), &x, &y)) {
        return nullptr;
    }
    asLabel(object)->x += x;
    asLabel(object)->y += y;
    Py_RETURN_NONE;
}

PyObject* label_scale(PyObject* object, PyObject* args)
{
    float x = 0.0f;
    float y = 0.0f;
    if (!PyArg_ParseTuple(args, "ff", &x, &y)) {
        return nullptr;
    }
    Label* self = asLabel(object);
    self->width *= x;
    self->height *= y;
    self->halfWidth = self->width / 2.0f;
    self->halfHeight = self->height / 2.0f;
    Py_RETURN_NONE;
}

PyObject* label_setPosition(PyObject* object, PyObject* args)
{
    float x = 0.0f;
    float y = 0.0f;
    if (!PyArg_ParseTuple(args, "ff", &x, &y)) {
        return nullptr;
    }
    asLabel(object)->x = x;
    asLabel(object)->y = y;
    Py_RETURN_NONE;
}

PyObject* label_setBoundingBox(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"x", "y", "w", "h", nullptr};
    Tk2dBBox box{};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "ffff", const_cast<char**>(keywords), &box.x, &box.y, &box.w,
                                     &box.h)) {
        return nullptr;
    }
    asLabel(object)->boundingBox = box;
    Py_RETURN_NONE;
}

PyObject* label_getText(PyObject* object, void*)
{
    return Py_NewRef(asLabel(object)->text);
}

int label_setText(PyObject* object, PyObject* value, void*)
{
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Can't delete attribute text.");
        return -1;
    }
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "label text must be str, not %.200s", Py_TYPE(value)->tp_name);
        return -1;
    }
    Label* self = asLabel(object);
    Py_SETREF(self->text, Py_NewRef(value));
    self->reach.known = FALSE;
    // A font that cannot be read measures nothing: the text stays, width 0.
    Tk2dFont* font = getRkFont(self->font);
    self->width = font != nullptr ? Tk2dFontGetStringWidth(font, textBytes(value).c_str(), self->height) : 0.0f;
    self->halfWidth = self->width / 2.0f;
    return 0;
}

PyObject* label_getX(PyObject* object, void*)
{
    return PyFloat_FromDouble(asLabel(object)->x);
}

PyObject* label_getY(PyObject* object, void*)
{
    return PyFloat_FromDouble(asLabel(object)->y);
}

// A float setter's value: false with TypeError set for anything but a float.
bool floatValue(PyObject* value, const char* name, float& out)
{
    if (value == nullptr) {
        PyErr_Format(PyExc_TypeError, "Can't delete attribute %s.", name);
        return false;
    }
    std::string text = std::string("Expected a float value to set ") + name + ".";
    return floatArgument(value, PyExc_TypeError, text.c_str(), out);
}

PyObject* label_getZ(PyObject* object, void*)
{
    return PyFloat_FromDouble(asLabel(object)->z);
}

int label_setZ(PyObject* object, PyObject* value, void*)
{
    return floatValue(value, "z", asLabel(object)->z) ? 0 : -1;
}

PyObject* label_getWidth(PyObject* object, void*)
{
    return PyFloat_FromDouble(asLabel(object)->width);
}

int label_setWidth(PyObject* object, PyObject* value, void*)
{
    Label* self = asLabel(object);
    if (!floatValue(value, "width", self->width)) {
        return -1;
    }
    self->halfWidth = self->width / 2.0f;
    return 0;
}

PyObject* label_getHeight(PyObject* object, void*)
{
    return PyFloat_FromDouble(asLabel(object)->height);
}

int label_setHeight(PyObject* object, PyObject* value, void*)
{
    Label* self = asLabel(object);
    if (!floatValue(value, "height", self->height)) {
        return -1;
    }
    self->halfHeight = self->height / 2.0f;
    return 0;
}

PyObject* newColor(const unsigned char bytes[4])
{
    PyObject* object = vantor_color_type.tp_alloc(&vantor_color_type, 0);
    if (object != nullptr) {
        Color* color = reinterpret_cast<Color*>(object);
        color->r = bytes[0];
        color->g = bytes[1];
        color->b = bytes[2];
        color->a = bytes[3];
    }
    return object;
}

int setColorBytes(PyObject* value, const char* name, unsigned char bytes[4])
{
    if (value == nullptr) {
        PyErr_Format(PyExc_TypeError, "Can't delete attribute %s.", name);
        return -1;
    }
    if (!isColor(value)) {
        PyErr_Format(PyExc_TypeError, "Expected a vantor.Color value to set %s.", name);
        return -1;
    }
    const Color* color = reinterpret_cast<const Color*>(value);
    bytes[0] = color->r;
    bytes[1] = color->g;
    bytes[2] = color->b;
    bytes[3] = color->a;
    return 0;
}

PyObject* label_getColor(PyObject* object, void*)
{
    return newColor(asLabel(object)->color);
}

int label_setColor(PyObject* object, PyObject* value, void*)
{
    return setColorBytes(value, "color", asLabel(object)->color);
}

PyObject* label_getBackColor(PyObject* object, void*)
{
    return newColor(asLabel(object)->backColor);
}

int label_setBackColor(PyObject* object, PyObject* value, void*)
{
    return setColorBytes(value, "backcolor", asLabel(object)->backColor);
}

PyMethodDef labelMethods[] = {
    {"render", label_render, METH_NOARGS, "Render the label."},
    {"move", KW(label_move), METH_VARARGS | METH_KEYWORDS, "Move the label."},
    {"scale", label_scale, METH_VARARGS, "Scale the label."},
    {"setPosition", label_setPosition, METH_VARARGS, "Set the absolute position of the label."},
    {"setBoundingBox", KW(label_setBoundingBox), METH_VARARGS | METH_KEYWORDS, "Set bounding box of the text."},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef labelMembers[] = {
    {"font", T_STRING, offsetof(Label, font), READONLY, "font name"},
    {"isVisible", T_BYTE, offsetof(Label, isVisible), 0, "label visibility"},
    {"isFullWidth", T_BYTE, offsetof(Label, isFullWidth), 0,
     "Determines whether the background should take the all width screen or not"},
    {"boxed", T_BYTE, offsetof(Label, boxed), 0, "Using text flow"},
    {"centered", T_BYTE, offsetof(Label, centered), 0, "text Alignement (LeftAligned if False"},
    {"zTest", T_BYTE, offsetof(Label, zTest), 0,
     "Determines whether the label should use depth testing for rendering or not"},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef labelGetSet[] = {
    {"text", label_getText, label_setText, "label text", nullptr},
    {"x", label_getX, nullptr, "label x", nullptr},
    {"y", label_getY, nullptr, "label y", nullptr},
    {"z", label_getZ, label_setZ, "label z", nullptr},
    {"width", label_getWidth, label_setWidth, "label width", nullptr},
    {"height", label_getHeight, label_setHeight, "label height", nullptr},
    {"color", label_getColor, label_setColor, "Color of the text.", nullptr},
    {"backColor", label_getBackColor, label_setBackColor, "BackColor of the text.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject makeLabelType()
{
    PyTypeObject type =
        makeTypeObject("vantor.Label", sizeof(Label), "Label object", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    type.tp_new = label_new;
    type.tp_init = label_init;
    type.tp_dealloc = label_dealloc;
    type.tp_methods = labelMethods;
    type.tp_members = labelMembers;
    type.tp_getset = labelGetSet;
    return type;
}

}  // namespace

PyTypeObject vantor_label_type = makeLabelType();

void label_setKeepAnchors(bool on)
{
    anchorsKept = on;
}

PyObject* label_renderExact(PyObject* label, bool& kept)
{
    kept = renderLabel(asLabel(label));
    Py_RETURN_NONE;
}

}  // namespace vantor
