# Installed over the standard names when the interpreter starts: `_p` is
# psp_posix, `_m` psp_math, `_cc` the console's working directory, folder
# listing, paths and thread starter (given in the globals).
#
# os itself is not imported here: the functions go over it when a script
# first imports it (os's own are posix's, which stay as they are).
import builtins as _builtins
import errno as _errno
import io as _io
import _stat
import posix as _os
import sys as _sys

_FILE_FUNCTIONS = ('open', 'read', 'write', 'close', 'lseek', 'fstat', 'stat', 'lstat',
                   'isatty', 'remove', 'unlink', 'rename', 'replace', 'mkdir', 'rmdir',
                   'listdir', 'scandir', 'chdir', 'fchdir', 'getcwd', 'getcwdb', 'access',
                   'readlink', 'chmod', 'utime', 'truncate', 'link', 'symlink')
_orig = {name: getattr(_os, name) for name in _FILE_FUNCTIONS}
_orig_open = _io.open


def _fsencode(name):
    return name.encode(_sys.getfilesystemencoding(), _sys.getfilesystemencodeerrors())


def _fsdecode(name):
    return name.decode(_sys.getfilesystemencoding(), _sys.getfilesystemencodeerrors())


# Devices of the console's file layer.
_DEVICES = ('disc0', 'umd0', 'ms0', 'fatms0', 'host0', 'tty0', 'tty1', 'tty2', 'tty3')
# The process's own folder, where it stays while the current folder is a
# console one.
try:
    _start_folder = _orig['getcwd']()
except OSError:
    _start_folder = None
# True while the current folder is a host folder (after chdir to one).
_in_host_folder = False


def _text(path):
    # The path a call names as text, or None when it names none (a descriptor).
    if isinstance(path, (str, bytes)):
        pass
    elif hasattr(type(path), '__fspath__'):
        path = _os.fspath(path)
    else:
        return None
    return _fsdecode(path) if isinstance(path, bytes) else path


def _console(path):
    # A device path ("ms0:/...") is the console's; an absolute one ("/...")
    # the host's, passed to it unchanged; a relative one is resolved against
    # the current folder, so it belongs to whichever side that folder is on.
    p = _text(path)
    if p is None or p.startswith('/'):
        return False
    if not _in_host_folder:
        return True
    colon = p.find(':')
    slash = p.find('/')
    return colon > 0 and (slash < 0 or colon < slash) and p[:colon] in _DEVICES


def _host_path(path):
    return not _console(path)


def _bridged(fd):
    # Standard streams and the bridge's own handles; other descriptors are
    # the host's.
    return isinstance(fd, int) and (0 <= fd <= 2 or fd >= 3000)


def _unsupported(path):
    raise OSError(_errno.ENOTSUP, 'Not supported on a console device', path)


def _console_getcwd():
    return _cc.cwd()


class _ConsoleEntry:
    """A folder entry of a console folder (os.scandir)."""

    __slots__ = ('name', 'path', '_stat')

    def __init__(self, folder, name):
        import posixpath
        self.name = name
        self.path = posixpath.join(folder, name)
        self._stat = None

    def __fspath__(self):
        return self.path

    def __repr__(self):
        return '<DirEntry %r>' % (self.name,)

    def stat(self, *, follow_symlinks=True):
        if self._stat is None:
            self._stat = _stat_result(_p.stat(self.path))
        return self._stat

    def _is(self, test):
        try:
            return test(self.stat().st_mode)
        except OSError:
            return False

    def is_dir(self, *, follow_symlinks=True):
        return self._is(_stat.S_ISDIR)

    def is_file(self, *, follow_symlinks=True):
        return self._is(_stat.S_ISREG)

    def is_symlink(self):
        return False

    def inode(self):
        return self.stat().st_ino


class _ConsoleScandir:
    def __init__(self, folder, names):
        self._entries = iter([_ConsoleEntry(folder, n) for n in names])

    def __iter__(self):
        return self

    def __next__(self):
        return next(self._entries)

    def close(self):
        self._entries = iter(())

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _console_listdir(path):
    names = _cc.listdir(path)
    if isinstance(path, bytes):
        names = [_fsencode(n) for n in names]
    return names


def _console_host_path(path, change):
    # The confined host file behind a console path, for the calls the console
    # layer has no form of; nothing on the disc changes.
    device, host = _cc.resolve(_text(path))
    if change and device in ('disc0', 'umd0'):
        raise OSError(_errno.EROFS, 'Read-only file system', path)
    return host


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
    return _p.open(_os.fspath(path), flags, mode)


def _stat_result(st):
    # The port's record as the host's os.stat_result, which the standard
    # library reads (nanosecond times included); the times keep their type.
    whole = tuple(st[:10])
    named = (st.st_atime, st.st_mtime, st.st_ctime)
    return _os.stat_result(whole + named + tuple(int(t) * 1000000000 for t in whole[7:10]))


def _os_read(fd, n):
    return _p.read(fd, n) if _bridged(fd) else _orig['read'](fd, n)


def _os_write(fd, data):
    return _p.write(fd, data) if _bridged(fd) else _orig['write'](fd, data)


def _os_close(fd):
    return _p.close(fd) if _bridged(fd) else _orig['close'](fd)


def _os_lseek(fd, pos, how):
    return _p.lseek(fd, pos, how) if _bridged(fd) else _orig['lseek'](fd, pos, how)


def _os_fstat(fd):
    return _stat_result(_p.fstat(fd)) if _bridged(fd) else _orig['fstat'](fd)


def _os_isatty(fd):
    return _p.isatty(fd) if _bridged(fd) else _orig['isatty'](fd)


def _os_stat(path, *, dir_fd=None, follow_symlinks=True):
    if isinstance(path, int) and _bridged(path):
        return _os_fstat(path)
    if dir_fd is not None or _host_path(path):
        return _orig['stat'](path, dir_fd=dir_fd, follow_symlinks=follow_symlinks)
    return _stat_result(_p.stat(_os.fspath(path)))


def _os_lstat(path, *, dir_fd=None):
    if dir_fd is not None or _host_path(path):
        return _orig['lstat'](path, dir_fd=dir_fd)
    return _stat_result(_p.stat(_os.fspath(path)))


def _os_remove(path, *, dir_fd=None):
    if dir_fd is not None or _host_path(path):
        return _orig['remove'](path, dir_fd=dir_fd)
    return _p.remove(_os.fspath(path))


def _os_unlink(path, *, dir_fd=None):
    if dir_fd is not None or _host_path(path):
        return _orig['unlink'](path, dir_fd=dir_fd)
    return _p.unlink(_os.fspath(path))


def _two_sides(src, dst, name, src_dir_fd, dst_dir_fd):
    # True when both paths are the console's; OSError when they are on two sides.
    if src_dir_fd is not None or dst_dir_fd is not None:
        return False
    console = _console(src)
    if console != _console(dst):
        raise OSError(_errno.EXDEV, 'Invalid cross-device link', src, None, dst)
    return console


def _os_rename(src, dst, *, src_dir_fd=None, dst_dir_fd=None):
    if not _two_sides(src, dst, 'rename', src_dir_fd, dst_dir_fd):
        return _orig['rename'](src, dst, src_dir_fd=src_dir_fd, dst_dir_fd=dst_dir_fd)
    return _p.rename(_os.fspath(src), _os.fspath(dst))


def _os_replace(src, dst, *, src_dir_fd=None, dst_dir_fd=None):
    if not _two_sides(src, dst, 'replace', src_dir_fd, dst_dir_fd):
        return _orig['replace'](src, dst, src_dir_fd=src_dir_fd, dst_dir_fd=dst_dir_fd)
    return _p.rename(_os.fspath(src), _os.fspath(dst))


def _os_mkdir(path, mode=0o777, *, dir_fd=None):
    if dir_fd is not None or _host_path(path):
        return _orig['mkdir'](path, mode, dir_fd=dir_fd)
    return _p.mkdir(_os.fspath(path), mode)


def _os_rmdir(path, *, dir_fd=None):
    if dir_fd is not None or _host_path(path):
        return _orig['rmdir'](path, dir_fd=dir_fd)
    return _p.rmdir(_os.fspath(path))


def _os_listdir(path=None):
    if path is None:
        path = '.'
        if _in_host_folder:
            return _orig['listdir']()
    if _host_path(path):
        return _orig['listdir'](path)
    return _console_listdir(_os.fspath(path))


def _os_scandir(path=None):
    if path is None:
        path = '.'
        if _in_host_folder:
            return _orig['scandir']()
    if _host_path(path):
        return _orig['scandir'](path)
    path = _os.fspath(path)
    return _ConsoleScandir(path, _console_listdir(path))


def _os_chdir(path):
    global _in_host_folder
    if _host_path(path):
        _orig['chdir'](path)
        _in_host_folder = True
        return
    _p.chdir(_os.fspath(path))
    if _in_host_folder:
        _in_host_folder = False
        try:
            if _start_folder is not None:
                _orig['chdir'](_start_folder)
        except OSError:
            pass


def _os_fchdir(fd):
    global _in_host_folder
    _orig['fchdir'](fd)
    _in_host_folder = True


def _os_getcwd():
    return _orig['getcwd']() if _in_host_folder else _console_getcwd()


def _os_getcwdb():
    return _orig['getcwdb']() if _in_host_folder else _fsencode(_console_getcwd())


def _os_access(path, mode, *, dir_fd=None, effective_ids=False, follow_symlinks=True):
    if dir_fd is not None or _host_path(path):
        return _orig['access'](path, mode, dir_fd=dir_fd, effective_ids=effective_ids,
                               follow_symlinks=follow_symlinks)
    try:
        st = _p.stat(_os.fspath(path))
        if mode & _os.W_OK:
            _console_host_path(path, True)
    except OSError:
        return False
    return not (mode & _os.X_OK) or _stat.S_ISDIR(st.st_mode)


def _os_readlink(path, *, dir_fd=None):
    if dir_fd is not None or _host_path(path):
        return _orig['readlink'](path, dir_fd=dir_fd)
    _p.stat(_os.fspath(path))
    raise OSError(_errno.EINVAL, 'Invalid argument', path)


def _os_chmod(path, mode, *, dir_fd=None, follow_symlinks=True):
    if dir_fd is not None or _host_path(path):
        return _orig['chmod'](path, mode, dir_fd=dir_fd, follow_symlinks=follow_symlinks)
    _p.stat(_os.fspath(path))
    return _orig['chmod'](_console_host_path(path, True), mode)


def _os_utime(path, times=None, *, ns=None, dir_fd=None, follow_symlinks=True):
    kw = {} if ns is None else {'ns': ns}
    if dir_fd is not None or _host_path(path):
        return _orig['utime'](path, times, dir_fd=dir_fd, follow_symlinks=follow_symlinks, **kw)
    _p.stat(_os.fspath(path))
    return _orig['utime'](_console_host_path(path, True), times, **kw)


def _os_truncate(path, length):
    if _host_path(path):
        return _orig['truncate'](path, length)
    _p.stat(_os.fspath(path))
    return _orig['truncate'](_console_host_path(path, True), length)


def _os_link(src, dst, *, src_dir_fd=None, dst_dir_fd=None, follow_symlinks=True):
    if not _two_sides(src, dst, 'link', src_dir_fd, dst_dir_fd):
        return _orig['link'](src, dst, src_dir_fd=src_dir_fd, dst_dir_fd=dst_dir_fd,
                             follow_symlinks=follow_symlinks)
    _unsupported(dst)


def _os_symlink(src, dst, target_is_directory=False, *, dir_fd=None):
    # The link's text is not a path to resolve: the link itself decides.
    if dir_fd is not None or _host_path(dst):
        return _orig['symlink'](src, dst, target_is_directory, dir_fd=dir_fd)
    _unsupported(dst)


class _PortFunction:
    """A port function: like the built-in it replaces, it does not become a
    method when stored in a class."""

    def __init__(self, function, name, doc):
        self._function = function
        self.__name__ = self.__qualname__ = name
        self.__doc__ = doc
        self.__module__ = 'posix'

    def __call__(self, *args, **kwargs):
        return self._function(*args, **kwargs)

    def __repr__(self):
        return '<port function %s>' % self.__name__


def _host_only(name):
    # A call the console's files have no form of: refused for console paths.
    orig = _orig[name]

    def call(path, *args, **kwargs):
        if kwargs.get('dir_fd') is None and _console(path):
            _unsupported(path)
        return orig(path, *args, **kwargs)
    return call


_HOST_ONLY = tuple(n for n in ('chown', 'lchown', 'mkfifo', 'mknod', 'statvfs', 'pathconf', 'listxattr',
                               'getxattr', 'setxattr', 'removexattr') if hasattr(_os, n))
for _name in _HOST_ONLY:
    _orig[_name] = getattr(_os, _name)
    globals()['_os_' + _name] = _host_only(_name)

_wrapped = {_orig[_name]: _PortFunction(globals()['_os_' + _name], _name, _orig[_name].__doc__)
            for _name in _FILE_FUNCTIONS + _HOST_ONLY}


def _install_over(os):
    for _o, _f in _wrapped.items():
        setattr(os, _f.__name__, _f)
    # The wrappers take what the host's functions take (descriptors, dir_fd, ...),
    # except scandir of a descriptor: a console folder is walked by name.
    for _set in (os.supports_dir_fd, os.supports_fd, os.supports_effective_ids, os.supports_follow_symlinks):
        for _o, _f in _wrapped.items():
            if _o in _set and _f is not os.scandir:
                _set.add(_f)


class _OsLoader:
    """Loads os as its own loader does, then puts the functions over it;
    the module keeps its own loader."""

    def __init__(self, spec):
        self._spec = spec
        self._loader = spec.loader

    def create_module(self, spec):
        return self._loader.create_module(spec)

    def exec_module(self, module):
        self._spec.loader = module.__loader__ = self._loader
        self._loader.exec_module(module)
        _install_over(module)


class _OsFinder:
    """Stands first on sys.meta_path until os is imported."""

    @staticmethod
    def find_spec(name, path=None, target=None):
        if name != 'os':
            return None
        spec = None
        for finder in _sys.meta_path:
            find = getattr(finder, 'find_spec', None) if finder is not _OsFinder else None
            spec = find(name, path, target) if find is not None else None
            if spec is not None:
                break
        try:
            _sys.meta_path.remove(_OsFinder)
        except ValueError:
            pass
        if spec is not None and spec.loader is not None:
            spec.loader = _OsLoader(spec)
        return spec


if 'os' in _sys.modules:
    _install_over(_sys.modules['os'])
else:
    _sys.meta_path.insert(0, _OsFinder)

_open_function = open
open = _PortFunction(_open_function, 'open', _orig_open.__doc__)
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
_sys.stdout = _sys.__stdout__ = _stream(1, '<stdout>')
_sys.stderr = _sys.__stderr__ = _stream(2, '<stderr>')

# A thread starts in the console folder of the thread that starts it;
# threading keeps its own reference when it is already imported.
import _thread
_thread.start_new_thread = _thread.start_new = _cc.thread_starter(_thread.start_new_thread)
if 'threading' in _sys.modules:
    _sys.modules['threading']._start_new_thread = _thread.start_new_thread
