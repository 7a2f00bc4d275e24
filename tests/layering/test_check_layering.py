#!/usr/bin/env python3
"""The layering check on small fixture trees: it passes a sound graph and fails each kind
of upward link with the offending edge named."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), '..', '..', 'cmake', 'check_layering.py')

# Bottom-up order of the fixture's library folders.
ORDER = ['Platform/rtl', 'Platform/net', 'Components/common', 'Components/net', 'Packages/mail',
         'Components/mailui']
LIBS = {'rtl': 'Platform/rtl', 'net': 'Platform/net', 'common': 'Components/common',
        'cnet': 'Components/net', 'mail': 'Packages/mail', 'mailui': 'Components/mailui'}
SOUND = [('net', 'rtl'), ('common', 'rtl'), ('cnet', 'net'), ('cnet', 'common'), ('mail', 'cnet'),
         ('mailui', 'mail'), ('mailui', 'common')]


def run(links, order=ORDER, sources=()):
    with tempfile.TemporaryDirectory() as root:
        lines = [f'root {root}']
        lines += [f'layer {root}/{d}' for d in order]
        for lib, d in LIBS.items():
            os.makedirs(os.path.join(root, d), exist_ok=True)
            lines.append(f'lib {lib} {root}/{d}')
        for lib, dep in links:
            lines.append(f'priv {lib} {dep}')
        for lib, path, text in sources:
            with open(os.path.join(root, path), 'w') as f:
                f.write(text)
            lines.append(f'src {lib} {root}/{path}')
        manifest = os.path.join(root, 'manifest.txt')
        with open(manifest, 'w') as f:
            f.write('\n'.join(lines) + '\n')
        r = subprocess.run([sys.executable, CHECK, manifest], capture_output=True, text=True)
        return r.returncode, r.stdout


class LayeringCheck(unittest.TestCase):
    def test_sound_graph_passes(self):
        code, out = run(SOUND, sources=[
            ('net', 'Platform/net/Sock.h', '#pragma once\n'),
            ('net', 'Platform/net/Sock.cpp', '#include "Platform/net/Sock.h"\n'),
            ('cnet', 'Components/net/Client.cpp', '#include "Platform/net/Sock.h"\n')])
        self.assertEqual(code, 0, out)

    def test_upward_links_fail_with_the_edge_named(self):
        cases = [
            ('Platform library on a Components one', ('net', 'common'),
             'net links common: a Platform library links only Platform libraries'),
            ('Platform library on an outside package', ('rtl', 'mail'),
             'rtl links mail: a Platform library links only Platform libraries'),
            ('Components library on a later one', ('common', 'cnet'),
             'common links cnet, which comes after it in the layering order'),
            ('outside package on a later Components library', ('mail', 'mailui'),
             'mail links mailui, which comes after it in the layering order'),
            ('Platform library on a later Platform one', ('rtl', 'net'),
             'rtl links net, which comes after it in the layering order'),
        ]
        for name, edge, message in cases:
            with self.subTest(name):
                code, out = run(SOUND + [edge])
                self.assertEqual(code, 1, out)
                self.assertIn(message, out)
                self.assertEqual(out.count('\n'), 2, out)  # the one edge and the summary

    def test_library_outside_the_order_fails(self):
        code, out = run(SOUND, order=[d for d in ORDER if d != 'Packages/mail'])
        self.assertEqual(code, 1, out)
        self.assertIn('Packages/mail: mail has no place in the layering order', out)

    def test_include_without_link_still_fails(self):
        code, out = run(SOUND, sources=[
            ('net', 'Platform/net/Sock.h', '#pragma once\n'),
            ('common', 'Components/common/Util.cpp', '#include "Platform/net/Sock.h"\n')])
        self.assertEqual(code, 1, out)
        self.assertIn('common includes "Platform/net/Sock.h" of net, which it does not link', out)


if __name__ == '__main__':
    unittest.main()
