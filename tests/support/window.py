"""The real ilvara-control window for whole-program runs: the binary, the environment it runs in
(private data directories, a recording default browser) and the window started by WebKitWebDriver.

    with AppWindow(host_env(tmp), log_dir=tmp) as w:
        w.s.execute("return document.title")
"""

import os

from binaries import built
from webdriver import Driver

ENTRY_URL = "ilvara://localhost/index.html"


def host_binary():
    return built("ILVARA_CONTROL", "build/src/lib/ilvara-control")


def profile_env(tmpdir, base=None):
    """`base` (default: this process's environment) with XDG data, cache and config directories under
    tmpdir and no accessibility bus; WebKit's sandbox off when running as root."""
    env = dict(os.environ if base is None else base)
    env.update({
        "XDG_DATA_HOME": os.path.join(tmpdir, "data"),
        "XDG_CACHE_HOME": os.path.join(tmpdir, "cache"),
        "XDG_CONFIG_HOME": os.path.join(tmpdir, "config"),
        "NO_AT_BRIDGE": "1",
    })
    if os.geteuid() == 0:
        # Containers running as root cannot set up WebKit's sandbox namespaces.
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    return env


def host_env(tmpdir, base=None):
    """Environment for WebKitWebDriver and the window it starts: a private profile (profile_env),
    software rendering (the tests run under Xvfb) and a default browser that only records."""
    env = profile_env(tmpdir, base)
    env["ILVARA_SOFTWARE_RENDERING"] = "1"
    install_recording_browser(tmpdir)
    return env


def install_recording_browser(tmpdir):
    """Makes a script that records the addresses it is given the user's default web browser
    (for http and https) within tmpdir's XDG directories; opened_urls() reads them."""
    apps = os.path.join(tmpdir, "data", "applications")
    config = os.path.join(tmpdir, "config")
    os.makedirs(apps, exist_ok=True)
    os.makedirs(config, exist_ok=True)
    script = os.path.join(tmpdir, "record-url")
    with open(script, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % os.path.join(tmpdir, "opened-urls"))
    os.chmod(script, 0o755)
    with open(os.path.join(apps, "ilvara-e2e-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recording browser\nExec=%s %%u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n" % script)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=ilvara-e2e-browser.desktop\n"
                "x-scheme-handler/https=ilvara-e2e-browser.desktop\n")


def opened_urls(tmpdir):
    """What the recording browser of tmpdir was asked to open, in order."""
    try:
        with open(os.path.join(tmpdir, "opened-urls")) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


class AppWindow:
    """ilvara-control started by a WebKitWebDriver of its own (log in log_dir/webdriver.log) in `env`,
    with --automation and `args`; ready once its page has loaded. .s is the WebDriver session.
    Starting another window on the same profile directories is a restart of the program."""

    def __init__(self, env, log_dir, args=(), ready_timeout=30):
        self.driver = Driver(env=env, log_path=os.path.join(log_dir, "webdriver.log"))
        try:
            self.s = self.driver.session(host_binary(), args=["--automation", *args])
            self.s.wait_for("return document.readyState === 'complete'", timeout=ready_timeout)
        except Exception:
            self.driver.close()
            raise

    def close(self):
        """Ends the session and the driver (the program with them); once only."""
        if self.driver is not None:
            self.s.delete()
            self.driver.close()
            self.driver = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
