#!/usr/bin/python3
"""Makes a SoftHSM2 token that the plug-in takes for a vendor's USB token.

Command line (runs with /usr/bin/python3; needs softhsm2, opensc, openssl):

    tools/soft_token/soft_token.py FOLDER [--pin PIN] [--label LABEL]
                                          [--name RSCsp11_3003.so] [--name KeltaCSP.so]

FOLDER is created if missing and must not hold an earlier token. Into it go:

    softhsm2.conf        the SoftHSM2 configuration (token store FOLDER/tokens)
    lib/NAME             /usr/lib/softhsm/libsofthsm2.so under each vendor NAME
                         (default: RSCsp11_3003.so only)
    sign.crt, sign.der   the signing certificate (no extended key usage), key id 01
    auth.crt, auth.der   the authentication certificate (extended key usage
                         clientAuth first, then emailProtection), key id 02
    sign.key, auth.key   their RSA 2048 private keys (PEM), also on the token
    env.sh               the lines printed on stdout (below)

The token (label LABEL, default "RZ Soft Token"; user PIN PIN, default "Abc12345", any
characters, 4 to 255 of them as SoftHSM2 demands; security officer PIN "SoPin9876")
holds the authentication certificate first, then the signing certificate, each with
its private key under the same CKA_ID.

stdout, ready for `eval "$(soft_token.py FOLDER)"` (values quoted for the shell where
they need it):

    export SOFTHSM2_CONF='FOLDER/softhsm2.conf'
    export LD_LIBRARY_PATH='FOLDER/lib'${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
    export RZ_TOKEN_PIN='PIN'
    export RZ_TOKEN_SERIAL='0123456789abcdef'    (16 characters, as getLocation gives)

Both SOFTHSM2_CONF and LD_LIBRARY_PATH must reach the browser process: the plug-in
loads the vendor name by bare file name through the dynamic loader. Exit status 0
on success, 1 with a message on stderr otherwise.

From Python: `import soft_token; token = soft_token.make_token(folder, pin=...)`
gives a SoftToken with .folder, .pin, .label, .serial, .library_dir, .conf,
.certificate(kind) (path of the PEM, kind "sign" or "auth") and .environment()
(a dict with SOFTHSM2_CONF and LD_LIBRARY_PATH to add to a child's environment, e.g.
tests/browser/e2e.py's start_host(..., env=token.environment()), which otherwise
starts the browser without LD_LIBRARY_PATH).
"""

import argparse
import os
import shlex
import subprocess
import sys

SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so"
VENDOR_NAMES = ("RSCsp11_3003.so", "KeltaCSP.so")
DEFAULT_PIN = "Abc12345"
DEFAULT_LABEL = "RZ Soft Token"
SO_PIN = "SoPin9876"
COMMAND_TIMEOUT = 60

# name, CKA_ID, subject, extension: written onto the token in this order.
KEYS = (
    ("auth", "02", "/CN=Soft Token Authentication",
     "extendedKeyUsage=clientAuth,emailProtection"),
    ("sign", "01", "/CN=Soft Token Signing", None),
)


class TokenError(Exception):
    pass


class SoftToken:
    def __init__(self, folder, pin, label, serial):
        self.folder = folder
        self.pin = pin
        self.label = label
        self.serial = serial
        self.library_dir = os.path.join(folder, "lib")
        self.conf = os.path.join(folder, "softhsm2.conf")

    def certificate(self, kind):
        return os.path.join(self.folder, kind + ".crt")

    def environment(self):
        return {"SOFTHSM2_CONF": self.conf, "LD_LIBRARY_PATH": self.library_dir}

    def shell_exports(self):
        quote = shlex.quote
        return "".join([
            "export SOFTHSM2_CONF=%s\n" % quote(self.conf),
            "export LD_LIBRARY_PATH=%s${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}\n"
            % quote(self.library_dir),
            "export RZ_TOKEN_PIN=%s\n" % quote(self.pin),
            "export RZ_TOKEN_SERIAL=%s\n" % quote(self.serial),
        ])


def _run(command, env):
    try:
        done = subprocess.run(command, env=env, capture_output=True, text=True,
                              timeout=COMMAND_TIMEOUT)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise TokenError("%s: %s" % (command[0], error))
    if done.returncode != 0:
        raise TokenError("failed (%d): %s\n%s%s" % (done.returncode, " ".join(command),
                                                     done.stdout, done.stderr))
    return done.stdout


def _write_config(folder):
    tokens = os.path.join(folder, "tokens")
    os.makedirs(tokens)
    conf = os.path.join(folder, "softhsm2.conf")
    with open(conf, "w") as handle:
        handle.write("directories.tokendir = %s\nobjectstore.backend = file\n"
                     "log.level = ERROR\n" % tokens)
    return conf


def _link_module(folder, names):
    library_dir = os.path.join(folder, "lib")
    os.makedirs(library_dir, exist_ok=True)
    for name in names:
        os.symlink(SOFTHSM_MODULE, os.path.join(library_dir, name))


def _make_key_pair(folder, name, subject, extension, env):
    key = os.path.join(folder, name + ".key")
    crt = os.path.join(folder, name + ".crt")
    _run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
          "-out", key], env)
    request = ["openssl", "req", "-new", "-x509", "-key", key, "-subj", subject, "-days", "3650",
               "-sha256", "-out", crt]
    if extension:
        request += ["-addext", extension]
    _run(request, env)
    _run(["openssl", "x509", "-in", crt, "-outform", "DER", "-out",
          os.path.join(folder, name + ".der")], env)
    _run(["openssl", "pkey", "-in", key, "-outform", "DER", "-out",
          os.path.join(folder, name + ".key.der")], env)


def _write_object(folder, label, pin, path, kind, key_id, env):
    _run(["pkcs11-tool", "--module", SOFTHSM_MODULE, "--token-label", label, "--login",
          "--pin", pin, "--write-object", path, "--type", kind, "--id", key_id,
          "--label", os.path.basename(path)], env)


def _serial(label, env):
    """The token's serial number as CK_TOKEN_INFO holds it: 16 characters, blank-padded."""
    listing = _run(["softhsm2-util", "--show-slots"], env).splitlines()
    for index, line in enumerate(listing):
        if line.strip().startswith("Label:") and line.split(":", 1)[1].strip() == label:
            for earlier in reversed(listing[:index]):
                if earlier.strip().startswith("Serial number:"):
                    return earlier.split(":", 1)[1].strip().ljust(16)[:16]
    raise TokenError("softhsm2-util does not list a token labelled %r" % label)


def make_token(folder, pin=DEFAULT_PIN, label=DEFAULT_LABEL, names=(VENDOR_NAMES[0],)):
    """Makes the token in folder (see the module's description); returns a SoftToken."""
    if os.path.exists(os.path.join(folder, "softhsm2.conf")):
        raise TokenError(folder + " already holds a token")
    unknown = [name for name in names if name not in VENDOR_NAMES]
    if unknown or not names:
        raise TokenError("vendor names must be among %s" % ", ".join(VENDOR_NAMES))
    os.makedirs(folder, exist_ok=True)
    folder = os.path.abspath(folder)
    conf = _write_config(folder)
    _link_module(folder, names)
    env = dict(os.environ, SOFTHSM2_CONF=conf)
    _run(["softhsm2-util", "--init-token", "--free", "--label", label, "--pin", pin,
          "--so-pin", SO_PIN], env)
    for name, key_id, subject, extension in KEYS:
        _make_key_pair(folder, name, subject, extension, env)
        _write_object(folder, label, pin, os.path.join(folder, name + ".der"), "cert", key_id,
                      env)
        _write_object(folder, label, pin, os.path.join(folder, name + ".key.der"), "privkey",
                      key_id, env)
    token = SoftToken(folder, pin, label, _serial(label, env))
    with open(os.path.join(folder, "env.sh"), "w") as handle:
        handle.write(token.shell_exports())
    return token


def main(argv):
    parser = argparse.ArgumentParser(description="make a SoftHSM2 token for the plug-in")
    parser.add_argument("folder")
    parser.add_argument("--pin", default=DEFAULT_PIN)
    parser.add_argument("--label", default=DEFAULT_LABEL)
    parser.add_argument("--name", action="append", choices=VENDOR_NAMES,
                        help="vendor file name for the module (repeatable)")
    arguments = parser.parse_args(argv)
    try:
        token = make_token(arguments.folder, arguments.pin, arguments.label,
                           tuple(arguments.name or (VENDOR_NAMES[0],)))
    except (TokenError, OSError) as error:
        print("soft_token: %s" % error, file=sys.stderr)
        return 1
    sys.stdout.write(token.shell_exports())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
