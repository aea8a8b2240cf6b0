# The import system's finders once the interpreter has started with the
# user's cache as sys.pycache_prefix: every module is kept there compiled,
# nothing is written beside a module. The modules of the interpreter's own
# library (every folder on sys.path now) are checked against their source's
# time stamp and size, as Python does; the game's against a hash of the text
# they were compiled from, so that a script changed within a second of its
# last compile, or while it compiled, never runs stale.
#
# A file of the cache is the interpreter's compiled file with a checksum
# after it: the engine's _sealed(compiled) gives a file's bytes, and
# _unsealed(data) the compiled file they hold, or ValueError when they fail
# their check. A compiled file that does not load (a byte changed, cut
# short, emptied, overwritten) is named in the log by _unloadable(path,
# reason), and the module is compiled again from its source and its file
# replaced.
import sys
import _imp
from _frozen_importlib_external import (
    _RAW_MAGIC_NUMBER, FileFinder, SourceFileLoader, _classify_pyc, _code_to_hash_pyc, _code_to_timestamp_pyc,
    _compile_bytecode, _get_supported_file_loaders, _validate_hash_pyc, _validate_timestamp_pyc, cache_from_source)

_library = tuple(path for path in sys.path if path)


class _LibraryLoader(SourceFileLoader):
    def get_code(self, fullname):
        source_path = self.get_filename(fullname)
        try:
            st = self.path_stats(source_path)
        except OSError:
            return self.source_to_code(self.get_data(source_path), source_path)
        bytecode_path = cache_from_source(source_path)
        source = None
        try:
            data = self.get_data(bytecode_path)
        except OSError:
            data = None
        if data is not None:
            try:
                data = _unsealed(data)
            except ValueError as error:
                _unloadable(bytecode_path, str(error))
                data = None
        if data is not None:
            details = {'name': fullname, 'path': bytecode_path}
            try:
                hash_based = _classify_pyc(data, fullname, details) & 0b1
            except (ImportError, EOFError) as error:
                _unloadable(bytecode_path, '%s: %s' % (type(error).__name__, error))
            else:
                try:
                    if hash_based:
                        source = self.get_data(source_path)
                        _validate_hash_pyc(data, _imp.source_hash(_RAW_MAGIC_NUMBER, source), fullname, details)
                    else:
                        _validate_timestamp_pyc(data, int(st['mtime']), st['size'], fullname, details)
                except ImportError:
                    pass  # stale: the source changed since
                else:
                    try:
                        return _compile_bytecode(memoryview(data)[16:], fullname, bytecode_path, source_path)
                    except Exception as error:
                        _unloadable(bytecode_path, '%s: %s' % (type(error).__name__, error))
        if source is None:
            source = self.get_data(source_path)
        code = self.source_to_code(source, source_path)
        if not sys.dont_write_bytecode:
            self._cache_bytecode(source_path, bytecode_path, _sealed(self._compiled(code, source, st)))
        return code

    def _compiled(self, code, source, st):
        return _code_to_timestamp_pyc(code, int(st['mtime']), len(source))


class _GameLoader(_LibraryLoader):
    def _compiled(self, code, source, st):
        return _code_to_hash_pyc(code, _imp.source_hash(_RAW_MAGIC_NUMBER, source), True)


def _hook(source_loader):
    return FileFinder.path_hook(*[(source_loader if loader is SourceFileLoader else loader, suffixes)
                                  for loader, suffixes in _get_supported_file_loaders()])


_library_finder = _hook(_LibraryLoader)
_game_finder = _hook(_GameLoader)


def _finder(path):
    if any(path == top or path.startswith(top + '/') for top in _library):
        return _library_finder(path)
    return _game_finder(path)


sys.path_hooks[:] = [_finder if getattr(hook, '__qualname__', '').startswith('FileFinder.path_hook') else hook
                     for hook in sys.path_hooks]
sys.path_importer_cache.clear()
