#!/usr/bin/python3
"""Checks that only the sandbox builds trust an extra CA or a sandbox runtime key, or talk to a
loopback backend.

    check_release_settings.py <CMakePresets.json> <QlSettings.cmake> <generated settings header>

- The default of QL_BACKEND_EXTRA_CA_FILE in the settings is empty, and the production backend
  address is an https address that is not a loopback one.
- No configure preset other than the sandbox ones sets a backend, CDN, extra CA, runtime update
  key or game manifest setting (a release, dev or any other build keeps the production values).
- The build this runs in (configured without the sandbox script) names no extra CA file, the
  production backend address and the production runtime update key in its generated settings.
"""
import json
import re
import sys

SANDBOX_PRESETS = {"sandbox"}
SANDBOX_SETTINGS = {"QL_OFFICIAL_BACKEND_URL", "QL_CDN_ORIGINS", "QL_BACKEND_EXTRA_CA_FILE",
                    "QL_GAME_MANIFEST", "QL_EXPECTED_MANIFEST_SHA1", "QL_RUNTIME_UPDATE_PUBKEY"}


def default_of(cmake_text, name):
    match = re.search(r'set\(%s\s+"([^"]*)"\s+CACHE' % name, cmake_text)
    if not match:
        raise AssertionError("no default for %s in QlSettings.cmake" % name)
    return match.group(1)


def header_value(header, name):
    match = re.search(r'%s\[\]\s*=\s*"([^"]*)";' % name, header)
    if not match:
        raise AssertionError("no %s in the generated settings" % name)
    return match.group(1)


def is_loopback(url):
    return re.match(r"https?://(127\.|localhost|\[::1\])", url) is not None


def main(presets_path, settings_path, header_path):
    failures = []
    with open(settings_path) as f:
        cmake_text = f.read()
    if default_of(cmake_text, "QL_BACKEND_EXTRA_CA_FILE") != "":
        failures.append("QL_BACKEND_EXTRA_CA_FILE has a default: every build would trust it")
    url = default_of(cmake_text, "QL_OFFICIAL_BACKEND_URL")
    if not url.startswith("https://") or is_loopback(url):
        failures.append("the default backend address is not a public https one: " + url)

    with open(presets_path) as f:
        presets = json.load(f)
    for preset in presets["configurePresets"]:
        if preset["name"] in SANDBOX_PRESETS:
            continue
        named = SANDBOX_SETTINGS & set(preset.get("cacheVariables", {}))
        if named:
            failures.append("preset %s sets %s" % (preset["name"], ", ".join(sorted(named))))

    with open(header_path) as f:
        header = f.read()
    if header_value(header, "kBackendExtraCaFile") != "":
        failures.append("this build trusts an extra CA: " + header_value(header, "kBackendExtraCaFile"))
    if header_value(header, "kOfficialBackendUrl") != url:
        failures.append("this build talks to " + header_value(header, "kOfficialBackendUrl"))
    runtime_key = default_of(cmake_text, "QL_RUNTIME_UPDATE_PUBKEY")
    if header_value(header, "kRuntimeUpdatePubkey") != runtime_key:
        failures.append("this build trusts runtime files signed by another key: " +
                        header_value(header, "kRuntimeUpdatePubkey"))

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
