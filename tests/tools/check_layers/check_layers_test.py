#!/usr/bin/env python3
"""tools/check_layers.py on small trees written to a temporary folder: a clean
tree passes, and each kind of wrong include (or a bare std::thread) makes it
fail with the offending line and the rule."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'tools', 'check_layers.py')

TREE = {
    'platform/threads/CMakeLists.txt': 'halyard_library(platform_threads SOURCES thread.cpp thread.h)\n',
    'platform/threads/thread.h': '#pragma once\n',
    'platform/threads/thread.cpp': '#include "platform/threads/thread.h"\n',
    'common/base/CMakeLists.txt': 'halyard_library(base SOURCES base.cpp base.h\n'
                                  '  PUBLIC_LIBS halyard_platform_threads)\n',
    'common/base/base.h': '#pragma once\n#include "platform/threads/thread.h"\n',
    'common/base/base.cpp': '#include "common/base/base.h"\n',
    'common/hidden/CMakeLists.txt': 'halyard_library(hidden SOURCES hidden.cpp hidden.h LIBS halyard_base)\n',
    'common/hidden/hidden.h': '#pragma once\n',
    'common/hidden/hidden.cpp': '#include "common/hidden/hidden.h"\n#include "common/base/base.h"\n',
    'protocols/user/CMakeLists.txt': '# uses base, and through its header the thread module\n'
                                     'halyard_library(user SOURCES user.cpp user.h LIBS halyard_base)\n',
    'protocols/user/user.h': '#pragma once\n',
    'protocols/user/user.cpp': '#include "protocols/user/user.h"\n#include "common/base/base.h"\n'
                               '#include "platform/threads/thread.h"\n#include <thread>\n',
    'tests/common/base/CMakeLists.txt': 'halyard_test(base_test SOURCES base_test.cpp helper.h '
                                        'LIBS halyard_base halyard_user)\n',
    'tests/common/base/helper.h': '#pragma once\n',
    'tests/common/base/base_test.cpp': '#include "common/base/base.h"\n#include "tests/common/base/helper.h"\n'
                                       '#include "protocols/user/user.h"\n',
}


def run(root):
    result = subprocess.run([sys.executable, SCRIPT, '--root', root], capture_output=True, text=True)
    return result.returncode, result.stdout


class CheckLayersTest(unittest.TestCase):
    def tree(self, changes):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        files = dict(TREE)
        files.update(changes)
        for path, text in files.items():
            os.makedirs(os.path.join(folder.name, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(folder.name, path), 'w') as handle:
                handle.write(text)
        return folder.name

    def test_clean_tree_passes(self):
        code, out = run(self.tree({}))
        self.assertEqual(code, 0, out)

    def test_test_target_must_name_what_it_includes(self):
        # base_test includes the user module's header but names only halyard_base
        code, out = run(self.tree({'tests/common/base/CMakeLists.txt':
                                   'halyard_test(base_test SOURCES base_test.cpp helper.h LIBS halyard_base)\n'}))
        self.assertEqual(code, 1)
        self.assertIn('tests/common/base/base_test.cpp:3: #include "protocols/user/user.h"', out)
        code, out = run(self.tree({}))
        self.assertEqual(code, 0, out)

    def test_wrong_includes_fail_with_their_rule(self):
        cases = [
            ('module not named', 'protocols/user/user.cpp', '#include "common/hidden/hidden.h"\n',
             'does not depend on halyard_hidden'),
            ('against the layers', 'platform/threads/thread.cpp', '#include "common/base/base.h"\n',
             'includes point down the layers'),
            ('product includes test code', 'common/base/base.cpp', '#include "tests/common/base/helper.h"\n',
             'product code never includes test code'),
            ('header that is not there', 'common/base/base.cpp', '#include "common/base/moved.h"\n',
             'name an existing header'),
            ('bare thread', 'common/hidden/hidden.cpp', 'void f() { std::thread([] {}).detach(); }\n',
             'threads start through platform_thread_start'),
        ]
        for name, path, text, rule in cases:
            with self.subTest(name):
                code, out = run(self.tree({path: TREE.get(path, '') + text}))
                self.assertEqual(code, 1, out)
                self.assertIn(path + ':', out)
                self.assertIn(rule, out)

    def test_only_public_dependencies_pass_through(self):
        # user links base, whose PRIVATE hidden dependency stays out of reach
        code, out = run(self.tree({
            'common/base/CMakeLists.txt': 'halyard_library(base SOURCES base.cpp base.h\n'
                                          '  PUBLIC_LIBS halyard_platform_threads LIBS halyard_hidden)\n',
            'common/hidden/CMakeLists.txt': 'halyard_library(hidden SOURCES hidden.cpp hidden.h)\n',
            'common/hidden/hidden.cpp': '#include "common/hidden/hidden.h"\n',
            'protocols/user/user.cpp': '#include "common/base/base.h"\n#include "common/hidden/hidden.h"\n'}))
        self.assertEqual(code, 1, out)
        self.assertIn('protocols/user/user.cpp:2: #include "common/hidden/hidden.h"', out)

    def test_repository_passes(self):
        code, out = run(os.path.join(os.path.dirname(SCRIPT), '..'))
        self.assertEqual(code, 0, out)


if __name__ == '__main__':
    unittest.main()
