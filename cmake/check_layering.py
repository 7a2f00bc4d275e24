#!/usr/bin/env python3
"""Layering check: every project header a source includes must belong to its own library
or to one it links (directly, or through the public dependencies of those). A library's
private headers are for that library (*_Impl.h) or the suite's libraries (detail/)
and the test suites alone; no installed header includes one. The libraries' links follow
the layering order: a library links only libraries whose folder comes before its own,
and a library under Platform/ only libraries under Platform/.

Input: the manifest that CMake writes (see qv_layering_check in QvHelpers.cmake):
  root <source dir>
  layer <folder>               a library folder, in layering order from the bottom up
  lib <name> <folder>          a library and the folder its sources live in
  exe <name>                   a test, benchmark, fuzz target or example
  src <target> <file>          a source compiled into the target
  pub|priv <target> <lib>      a declared link dependency
Prints every offending include with file and line; exit status 1 if there is one.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def link_order_failures(root, order, lib_dirs, pub, priv):
    """Links against the layering order: to a library whose folder is not before the
    linking one's, or from a Platform library to one outside Platform/."""
    failures = []
    rank = {}
    for lib, d in sorted(lib_dirs.items()):
        if d in order:
            rank[lib] = order.index(d)
        else:
            failures.append(f'{os.path.relpath(d, root)}: {lib} has no place in the layering order')

    def top(lib):
        return os.path.relpath(lib_dirs[lib], root).split(os.sep)[0]

    for lib in sorted(rank):
        for dep in sorted(set(pub.get(lib, []) + priv.get(lib, []))):
            if dep not in rank or dep == lib:
                continue
            if top(lib) == 'Platform' and top(dep) != 'Platform':
                failures.append(f'{lib} links {dep}: a Platform library links only Platform libraries')
            elif rank[dep] > rank[lib]:
                failures.append(f'{lib} links {dep}, which comes after it in the layering order')
    return failures


def main(manifest):
    root = None
    order = []
    lib_dirs = {}
    exes = set()
    sources = {}
    pub, priv = {}, {}
    with open(manifest) as f:
        for line in f:
            kind, *rest = line.rstrip('\n').split(' ', 2)
            if kind == 'root':
                root = rest[0]
            elif kind == 'layer':
                order.append(os.path.normpath(rest[0]))
            elif kind == 'lib':
                lib_dirs[rest[0]] = os.path.normpath(rest[1])
            elif kind == 'exe':
                exes.add(rest[0])
            elif kind == 'src':
                sources.setdefault(rest[0], []).append(os.path.normpath(rest[1]))
            elif kind in ('pub', 'priv'):
                (pub if kind == 'pub' else priv).setdefault(rest[0], []).append(rest[1])

    # a header belongs to the library compiling the .cpp beside it, else to the library
    # whose folder holds it (the deepest folder wins)
    by_cpp = {}
    for lib in lib_dirs:
        for s in sources.get(lib, []):
            by_cpp[os.path.splitext(s)[0]] = lib

    def owner(header):
        lib = by_cpp.get(os.path.splitext(header)[0])
        if lib:
            return lib
        best = None
        for name, d in lib_dirs.items():
            if header.startswith(d + os.sep) and (best is None or len(d) > len(lib_dirs[best])):
                best = name
        return best

    def public_closure(lib, seen):
        for d in pub.get(lib, []):
            if d not in seen:
                seen.add(d)
                public_closure(d, seen)
        return seen

    def allowed(target):
        ok = {target} if target in lib_dirs else set()
        for d in pub.get(target, []) + priv.get(target, []):
            ok.add(d)
            public_closure(d, ok)
        return ok

    def private(header):
        return header.endswith('_Impl.h') or os.sep + 'detail' + os.sep in header

    def own_private(header):
        # *_Impl.h: its library alone; detail/ folders: every library of the suite
        return header.endswith('_Impl.h')

    failures = link_order_failures(root, order, lib_dirs, pub, priv)
    checked = set()

    def check_file(path, target, ok, own_lib, white_box=False):
        key = (path, target)
        if key in checked:
            return
        checked.add(key)
        try:
            lines = open(path, encoding='utf-8', errors='replace').read().split('\n')
        except OSError:
            return
        for no, text in enumerate(lines, 1):
            m = INCLUDE.match(text)
            if not m:
                continue
            inc = m.group(1)
            if not inc.startswith(('Platform/', 'Components/', 'Packages/')):
                continue
            header = os.path.normpath(os.path.join(root, inc))
            rel = os.path.relpath(path, root)
            if not os.path.exists(header):
                failures.append(f'{rel}:{no}: "{inc}" does not exist')
                continue
            lib = owner(header)
            if lib is None:
                failures.append(f'{rel}:{no}: "{inc}" belongs to no library')
            elif lib not in ok:
                failures.append(f'{rel}:{no}: {target} includes "{inc}" of {lib}, which it does not link')
            elif private(header) and not white_box and (own_lib is None or (own_private(header) and lib != own_lib)):
                failures.append(f'{rel}:{no}: {target} includes "{inc}", private to ' + (lib if own_private(header) else 'the libraries'))
            elif private(header) and path.endswith('.h') and not private(path) and path.startswith(lib_dirs.get(lib, '//')):
                failures.append(f'{rel}:{no}: installed header includes the private "{inc}"')
            else:
                # a header of the target's own library is checked under the same rules
                if lib == own_lib:
                    check_file(header, target, ok, own_lib, white_box)

    for target, files in sorted(sources.items()):
        ok = allowed(target)
        own = target if target in lib_dirs else None
        for path in files:
            # the suites under tests/ may look at a library's private headers
            tests = os.path.relpath(path, root).startswith('tests' + os.sep)
            check_file(path, target, ok, own, tests)
    # headers of every library, including those without a .cpp
    for lib, d in sorted(lib_dirs.items()):
        for dirpath, _, names in os.walk(d):
            for n in sorted(names):
                if n.endswith('.h'):
                    path = os.path.join(dirpath, n)
                    if owner(path) == lib:
                        check_file(path, lib, allowed(lib), lib)

    for line in failures:
        print(line)
    if failures:
        print(f'{len(failures)} include edge(s) or link(s) against the layering')
        return 1
    print(f'layering: {len(checked)} files checked, every include edge follows a link dependency, '
          f'every link the layering order')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
