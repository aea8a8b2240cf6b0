# The import system's finders once the interpreter has started with the
# user's cache as sys.pycache_prefix: every module is kept there compiled,
# nothing is written beside a module. The modules of the interpreter's own
# library (every folder on sys.path now) are checked against their source's
# time stamp and size, as Python does; the game's against a hash of their
# text, so that a script changed within a second of its last compile never
# runs stale.
import sys
import _imp
from _frozen_importlib_external import _RAW_MAGIC_NUMBER, FileFinder, SourceFileLoader, _get_supported_file_loaders

_library = tuple(path for path in sys.path if path)
# The flags of a compiled file checked against its text's hash.
_CHECKED_HASH = (0b11).to_bytes(4, 'little')


class _GameLoader(SourceFileLoader):
    def _cache_bytecode(self, source_path, bytecode_path, data):
        # data is the magic number, the flags, the time stamp, the size and
        # the code: the flags and the hash take the place of the middle.
        source_hash = _imp.source_hash(_RAW_MAGIC_NUMBER, self.get_data(source_path))
        data = data[:4] + _CHECKED_HASH + source_hash + data[16:]
        return super()._cache_bytecode(source_path, bytecode_path, data)


_library_finder = FileFinder.path_hook(*_get_supported_file_loaders())
_game_finder = FileFinder.path_hook(*[(_GameLoader if loader is SourceFileLoader else loader, suffixes)
                                      for loader, suffixes in _get_supported_file_loaders()])


def _finder(path):
    if any(path == top or path.startswith(top + '/') for top in _library):
        return _library_finder(path)
    return _game_finder(path)


sys.path_hooks[:] = [_finder if getattr(hook, '__qualname__', '').startswith('FileFinder.path_hook') else hook
                     for hook in sys.path_hooks]
sys.path_importer_cache.clear()
