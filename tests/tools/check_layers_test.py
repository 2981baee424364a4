#!/usr/bin/python3
"""The layering check finds upward includes and cycles, and passes a tree without them."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import check_layers  # noqa: E402


def tree(files):
    root = tempfile.mkdtemp()
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
    return root


class CheckLayersTest(unittest.TestCase):
    CASES = [
        # (name, files, expected problem fragments)
        ("downward includes pass",
         {"core/a.hpp": '#include "platform/b.hpp"\n', "platform/b.hpp": "",
          "install/c.cpp": '#include "core/a.hpp"\n#include "backend/d.hpp"\n', "backend/d.hpp": "",
          "app/e.cpp": '#include "shell/f.hpp"\n#include "install/c.cpp"\n', "shell/f.hpp": ""},
         []),
        ("a subsystem including the composition root",
         {"auth/a.hpp": '#include "app/app.hpp"\n', "app/app.hpp": ""},
         ['auth/a.hpp:1: auth/ must not include "app/app.hpp"']),
        ("a subsystem including the shell",
         {"install/a.cpp": '\n#include "shell/shell.hpp"\n', "shell/shell.hpp": ""},
         ['install/a.cpp:2: install/ must not include "shell/shell.hpp"']),
        ("core including a subsystem",
         {"core/a.hpp": '#include "install/b.hpp"\n', "install/b.hpp": ""},
         ['core/a.hpp:1: core/ must not include "install/b.hpp"']),
        ("two subsystems including each other",
         {"servers/a.hpp": '#include "backend/b.hpp"\n', "backend/b.hpp": '#include "servers/a.hpp"\n'},
         ["folders include each other: backend -> servers -> backend"]),
        ("a folder outside the layering",
         {"gadgets/a.hpp": '#include "core/b.hpp"\n', "core/b.hpp": ""},
         ["gadgets/a.hpp: folder gadgets/ has no place in the layering"]),
        ("operating-system headers outside the platform layer",
         {"install/a.cpp": '#include <unistd.h>\n#include <vector>\n#include <sys/stat.h>\n',
          "launch/logs/b.cpp": '#include <cerrno>\n#  include <fcntl.h>\n',
          "core/c.hpp": '#include <pthread.h>\n'},
         ["core/c.hpp:1: <pthread.h> belongs in platform/",
          "install/a.cpp:1: <unistd.h> belongs in platform/",
          "install/a.cpp:3: <sys/stat.h> belongs in platform/",
          "launch/logs/b.cpp:2: <fcntl.h> belongs in platform/"]),
        ("operating-system headers in the platform layer and the GTK shell pass",
         {"platform/posix/a.cpp": '#include <unistd.h>\n#include <sys/stat.h>\n',
          "platform/windows/b.cpp": '#include <windows.h>\n',
          "shell/gtk/c.cpp": '#include <sys/socket.h>\n'},
         []),
        ("platform implementations outside platform and the composition root",
         {"install/a.cpp": '#include "platform/posix/no_follow.hpp"\n',
          "shell/b.cpp": '#include "platform/file.hpp"\n#include "platform/linux/vault.hpp"\n',
          "platform/posix/no_follow.hpp": "", "platform/linux/vault.hpp": "",
          "platform/file.hpp": ""},
         ['install/a.cpp:1: "platform/posix/no_follow.hpp" is an implementation: include the '
          "portable interface of platform/",
          'shell/b.cpp:2: "platform/linux/vault.hpp" is an implementation: include the portable '
          "interface of platform/"]),
        ("platform implementations inside platform and the composition root pass",
         {"platform/file.cpp": '#include "platform/posix/native_handle.hpp"\n',
          "platform/posix/native_handle.hpp": "",
          "app/factory.cpp": '#include "platform/linux/vault.hpp"\n',
          "platform/linux/vault.hpp": ""},
         []),
        ("co-op and the accounts never include the game launch",
         {"coop/a.cpp": '#include "launch/b.hpp"\n', "auth/c.hpp": '#include "launch/b.hpp"\n',
          "launch/b.hpp": '#include "logs/d.hpp"\n', "logs/d.hpp": ""},
         ['auth/c.hpp:1: auth/ must not include "launch/b.hpp"',
          'coop/a.cpp:1: coop/ must not include "launch/b.hpp"']),
        ("logs below the subsystems",
         {"logs/a.hpp": '#include "launch/b.hpp"\n', "launch/b.hpp": ""},
         ['logs/a.hpp:1: logs/ must not include "launch/b.hpp"']),
        ("generated and library headers are not the project's",
         {"core/a.hpp": '#include "install/generated.hpp"\n#include <app/x.hpp>\n'},
         []),
    ]

    def test_cases(self):
        for name, files, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(check_layers.check(tree(files)), expected)


if __name__ == "__main__":
    unittest.main()
