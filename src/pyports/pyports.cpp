#include <Python.h>

#include "lib/PythonHost.h"
#include "psp/PspTarnelLog.h"
#include "pyports/pyports.h"

PyMODINIT_FUNC PyInit_psp_posix(void);
PyMODINIT_FUNC PyInit_psp_math(void);

namespace vantor {

namespace {

// Installed over the standard names. `_p` is psp_posix, `_m` psp_math.
const char kInstall[] = R"PY(
import builtins as _builtins
import io as _io
import os as _os
import sys as _sys

_FILE_FUNCTIONS = ('open', 'read', 'write', 'close', 'lseek', 'fstat', 'stat',
                   'isatty', 'remove', 'unlink', 'rename', 'mkdir', 'rmdir')
_orig = {name: getattr(_os, name) for name in _FILE_FUNCTIONS}
_orig_open = _io.open


def _host_path(path):
    # An absolute path ("/...") is the host's, passed to it unchanged, as any
    # Python program sees it; device and relative paths are the console's.
    if isinstance(path, (str, bytes)):
        return path[:1] in ('/', b'/')
    return False


def _bridged(fd):
    # Standard streams and the bridge's own handles; other descriptors are
    # the host's.
    return isinstance(fd, int) and (0 <= fd <= 2 or fd >= 3000)


class BridgeRawIO(_io.RawIOBase):
    """Raw file over a libc bridge handle."""

    _seekable = None

    def __init__(self, handle, mode='r', name=None, closefd=True):
        super().__init__()
        self._handle = handle
        self.name = handle if name is None else name
        self.mode = mode
        self._closefd = closefd
        self._readable = 'r' in mode or '+' in mode
        self._writable = any(c in mode for c in 'wax+')

    def __repr__(self):
        return '<BridgeRawIO name=%r mode=%r>' % (self.name, self.mode)

    def fileno(self):
        self._checkClosed()
        return self._handle

    def readable(self):
        self._checkClosed()
        return self._readable

    def writable(self):
        self._checkClosed()
        return self._writable

    def seekable(self):
        self._checkClosed()
        if self._seekable is None:
            try:
                _p.lseek(self._handle, 0, 1)
                self._seekable = True
            except OSError:
                self._seekable = False
        return self._seekable

    def readinto(self, b):
        self._checkClosed()
        if not self._readable:
            raise _io.UnsupportedOperation('File not open for reading')
        view = memoryview(b).cast('B')
        data = _p.read(self._handle, len(view))
        n = len(data)
        view[:n] = data
        return n

    def write(self, b):
        self._checkClosed()
        if not self._writable:
            raise _io.UnsupportedOperation('File not open for writing')
        return _p.write(self._handle, bytes(b))

    def seek(self, pos, whence=0):
        self._checkClosed()
        return _p.lseek(self._handle, pos, whence)

    def tell(self):
        return self.seek(0, 1)

    def isatty(self):
        self._checkClosed()
        return _p.isatty(self._handle)

    def close(self):
        if not self.closed:
            try:
                if self._closefd:
                    _p.close(self._handle)
            finally:
                super().close()


def open(file, mode='r', buffering=-1, encoding=None, errors=None,
         newline=None, closefd=True, opener=None):
    if not isinstance(file, int):
        file = _os.fspath(file)
    if not isinstance(file, (str, bytes, int)):
        raise TypeError('invalid file: %r' % (file,))
    if not isinstance(mode, str):
        raise TypeError('invalid mode: %r' % (mode,))
    if isinstance(file, int) and not _bridged(file):
        return _orig_open(file, mode, buffering, encoding, errors, newline, closefd, opener)
    modes = set(mode)
    if modes - set('axrwb+t') or len(mode) > len(modes):
        raise ValueError('invalid mode: %r' % (mode,))
    creating = 'x' in modes
    reading = 'r' in modes
    writing = 'w' in modes
    appending = 'a' in modes
    updating = '+' in modes
    text = 't' in modes
    binary = 'b' in modes
    if text and binary:
        raise ValueError("can't have text and binary mode at once")
    if creating + reading + writing + appending != 1:
        raise ValueError('must have exactly one of create/read/write/append mode')
    if binary and encoding is not None:
        raise ValueError("binary mode doesn't take an encoding argument")
    if binary and errors is not None:
        raise ValueError("binary mode doesn't take an errors argument")
    if binary and newline is not None:
        raise ValueError("binary mode doesn't take a newline argument")
    raw_mode = ('x' if creating else 'r' if reading else 'w' if writing else 'a') + ('+' if updating else '')
    if _host_path(file):
        return _orig_open(file, mode, buffering, encoding, errors, newline, closefd, opener)

    if isinstance(file, int):
        handle = file
    else:
        if not closefd:
            raise ValueError('Cannot use closefd=False with file name')
        flags = {'r': _os.O_RDONLY,
                 'w': _os.O_WRONLY | _os.O_CREAT | _os.O_TRUNC,
                 'a': _os.O_WRONLY | _os.O_CREAT | _os.O_APPEND,
                 'x': _os.O_WRONLY | _os.O_CREAT | _os.O_EXCL}[raw_mode[0]]
        if updating:
            flags = (flags & ~(_os.O_RDONLY | _os.O_WRONLY | _os.O_RDWR)) | _os.O_RDWR
        if opener is None:
            handle = _p.open(file, flags, 0o666)
        else:
            handle = opener(file, flags)
            if not isinstance(handle, int):
                raise TypeError('expected integer from opener')
            if handle < 0:
                raise ValueError('opener returned %d' % handle)
            if not _bridged(handle):
                return _orig_open(handle, mode, buffering, encoding, errors, newline, True)
    raw = BridgeRawIO(handle, raw_mode, file, closefd)
    try:
        if appending:
            try:
                raw.seek(0, 2)
            except OSError:
                pass
        line_buffering = False
        if buffering == 1 or (buffering < 0 and raw.isatty()):
            buffering = -1
            line_buffering = True
        if buffering < 0:
            buffering = _io.DEFAULT_BUFFER_SIZE
        if buffering == 0:
            if binary:
                return raw
            raise ValueError("can't have unbuffered text I/O")
        if updating:
            buffer = _io.BufferedRandom(raw, buffering)
        elif creating or writing or appending:
            buffer = _io.BufferedWriter(raw, buffering)
        else:
            buffer = _io.BufferedReader(raw, buffering)
        if binary:
            return buffer
        wrapper = _io.TextIOWrapper(buffer, encoding, errors, newline, line_buffering)
        wrapper.mode = mode
        return wrapper
    except BaseException:
        raw.close()
        raise


def _os_open(path, flags, mode=0o777, *, dir_fd=None):
    if dir_fd is not None or _host_path(path):
        return _orig['open'](path, flags, mode, dir_fd=dir_fd)
    return _p.open(path, flags, mode)


def _os_read(fd, n):
    return _p.read(fd, n) if _bridged(fd) else _orig['read'](fd, n)


def _os_write(fd, data):
    return _p.write(fd, data) if _bridged(fd) else _orig['write'](fd, data)


def _os_close(fd):
    return _p.close(fd) if _bridged(fd) else _orig['close'](fd)


def _os_lseek(fd, pos, how):
    return _p.lseek(fd, pos, how) if _bridged(fd) else _orig['lseek'](fd, pos, how)


def _os_fstat(fd):
    return _p.fstat(fd) if _bridged(fd) else _orig['fstat'](fd)


def _os_isatty(fd):
    return _p.isatty(fd) if _bridged(fd) else _orig['isatty'](fd)


def _os_stat(path, *, dir_fd=None, follow_symlinks=True):
    if dir_fd is not None:
        return _orig['stat'](path, dir_fd=dir_fd, follow_symlinks=follow_symlinks)
    if isinstance(path, int):
        return _os_fstat(path)
    if _host_path(path):
        return _orig['stat'](path, follow_symlinks=follow_symlinks)
    return _p.stat(path)


def _os_remove(path, *, dir_fd=None):
    if dir_fd is not None or _host_path(path):
        return _orig['remove'](path, dir_fd=dir_fd)
    return _p.remove(path)


def _os_unlink(path, *, dir_fd=None):
    if dir_fd is not None or _host_path(path):
        return _orig['unlink'](path, dir_fd=dir_fd)
    return _p.unlink(path)


def _os_rename(src, dst, *, src_dir_fd=None, dst_dir_fd=None):
    if src_dir_fd is not None or dst_dir_fd is not None or (_host_path(src) and _host_path(dst)):
        return _orig['rename'](src, dst, src_dir_fd=src_dir_fd, dst_dir_fd=dst_dir_fd)
    return _p.rename(src, dst)


def _os_mkdir(path, mode=0o777, *, dir_fd=None):
    if dir_fd is not None or _host_path(path):
        return _orig['mkdir'](path, mode, dir_fd=dir_fd)
    return _p.mkdir(path, mode)


def _os_rmdir(path, *, dir_fd=None):
    if dir_fd is not None or _host_path(path):
        return _orig['rmdir'](path, dir_fd=dir_fd)
    return _p.rmdir(path)


for _name in _FILE_FUNCTIONS:
    _f = globals()['_os_' + _name]
    _f.__name__ = _name
    _f.__qualname__ = _name
    _f.__doc__ = _orig[_name].__doc__
    setattr(_os, _name, _f)

open.__doc__ = _orig_open.__doc__
_p.BridgeRawIO = BridgeRawIO
_p.open_file = open
_builtins.open = open
_io.open = open

def _stream(handle, name):
    raw = BridgeRawIO(handle, 'w', name, closefd=False)
    return _io.TextIOWrapper(_io.BufferedWriter(raw), encoding='utf-8',
                             errors='backslashreplace', line_buffering=True)

for _s in (_sys.stdout, _sys.stderr):
    try:
        if _s is not None:
            _s.flush()
    except Exception:
        pass
_sys.stdout = _stream(1, '<stdout>')
_sys.stderr = _stream(2, '<stderr>')
)PY";

} // namespace

int registerPythonPorts()
{
    if (addBuiltinModule("psp_posix", PyInit_psp_posix) != 0)
        return -1;
    return addBuiltinModule("psp_math", PyInit_psp_math);
}

int installPythonPorts()
{
    PyObject* posix = PyImport_ImportModule("psp_posix");
    PyObject* math = posix != nullptr ? PyImport_ImportModule("psp_math") : nullptr;
    PyObject* globals = math != nullptr ? PyDict_New() : nullptr;
    PyObject* name = PyUnicode_FromString("psp_ports");
    PyObject* done = nullptr;
    if (globals != nullptr && name != nullptr &&
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) == 0 &&
        PyDict_SetItemString(globals, "__name__", name) == 0 &&
        PyDict_SetItemString(globals, "_p", posix) == 0 && PyDict_SetItemString(globals, "_m", math) == 0) {
        PyObject* code = Py_CompileString(kInstall, "<psp_ports>", Py_file_input);
        if (code != nullptr) {
            done = PyEval_EvalCode(code, globals, globals);
            Py_DECREF(code);
        }
    }
    int result = 0;
    if (done == nullptr) {
        TN_LOG_ERROR("Could not install the posix and math ports");
        PyErr_Print();
        result = -1;
    }
    Py_XDECREF(done);
    Py_XDECREF(name);
    Py_XDECREF(globals);
    Py_XDECREF(math);
    Py_XDECREF(posix);
    return result;
}

} // namespace vantor
