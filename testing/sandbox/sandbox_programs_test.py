#!/usr/bin/python3
"""The sandbox's fake backend and CDN as programs: what they keep in their folder across a
restart (CA, accounts, issued sessions, the runtime signing key), the e-mailed codes they print,
the game manifest route, the signed runtime release and the chunk files, all over HTTPS with the
kept CA only.

    sandbox_programs_test.py --backend <ql-fake-backend> --cdn <ql-fake-cdn>
                             --make-game <ql-make-game-build> [unittest arguments]
"""
import argparse
import base64
import hashlib
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

BACKEND = CDN = MAKE_GAME = ""
CLOUD_PATH = "/Builds/Org/o-m4v7q2w9e5r1t8y3u6i0p4a7s2d9fk/Ferret/default"


def free_ports(count):
    sockets = [socket.socket() for _ in range(count)]
    for s in sockets:
        s.bind(("127.0.0.1", 0))
    ports = [s.getsockname()[1] for s in sockets]
    for s in sockets:
        s.close()
    return ports


class Program:
    """A fake started as the sandbox starts it; its output lines are read as they come."""

    def __init__(self, args):
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.lines = []

    def line(self, prefix):
        for line in self.lines:
            if line.startswith(prefix):
                return line[len(prefix):]
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise AssertionError("no %r line; stderr: %s" % (prefix, self.process.stderr.read()))
            self.lines.append(line.rstrip("\n"))
            if line.startswith(prefix):
                return line[len(prefix):].rstrip("\n")

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=20)
        self.process.stdout.close()
        self.process.stderr.close()


class SandboxPrograms(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="ql-sandbox-")
        self.state = self.folder.name
        self.port = free_ports(1)[0]
        self.manifest = os.path.join(self.state, "Quellmark_0.1.0.100.manifest")
        self.chunks = os.path.join(self.state, "chunks")
        subprocess.run([MAKE_GAME, "--manifest", self.manifest, "--chunks", self.chunks,
                        "--total-mib", "2", "--files", "3"], check=True, stdout=subprocess.DEVNULL)

    def tearDown(self):
        self.folder.cleanup()

    def backend(self):
        program = Program([BACKEND, "--state-dir", self.state, "--port", str(self.port),
                           "--game-manifest", self.manifest,
                           "--account", "player@sandbox.test:pw:Player"])
        self.assertEqual(program.line("url="), "https://127.0.0.1:%d" % self.port)
        self.assertEqual(program.line("ca="), os.path.join(self.state, "ca.pem"))
        return program

    def call(self, method, path, body=None, token=None):
        context = ssl.create_default_context(cafile=os.path.join(self.state, "ca.pem"))
        request = urllib.request.Request(
            "https://127.0.0.1:%d/launcher/v1%s" % (self.port, path), method=method,
            data=None if body is None else json.dumps(body).encode(),
            headers={"Content-Type": "application/json",
                     **({"Authorization": "Bearer " + token} if token else {})})
        try:
            with urllib.request.urlopen(request, context=context, timeout=10) as answer:
                data = answer.read()
                return answer.status, data
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def login(self, email, password):
        status, body = self.call("POST", "/auth/login", {"email": email, "password": password,
                                                         "deviceId": "d", "deviceName": "n"})
        return status, json.loads(body) if body else {}

    def test_a_restart_keeps_the_ca_the_accounts_and_the_sessions(self):
        first = self.backend()
        with open(os.path.join(self.state, "ca.pem")) as f:
            ca = f.read()
        status, seeded = self.login("player@sandbox.test", "pw")
        self.assertEqual(status, 200, seeded)
        consent = {"termsVersion": "2026-01", "privacyVersion": "2026-01", "ageConfirmed": True}
        status, _ = self.call("POST", "/auth/register",
                              {"email": "new@sandbox.test", "password": "pw2", "consent": consent})
        self.assertEqual(status, 201)
        # The "mailed" code is printed for the player (and the tests) to read.
        line = first.line("mail: verify code for new@sandbox.test: ")
        self.assertRegex(line, r"^\d{6}$")
        status, _ = self.call("POST", "/auth/email/verify",
                              {"email": "new@sandbox.test", "password": "pw2", "code": line})
        self.assertEqual(status, 200)
        first.stop()

        second = self.backend()
        with open(os.path.join(self.state, "ca.pem")) as f:
            self.assertEqual(f.read(), ca)
        status, _ = self.call("GET", "/me", token=seeded["accessToken"])
        self.assertEqual(status, 200)
        status, _ = self.call("POST", "/auth/refresh", {"refreshToken": seeded["refreshToken"]})
        self.assertEqual(status, 200)
        self.assertEqual(self.login("new@sandbox.test", "pw2")[0], 200)
        # The seeded account is not added twice, nor reset.
        self.assertEqual(self.login("player@sandbox.test", "pw")[0], 200)
        second.stop()

    def test_the_game_manifest_and_its_chunks_are_served_with_the_kept_ca(self):
        backend = self.backend()
        status, body = self.call("GET", "/game/Quellmark_0.1.0.100.manifest")
        self.assertEqual(status, 200)
        with open(self.manifest, "rb") as f:
            self.assertEqual(body, f.read())
        ports = free_ports(4)
        cdn = Program([CDN, "--state-dir", self.state, "--root", self.chunks,
                       "--ports", ",".join(map(str, ports))])
        self.assertEqual(cdn.line("origins="),
                         ";".join("https://127.0.0.1:%d" % p for p in ports))
        chunk = next(os.path.relpath(os.path.join(d, n), self.chunks)
                     for d, _, names in os.walk(self.chunks) for n in names)
        context = ssl.create_default_context(cafile=os.path.join(self.state, "ca.pem"))
        for port in ports:
            url = "https://127.0.0.1:%d%s/%s" % (port, CLOUD_PATH, chunk)
            with urllib.request.urlopen(url, context=context, timeout=10) as answer:
                with open(os.path.join(self.chunks, chunk), "rb") as f:
                    self.assertEqual(answer.read(), f.read())
        cdn.stop()
        backend.stop()

    def test_the_runtime_release_is_signed_with_the_kept_key(self):
        key = os.path.join(self.state, "runtime-key.pem")
        command = [BACKEND, "--state-dir", self.state, "--port", str(self.port),
                   "--runtime-key", key]
        first = Program(command)
        public = first.line("runtime_public_key=")
        first.stop()
        self.assertEqual(os.stat(key).st_mode & 0o777, 0o600)
        self.assertEqual(len(base64.b64decode(public, validate=True)), 32)

        second = Program(command)
        self.assertEqual(second.line("runtime_public_key="), public, "a restart keeps the key")
        status, body = self.call("GET", "/runtime/stable/windows-x86_64")
        self.assertEqual(status, 200)
        manifest = json.loads(body)
        self.assertEqual(manifest["targetChangelist"], 647472)
        entries = [("Velmora.dll", manifest)] + [(e["name"], e) for e in manifest["extraFiles"]]
        self.assertEqual([name for name, _ in entries], ["Velmora.dll", "winmm.dll"])
        context = ssl.create_default_context(cafile=os.path.join(self.state, "ca.pem"))
        for name, entry in entries:
            with urllib.request.urlopen(entry["url"], context=context, timeout=10) as answer:
                data = answer.read()
            self.assertEqual(len(data), entry["size"], name)
            self.assertEqual(hashlib.sha256(data).hexdigest(), entry["sha256"], name)
            signature = base64.b64decode(entry["signature"])
            self.assertTrue(self.verifies(public, data, signature), name)
            self.assertFalse(self.verifies(public, data + b"x", signature), name)
        second.stop()

    def test_the_coop_module_is_signed_into_the_runtime_release_and_turns_coop_on(self):
        # A module as the sandbox hands it over: any bytes, named as the launcher installs it.
        module = os.path.join(self.state, "libql_fake_transport_v3.so")
        with open(module, "wb") as f:
            f.write(b"\x7fELF fake co-op transport module\n")
        key = os.path.join(self.state, "runtime-key.pem")
        plain = Program([BACKEND, "--state-dir", self.state, "--port", str(self.port),
                         "--runtime-key", key, "--account", "player@sandbox.test:pw:Player"])
        public = plain.line("runtime_public_key=")
        status, seeded = self.login("player@sandbox.test", "pw")
        self.assertEqual(status, 200, seeded)
        status, body = self.call("GET", "/policy", token=seeded["accessToken"])
        self.assertEqual((status, json.loads(body)["coopHunts"]), (200, False))
        plain.stop()

        backend = Program([BACKEND, "--state-dir", self.state, "--port", str(self.port),
                           "--runtime-key", key, "--coop-module", module])
        self.assertEqual(backend.line("runtime_public_key="), public)
        token = self.login("player@sandbox.test", "pw")[1]["accessToken"]
        status, body = self.call("GET", "/policy", token=token)
        self.assertEqual((status, json.loads(body)["coopHunts"]), (200, True))
        status, body = self.call("GET", "/runtime/stable/windows-x86_64")
        self.assertEqual(status, 200)
        extras = {e["name"]: e for e in json.loads(body)["extraFiles"]}
        self.assertEqual(sorted(extras), ["libql_fake_transport_v3.so", "winmm.dll"])
        entry = extras["libql_fake_transport_v3.so"]
        context = ssl.create_default_context(cafile=os.path.join(self.state, "ca.pem"))
        with urllib.request.urlopen(entry["url"], context=context, timeout=10) as answer:
            data = answer.read()
        with open(module, "rb") as f:
            self.assertEqual(data, f.read())
        self.assertEqual(hashlib.sha256(data).hexdigest(), entry["sha256"])
        self.assertTrue(self.verifies(public, data, base64.b64decode(entry["signature"])))
        backend.stop()

    def verifies(self, public, data, signature):
        """Whether `signature` is an Ed25519 signature of `data` under the base64 `public`."""
        spki = bytes.fromhex("302a300506032b6570032100") + base64.b64decode(public)
        files = {"key.der": spki, "data": data, "signature": signature}
        for name, content in files.items():
            with open(os.path.join(self.state, name), "wb") as f:
                f.write(content)
        result = subprocess.run(
            ["openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-rawin",
             "-inkey", os.path.join(self.state, "key.der"), "-in", os.path.join(self.state, "data"),
             "-sigfile", os.path.join(self.state, "signature")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return result.returncode == 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--backend", required=True)
    parser.add_argument("--cdn", required=True)
    parser.add_argument("--make-game", required=True)
    known, rest = parser.parse_known_args()
    BACKEND, CDN, MAKE_GAME = known.backend, known.cdn, known.make_game
    unittest.main(argv=[sys.argv[0], *rest])
