#!/usr/bin/env python3
"""A read-only view of a folder through FUSE in which every request (lookup, status, open, read,
listing) waits DELAY milliseconds first, as on a network share where each one is a round trip.
Requests are served on threads of their own, so that requests in flight at once wait together.

    scan-share.py SOURCE MOUNTPOINT DELAY_MS

Runs in the foreground until the mount point is unmounted (fusermount -u MOUNTPOINT).
Needs python3-fusepy."""
import errno
import os
import sys
import time

try:
    from fusepy import FUSE, FuseOSError, Operations  # the module's name in Debian's package
except ImportError:
    from fuse import FUSE, FuseOSError, Operations


class DelayedView(Operations):
    def __init__(self, root, delay):
        self.root = root
        self.delay = delay

    def _path(self, path):
        time.sleep(self.delay)
        return os.path.join(self.root, path.lstrip("/"))

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self._path(path))
        except OSError as e:
            raise FuseOSError(e.errno)
        keys = ("st_mode", "st_size", "st_mtime", "st_atime", "st_ctime", "st_nlink", "st_uid",
                "st_gid")
        return {k: getattr(st, k) for k in keys}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def readlink(self, path):
        return os.readlink(self._path(path))

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        return os.open(self._path(path), os.O_RDONLY)

    def read(self, path, size, offset, fh):
        time.sleep(self.delay)
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)


if __name__ == "__main__":
    source, mountpoint, delay_ms = sys.argv[1], sys.argv[2], float(sys.argv[3])
    FUSE(DelayedView(source, delay_ms / 1000.0), mountpoint, foreground=True, ro=True,
         nothreads=False)
