#!/usr/bin/python3
"""Runs the README's examples word for word against the integration peers.

    readme_examples.py README BUILD_DIR

Every fenced block that the README marks with "<!-- example: NAME -->" is
run, in the README's order, in one bash process (set -euo pipefail) with a
fresh HOME, from a folder where "build" is BUILD_DIR. The only lines changed
are the "export" lines that set a site's own values (the variables of
SITE_VALUES below): they get the values of the peers that the CTest fixture
started (OMBRIX_TEST_ENV_DIR). Each block's output must show what the block
is for (EXPECT below); a block that fails stops the run. The setup program's
block runs as a user who is not root, as the README's reader would run it:
run as root, this script runs that block alone as the user nobody (setpriv),
with a home folder of that user's own.
Exit code 77 (skip) when the environment forbids a peer.
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

# What each block's output must hold (regular expressions, formatted with the
# site values).
EXPECT = {
    "setup": [r"Ombrix ODBC Driver for MySQL=installed", r"\[OMBRIX_MYSQL\]", r"Port=3306",
              # the driver manager reads the data source through the variables
              r"Port=3306\s+\[OMBRIX_MYSQL\]\s+Driver=Ombrix ODBC Driver for MySQL"],
    "settings": [],
    "register": [],
    "dsn": [r"MariaDB", r"{MYSQL_DATABASE}"],
    "connstr": [r"MariaDB", r"{MYSQL_DATABASE}"],
    "iodbc": [r"MariaDB", r"{MYSQL_DATABASE}"],
    "pyodbc": [r"MariaDB", r"'{MYSQL_DATABASE}'"],
    "tls": [r"Ssl_version.*TLSv1\.[0-3]"],
    "ssh": [r"through ssh", r"{MYSQL_USER}@", r"\.key\b"],
    "tunnel": [r"through the tunnel"],
    "proxy": [r"through the proxy"],
}


# Blocks whose transport must show at its peer: the lines of the peer's log
# that match grow while the block runs (file, pattern; formatted with the
# peers' env values).
EVIDENCE = {
    "tunnel": ("{OMBRIX_TUNNEL_LOG}", "^c "),
    "proxy": ("{OMBRIX_PROXIES_DIR}/tinyproxy-auth.log", "CONNECT"),
}


def env_file(folder, name):
    values = {}
    path = os.path.join(folder, name + ".env")
    if not os.path.exists(path):
        return values
    out = subprocess.run(["bash", "-c", 'set -a; source "$1"; env -0', "-", path],
                         capture_output=True, check=True).stdout
    for item in out.split(b"\0"):
        key, _, value = item.decode().partition("=")
        if key.startswith("OMBRIX_"):
            values[key] = value
    return values


def site_values(folder):
    peers = {}
    for name in ("mariadb", "proxies", "sshd", "tunnel"):
        peers.update(env_file(folder, name))
    for key in ("OMBRIX_MYSQL_UNAVAILABLE", "OMBRIX_PROXIES_UNAVAILABLE", "OMBRIX_SSHD_UNAVAILABLE",
                "OMBRIX_TUNNEL_UNAVAILABLE"):
        if peers.get(key):
            print("skip: " + peers[key])
            sys.exit(77)
    p = peers.get
    return peers, {
        "MYSQL_HOST": p("OMBRIX_MYSQL_HOST"), "MYSQL_PORT": p("OMBRIX_MYSQL_PORT"),
        "MYSQL_DATABASE": p("OMBRIX_MYSQL_DATABASE"), "MYSQL_USER": p("OMBRIX_MYSQL_USER"),
        "MYSQL_PASSWORD": p("OMBRIX_MYSQL_PASSWORD"), "MYSQL_CA": p("OMBRIX_MYSQL_SSL_CA"),
        "SSH_HOST": p("OMBRIX_SSHD_HOST"), "SSH_PORT": p("OMBRIX_SSHD_PORT"),
        "SSH_USER": p("OMBRIX_SSHD_USER"), "SSH_KEY": p("OMBRIX_SSHD_CLIENT_KEY"),
        "TUNNEL_URL": "http://127.0.0.1:%s/tunnel.php" % p("OMBRIX_TUNNEL_HTTP_PORT"),
        "PROXY_HOST": p("OMBRIX_TINYPROXY_HOST"), "PROXY_PORT": p("OMBRIX_TINYPROXY_AUTH_PORT"),
        "PROXY_USER": p("OMBRIX_TINYPROXY_USER"), "PROXY_PASSWORD": p("OMBRIX_TINYPROXY_PASSWORD"),
    }


def blocks(readme):
    """(name, lines) of every marked block, in order."""
    found = []
    lines = open(readme, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        m = re.fullmatch(r"<!-- example: ([a-z]+) -->", lines[i].strip())
        i += 1
        if not m:
            continue
        if i >= len(lines) or lines[i].strip() != "```sh":
            sys.exit("README: the example %s is not followed by a ```sh block" % m.group(1))
        body = []
        i += 1
        while i < len(lines) and lines[i].strip() != "```":
            body.append(lines[i])
            i += 1
        found.append((m.group(1), body))
    return found


def localise(name, body, values):
    """The block with each site value's export line set to the peers' value."""
    out = []
    for line in body:
        words = shlex.split(line) if line.startswith("export ") else []
        names = [w.partition("=")[0] for w in words[1:]]
        if names and all(n in values for n in names):
            line = "export " + " ".join("%s=%s" % (n, shlex.quote(values[n])) for n in names)
        elif any(n in values for n in names):
            sys.exit("README: the example %s mixes site values with others: %s" % (name, line))
        out.append(line)
    return out


def run_as_nobody(work, body, env):
    """(exit code, output) of a block run alone by the user nobody, from the
    work folder, with a home folder of its own."""
    home = os.path.join(work, "nobody-home")
    os.mkdir(home)
    os.chown(home, 65534, 65534)
    own = dict(env, HOME=home, USER="nobody", LOGNAME="nobody")
    proc = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "bash", "-c",
                           "\n".join(["set -euo pipefail", "printf '\\n=== as %s\\n' \"$(id -un)\""] + body)],
                          cwd=work, env=own, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=120)
    print(proc.stdout + proc.stderr)
    return proc.returncode, proc.stdout + proc.stderr


def main():
    readme, build = sys.argv[1], os.path.abspath(sys.argv[2])
    peers, values = site_values(os.environ["OMBRIX_TEST_ENV_DIR"])
    found = blocks(readme)
    names = [n for n, _ in found]
    if sorted(names) != sorted(EXPECT):
        sys.exit("README: examples %s, expected %s" % (names, sorted(EXPECT)))
    with tempfile.TemporaryDirectory(prefix="ombrix-readme.") as work:
        os.chmod(work, 0o755)
        home = os.path.join(work, "home")
        os.mkdir(home)
        os.symlink(build, os.path.join(work, "build"))
        env = {k: v for k, v in os.environ.items() if not k.startswith(("ODBC", "SYSODBC"))}
        script = ["set -euo pipefail"]
        run = []
        alone = {}
        for name, body in found:
            run.append(name)
            if name == "setup" and os.getuid() == 0:
                alone[name] = run_as_nobody(work, body, env)
                continue
            count = []
            if name in EVIDENCE:
                log, pattern = EVIDENCE[name]
                count = ["printf '@peer %%s\\n' \"$(grep -c %s %s || true)\"" %
                         (shlex.quote(pattern), shlex.quote(log.format(**peers)))]
            script += ["printf '\\n=== %s\\n'" % name] + count + localise(name, body, values) + count
        env["HOME"] = home
        proc = subprocess.run(["bash", "-c", "\n".join(script)], cwd=work, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        output = proc.stdout + proc.stderr
        print(output)
        sections = dict(re.findall(r"^=== ([a-z]+)\n(.*?)(?=^=== |\Z)", proc.stdout, re.S | re.M))
        failed = []
        if proc.returncode != 0:
            failed.append("the run stopped with exit code %d in the example %s" %
                          (proc.returncode, (list(sections) or ["?"])[-1]))
        for name, (code, text) in alone.items():
            sections[name] = text
            if code != 0:
                failed.append("the example %s stopped with exit code %d" % (name, code))
        for name in run:
            for want in EXPECT[name]:
                pattern = want.format(**{k: re.escape(v) for k, v in values.items()})
                if not re.search(pattern, sections.get(name, "")):
                    failed.append("the example %s does not show /%s/" % (name, pattern))
        for name in run:
            if name in EVIDENCE:
                seen = [int(n) for n in re.findall(r"^@peer (\d+)$", sections.get(name, ""), re.M)]
                if len(seen) != 2 or seen[1] <= seen[0]:
                    failed.append("the example %s did not go through its peer (%s: %s)" %
                                  (name, EVIDENCE[name][0].format(**peers), seen))
        for f in failed:
            print("FAIL: " + f)
        if failed:
            sys.exit(1)
        print("ok: %d README examples ran (%s)" % (len(run), ", ".join(run)))


if __name__ == "__main__":
    main()
